// Copy details end to end: from the About box, with the credits shown, onto
// the clipboard of an X server of the test's own, read back by another
// program (xclip); and what the status line says where no display answers.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "live/app.hpp"
#include "platform/desktop_session.hpp"

namespace {

using orvane::live::About;
using orvane::live::Action;
using orvane::test::AppTest;
using orvane::test::FakeDevices;

class CopyDetails : public AppTest {
 protected:
  std::optional<orvane::live::App> silent_app() {
    auto a = args();
    a.silent = true;
    auto made = start(a, devices);
    EXPECT_TRUE(made) << made.error();
    if (!made) return std::nullopt;
    return std::move(*made);
  }
  FakeDevices devices;
};

TEST_F(CopyDetails, DISABLED_OnTheClipboard) {
  auto app = silent_app();
  ASSERT_TRUE(app);
  app->dialog = About{false, true};
  app->status = "kept";
  app->run_action(Action::CopyDetails);
  const std::string details = app->details();
  const auto* about = std::get_if<About>(&*app->dialog);
  ASSERT_TRUE(about);
  EXPECT_TRUE(about->copied);
  EXPECT_TRUE(about->credits);
  EXPECT_EQ(app->status, "kept");
  EXPECT_EQ(orvane::test::clipboard_as_seen_by_xclip(), details);
  // From no About box, the credits are not shown.
  app->dialog.reset();
  app->run_action(Action::CopyDetails);
  EXPECT_FALSE(std::get<About>(*app->dialog).credits);
  glfwTerminate();
}

TEST_F(CopyDetails, DISABLED_NoDisplay) {
  auto app = silent_app();
  ASSERT_TRUE(app);
  app->run_action(Action::CopyDetails);
  EXPECT_FALSE(app->dialog);
  EXPECT_TRUE(app->status.starts_with("The details could not be copied: the clipboard: ")) << app->status;
  EXPECT_TRUE(app->status.ends_with(".")) << app->status;
  EXPECT_FALSE(app->status.ends_with("..")) << app->status;
}

TEST_F(CopyDetails, TheDetailsReachTheClipboard) {
  orvane::test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << x.error();
  auto run = orvane::test::run_case("CopyDetails.DISABLED_OnTheClipboard", {"DISPLAY=" + x.display()},
                                    {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("[       OK ] CopyDetails.DISABLED_OnTheClipboard"), std::string::npos) << run.out;
  run = orvane::test::run_case("CopyDetails.DISABLED_NoDisplay", {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("[       OK ] CopyDetails.DISABLED_NoDisplay"), std::string::npos) << run.out;
}

}  // namespace
