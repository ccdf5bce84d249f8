#include "in_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Parts made on helper threads reach the taker in order, however long each takes to make; the
// taker can stop them, and what a part's making throws reaches it once the parts before it have.
TEST(InOrderOnThreads, HandsPartsOverInOrderAndStopsWhenTold) {
  const auto slow_square = [](std::size_t part) {
    // Later parts made faster, so that they are ready before the ones they follow.
    std::this_thread::sleep_for(std::chrono::microseconds((64 - part % 64) * 20));
    return part * part;
  };
  for (const std::size_t threads :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(threads);
    std::vector<std::size_t> taken;
    ostrel_io::detail::in_order_on_threads<std::size_t>(200, threads, 4, slow_square,
                                                        [&](std::size_t part, std::size_t made) {
                                                          EXPECT_EQ(part, taken.size());
                                                          taken.push_back(made);
                                                          return true;
                                                        });
    ASSERT_EQ(taken.size(), 200u);
    for (std::size_t part = 0; part < taken.size(); ++part) EXPECT_EQ(taken[part], part * part);

    std::size_t takes = 0;
    ostrel_io::detail::in_order_on_threads<std::size_t>(200, threads, 4, slow_square,
                                                        [&](std::size_t part, std::size_t) {
                                                          ++takes;
                                                          return part < 9;
                                                        });
    EXPECT_EQ(takes, 10u);

    std::vector<std::size_t> before_failure;
    EXPECT_THROW(ostrel_io::detail::in_order_on_threads<std::size_t>(
                     50, threads, 4,
                     [&](std::size_t part) -> std::size_t {
                       if (part >= 17) throw std::runtime_error("part " + std::to_string(part));
                       return slow_square(part);
                     },
                     [&](std::size_t part, std::size_t) {
                       before_failure.push_back(part);
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(before_failure.size(), 17u);
  }
}

}  // namespace
