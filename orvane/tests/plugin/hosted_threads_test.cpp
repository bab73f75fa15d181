// The hosted app as the plug-in makes it: the host output mode with no OSC
// server, its host side handed out once, a starting state text, the sheet,
// the screen shape and the host's line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "live/app_rig.hpp"
#include "plugin/state_text.hpp"
#include "window/hosted.hpp"

namespace {

using orvane::window::Hosted;

// The app gets a pointer to `devices_`, which must outlive it. Being a fixture member, it does
// outlive whatever a test body creates.
class HostedApp : public orvane::test::AppTest {
 protected:
  // `before` receives the app while `create` is still at work, ahead of the host side being taken,
  // so a test can spoil that step.
  auto make(std::optional<std::string_view> text, const std::function<void(orvane::live::App&)>& before = {}) {
    return Hosted::create(44100, text, dir_ / "user", orvane::live::Platform{midi, &devices_, clock}, before);
  }
  orvane::test::FakeDevices devices_;
};

TEST_F(HostedApp, StartsInTheHostModeWithoutOsc) {
  auto made = make(std::nullopt);
  ASSERT_TRUE(made) << made.error();
  auto& [hosted, host] = *made;
  const auto& app = hosted.app();
  EXPECT_EQ(app.output_kind, orvane::live::kHost);
  EXPECT_EQ(app.host_rate, 44100u);
  EXPECT_EQ(app.delay, 0.01);
  EXPECT_EQ(app.osc_port, 0);
  EXPECT_FALSE(app.osc_in);
  EXPECT_FALSE(app.settings_path);
  EXPECT_EQ(hosted.sheet(), (std::pair{1600.0f, 938.0f}));
  EXPECT_EQ(hosted.shape(), app.sliders);
  // 0.01 s at 44.1 kHz, and the limiter's 220 frames.
  EXPECT_EQ(host.delay(), 441u);
  EXPECT_EQ(host.latency(), 661u);
  // `create` has already taken the host side for the pair it returned, so asking the player again
  // yields nothing.
  EXPECT_FALSE(hosted.app().player.take_host());
  // The host side plays what the app sends it.
  hosted.app().player.events().send({host.renderer().rendered(), 0, orvane_core::EventKind::note_on(60, 100)});
  std::vector<float> left(4410), right(4410);
  host.render(left, right);
  // Nothing was rendered earlier, so the clock stands at exactly this block's length.
  EXPECT_EQ(hosted.app().player.clock()->now(), 4410u);

  // 0 is raised to 1 and 200 lowered to 3. The call returns the value stored, not the one asked
  // for.
  const struct { unsigned asked, stored; } shapes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {200, 3}};
  for (const auto& s : shapes) {
    EXPECT_EQ(hosted.set_shape(static_cast<std::uint8_t>(s.asked)), s.stored);
    EXPECT_EQ(hosted.shape(), s.stored);
  }
  hosted.host_said(std::string("Studio One 6"));
  hosted.host_said(std::string("Reaper 7"));
  EXPECT_EQ(hosted.app().host_line, "Reaper 7");
  // A new line replaces the one before, and nullopt clears it.
  hosted.host_said(std::nullopt);
  EXPECT_FALSE(hosted.app().host_line);
}

TEST_F(HostedApp, TheStartingTextDecidesTheShape) {
  const struct {
    std::string text;
    // The middle row has no "sliders" member and falls back to 3.
    std::uint8_t shape;
  } rows[] = {{R"({"layers":[{}],"sliders":1})", 1}, {R"({"layers":[{}]})", 3}, {R"({"layers":[{}],"sliders":2})", 2}};
  for (const auto& row : rows) {
    auto made = make(row.text);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->first.shape(), row.shape) << row.text;
    EXPECT_EQ(made->first.app().sliders, row.shape) << row.text;
    EXPECT_TRUE(made->first.app().status.empty());
    EXPECT_EQ(made->first.piano(), orvane::plugin::piano_text(made->first.app()));
  }
}

TEST_F(HostedApp, RefusalsLeaveNoHosted) {
  // Malformed text fails the whole creation instead of falling back to defaults. Only the prefix
  // is compared, as the parser's own words follow it.
  auto bad = make("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid piano kept by the host: ")) << bad.error();
  // The hook takes the host side and drops it, so `create` finds none left and has to return an
  // error.
  auto taken = make(std::nullopt, [](orvane::live::App& app) { (void)app.player.take_host(); });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the player has no host side");
}

}  // namespace
