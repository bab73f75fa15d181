#pragma once
// What the band's tests start: an App on a silent player (real render
// thread, real engine builds at Draft quality, the test's clock), a tick
// loop that runs at 60 frames a second while workers build, and reads of
// the player's mix made by a closure on the render thread itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "app_rig.hpp"
#include "live/app.hpp"
#include "mix/layers.hpp"

namespace orvane::test {

// Ticks the App at 60 Hz until the predicate holds (true) or the real-time
// deadline passes (false); an App on the test's clock has it stepped by
// each frame's time.
inline bool tick_until(orvane::live::App& app, const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(60'000)) {
  const auto stepped = std::dynamic_pointer_cast<StepClock>(app.platform.clock);
  const auto end = std::chrono::steady_clock::now() + deadline;
  constexpr auto kFrame = std::chrono::microseconds(16'667);
  for (;;) {
    app.tick();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kFrame);
    if (stepped) stepped->step(kFrame);
  }
}

// Runs `read` on the render thread's mix between two blocks and gives what
// it answers; fails the test when the render thread does not run it within
// ten seconds.
template <class Read>
auto on_mix(orvane::live::App& app, Read read) -> std::invoke_result_t<Read, orvane_core::mix::LayerMix&> {
  using Answer = std::invoke_result_t<Read, orvane_core::mix::LayerMix&>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  app.player.layers(
      [promise, read = std::move(read)](orvane_core::mix::LayerMix& mix) mutable { promise->set_value(read(mix)); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the render thread did not run the closure";
    return Answer{};
  }
  return answer.get();
}

// What the tests read of a fixed layer slot.
struct MixSlot {
  bool engine = false;
  bool silenced = false;
  float trim_target = 0.0f;
  orvane_core::mix::Routing routing;
  const void* which = nullptr;  // the engine itself, to tell a moved one from a new one
};

inline std::array<MixSlot, 5> mix_slots(orvane::live::App& app) {
  return on_mix(app, [](orvane_core::mix::LayerMix& mix) {
    std::array<MixSlot, 5> slots{};
    for (std::size_t i = 0; i < 5; ++i) {
      if (!mix.has_layer(i)) continue;
      slots[i].engine = true;
      slots[i].silenced = mix.silenced(i);
      slots[i].trim_target = mix.trim_target(i);
      slots[i].routing = *mix.routing(i);
      slots[i].which = mix.engine_at(i);
    }
    return slots;
  });
}

class BandTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    auto a = args();
    a.silent = true;
    auto made = orvane::live::App::create(a, orvane::live::Platform{midi, &devices_, clock});
    ASSERT_TRUE(made) << made.error();
    app_ = std::make_unique<orvane::live::App>(std::move(*made));
    // The band is judged alone: auto-level's medley renders would run
    // beside it and move its gains. Its own tests turn it on.
    app_->auto_level.enabled = false;
  }
  void TearDown() override {
    app_.reset();
    AppTest::TearDown();
  }
  orvane::live::App& app() { return *app_; }
  // Ticks until no build is pending.
  bool settle(std::chrono::milliseconds deadline = std::chrono::milliseconds(60'000)) {
    return tick_until(
        *app_, [&] { return app_->builds.empty(); }, deadline);
  }

  FakeDevices devices_;
  std::unique_ptr<orvane::live::App> app_;
};

}  // namespace orvane::test
