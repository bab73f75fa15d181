// A table asked for by many threads at once is built once (the tsan preset
// runs this). Like every loader case it runs in a process of its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "piano/tables/own_process.hpp"
#include "piano/tables/regulate.hpp"

namespace oc = orvane_core;
using oc::piano::regulate::Regulation;

TEST(TableLoader, BuiltOnceWhateverComesLater) {
  in_own_process([](const Overrides& o) {
    std::vector<const Regulation*> seen(8);
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Regulation::strike_evened(); });
    }
    for (const auto* s : seen)
      if (s == nullptr || s != seen[0]) return 1;
    o.set("ORVANE_STRIKE", "strike.json", "{}");
    return Regulation::strike() != nullptr && Regulation::strike_evened() == seen[0] ? 0 : 2;
  });
}
