// Room responses asked for from many threads at once (the tsan preset runs this).
#include "rooms/reverb.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace orvane_core;
using namespace orvane_core::rooms::reverb;

TEST(Reverb, IrsFromManyThreadsAgree) {
  ReverbSpec s{0.3, 0.25, 0.3, 0.0, 0.5, 0};
  const std::uint64_t seed = 0xabc0100;
  std::vector<std::shared_ptr<const Irs>> got(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = irs(s, 8000, seed); });
  }
  for (const auto& g : got) EXPECT_EQ(g->responses, got[0]->responses);
}
