# Installs the libraries, their headers and a package config, so that an outside project can
# `find_package(ostrel_profile CONFIG REQUIRED)` and link `ostrel::profile`.
include(CMakePackageConfigHelpers)

set(OSTREL_INSTALL_TARGETS ostrel_package ostrel_table ostrel_profile ${OSTREL_EXTRA_INSTALL_TARGETS})
install(TARGETS ${OSTREL_INSTALL_TARGETS}
  EXPORT ostrel_profile_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ostrel-package/include/ ostrel-table/include/ ostrel-profile/include/ ${OSTREL_EXTRA_INCLUDE_DIRS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(OSTREL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrel_profile)
install(EXPORT ostrel_profile_targets
  NAMESPACE ostrel::
  DESTINATION ${OSTREL_CONFIG_DIR})
configure_package_config_file(cmake/ostrel_profile-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ostrel_profile-config.cmake
  INSTALL_DESTINATION ${OSTREL_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ostrel_profile-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ostrel_profile-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ostrel_profile-config-version.cmake
  DESTINATION ${OSTREL_CONFIG_DIR})
