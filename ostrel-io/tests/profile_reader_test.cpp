// A profile is read in either form whatever its file is called.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "file_test.h"
#include "ostrel_io/binary_table.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/table_reader.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"

namespace {

// Holds one small report in both stored forms, so a test can read either one back and compare the
// result with `report_`. GoogleTest builds a new fixture for each test, so no test sees another's
// strings.
class ProfileReader : public ostrel_io_test::FileTest {
 protected:
  ProfileReader() {
    ostrel_synth::ProfileOptions options;
    options.tiles = 3;
    options.samples_per_tile = 50;
    report_ = ostrel_synth::generate_profile(options);
    std::ostringstream json;
    // An ASSERT cannot stand here, because it returns from its function and a constructor does not
    // allow that.
    EXPECT_TRUE(ostrel_io::write_profile_report(json, report_));
    json_ = json.str();
    std::ostringstream binary;
    EXPECT_TRUE(ostrel_io::write_binary_table(binary, ostrel_table::table_from_report(report_)));
    binary_ = binary.str();
  }

  ostrel_package::ProfileReport report_;
  std::string json_;
  std::string binary_;
};

TEST_F(ProfileReader, TellsTheFormByContentNotByName) {
  struct Case {
    const char* name;
    const std::string* contents;
  };
  const Case cases[] = {
      {"binary.json", &binary_}, {"json.ostrel", &json_}, {"binary", &binary_}, {"json", &json_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool mapped = false;
    const auto table = ostrel_io::read_profile_file(
        file(c.name, *c.contents), [&](std::span<const std::byte>) { mapped = true; });
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(ostrel_table::report_from_table(*table), report_);
    // The callback must run for the binary form alone. The cases point at the fixture's own
    // strings, so comparing addresses tells which form was given.
    EXPECT_EQ(mapped, c.contents == &binary_);
    std::istringstream stream(*c.contents);
    const auto streamed = ostrel_io::read_profile(stream);
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(ostrel_table::report_from_table(*streamed), report_);
  }
}

TEST_F(ProfileReader, ReadsAPipeOnceInEitherForm) {
  for (const std::string* contents : {&json_, &binary_}) {
    const auto path = directory_ / "pipe";
    // `mkfifo` fails on a path that exists, so the second pass needs the first pipe gone.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for writing waits until a reader opens it, so the writer needs its own
    // thread. Bytes taken from a pipe cannot be read again, so a reader must keep those it used to
    // tell the form.
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << *contents; });
    const auto table = ostrel_io::read_profile_file(path);
    // Joined before the ASSERT, whose early return would otherwise destroy a joinable thread and
    // end the program.
    writer.join();
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(ostrel_table::report_from_table(*table), report_);
  }
}

TEST_F(ProfileReader, NamesTheFileInEveryRefusal) {
  const auto missing = ostrel_io::read_profile_file(directory_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ostrel_io::ErrorKind::Io);
  EXPECT_TRUE(missing.error().message.starts_with((directory_ / "missing").string()));
  std::string cut = binary_.substr(0, binary_.size() / 2);
  const auto truncated = ostrel_io::read_profile_file(file("cut", cut));
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().message.starts_with((directory_ / "cut").string() + ": "));
  const auto bad_json = ostrel_io::read_profile_file(file("bad", "{\"clock_hz\": -1}"));
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(bad_json.error().message, (directory_ / "bad").string() + ": clock_hz: -1 is negative");
}

}  // namespace
