// The `send` key loop on consoles of the test's own: a key ends it, the
// song's end ends it, and a console that fails every look at once (a
// hung-up terminal) is waited out 50 ms a time rather than spun on.
#include <gtest/gtest.h>

#include <chrono>

#include "console/send_command.hpp"

namespace {

using orvane::console::Console;
using orvane::console::ConsoleEvent;
using namespace std::chrono_literals;

struct Scripted final : Console {
  std::vector<ConsoleEvent> script;  // then `rest` for ever
  ConsoleEvent rest = ConsoleEvent::Failed;
  int looks = 0;
  ConsoleEvent poll(std::chrono::milliseconds) override {
    const auto e = looks < static_cast<int>(script.size()) ? script[static_cast<std::size_t>(looks)] : rest;
    ++looks;
    return e;
  }
};

TEST(SendLoop, AKeyEndsItAndNothingOrTheEndDoNot) {
  Scripted c;
  c.script = {ConsoleEvent::Nothing, ConsoleEvent::Nothing, ConsoleEvent::Key};
  c.rest = ConsoleEvent::Nothing;
  EXPECT_TRUE(orvane::console::key_loop(c, [] { return false; }));
  EXPECT_EQ(c.looks, 3);
  Scripted over;
  int asked = 0;
  EXPECT_FALSE(orvane::console::key_loop(over, [&] { return ++asked > 2; }));
  EXPECT_EQ(over.looks, 2);
}

TEST(SendLoop, AConsoleFailingAtOnceIsLookedAtEvery50Ms) {
  Scripted c;  // fails every look, at once
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(orvane::console::key_loop(c, [&] { return std::chrono::steady_clock::now() - start >= 2s; }));
  // 2 s of 50 ms waits; a loaded machine may make fewer, never more.
  EXPECT_LE(c.looks, 41);
  EXPECT_GE(c.looks, 20);
}

}  // namespace
