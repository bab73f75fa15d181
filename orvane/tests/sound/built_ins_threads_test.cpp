// The built-in list and the knob caps are built once, by whichever thread
// comes first; threads that ask at the same time wait for that one build and
// all read the same tables.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "sound/built_ins.hpp"
#include "sound/vary.hpp"

TEST(BuiltInsThreads, FirstCallsFromManyThreadsShareOneBuild) {
  constexpr std::size_t kThreads = 8;
  std::barrier start(static_cast<std::ptrdiff_t>(kThreads));
  std::vector<const void*> lists(kThreads), caps(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        caps[t] = &orvane::sound::vary::caps();
        lists[t] = orvane::sound::built_ins().data();
      });
  }
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_EQ(lists[t], lists[0]);
    EXPECT_EQ(caps[t], caps[0]);
  }
  EXPECT_EQ(orvane::sound::built_ins().size(), 34u);
  EXPECT_EQ(orvane::sound::vary::caps().size(), 96u);
}
