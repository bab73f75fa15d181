// The About box as the frame loop draws it on a real App: the credits shown
// and hidden in place of the key line, their area's height on screens of
// several heights, what they end with inside and outside a host, a failed
// copy, and links handed to a fake xdg-open with the box left open.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "live/action.hpp"
#include "window/about.hpp"
#include "window/dialog_case.hpp"
#include "window/guide.hpp"

namespace {

namespace live = orvane::live;
using orvane::test::dialog_window;

// Opens the box on the fixture's app and reads its state back, so a test can compare what the app
// holds with what was drawn.
class AboutTest : public orvane::test::DialogCase {
 protected:
  // Puts the box straight into the app, replacing a dialog already open. Starting states no click
  // could reach here, such as `copied` set, come in this way; the braces give `copied` first, then
  // `credits`.
  void open_about(live::About box = {}) {
    gui_->app.dialog = box;
    settle();
  }
  // Null when no dialog is open and also when another kind is. The pointer leads into the app's
  // own dialog, so ask again after each step that may replace or close it.
  const live::About* about() const { return gui_->app.dialog ? std::get_if<live::About>(&*gui_->app.dialog) : nullptr; }
};

// The credits' scroll area inside their frame.
ImGuiWindow* credits_area() {
  ImGuiWindow* root = dialog_window("");
  if (root == nullptr) return nullptr;
  // ImGui keeps windows of earlier frames in this list; `Active` leaves those out, so hidden
  // credits give null.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    const std::string_view name = w->Name;
    // A child window's name is its parent's, a slash, its own label and an id. With no slash, npos
    // + 1 wraps to 0 and the whole name is kept.
    const std::string_view last = name.substr(name.rfind('/') + 1);
    // The frame's label begins with the same prefix, so it has to be ruled out by name.
    if (w->Active && w->RootWindow == root && last.starts_with("##credits_") && !last.starts_with("##credits_frame"))
      return w;
  }
  return nullptr;
}

// A file that can't be opened gives an empty text, which the caller's check of the first words
// catches.
std::string committed_licence() {
  std::ifstream in(std::string(ORVANE_TEST_DATA) + "/../../../orvane-core/data/cmudict_licence.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(AboutTest, CreditsTakeTheKeyLinesPlaceAndGiveItBack) {
  gui_->app.run_action(live::Action::About);
  settle();
  ASSERT_NE(about(), nullptr);
  EXPECT_TRUE(drawn("Cantiva"));
  EXPECT_TRUE(drawn("Version 1.0.0"));
  EXPECT_TRUE(drawn("\u00a9 2026 Tarvo Works"));
  EXPECT_TRUE(drawn(orvane::window::kMakerSite));
  EXPECT_TRUE(drawn("Esc: close"));
  EXPECT_EQ(credits_area(), nullptr);
  ASSERT_TRUE(click_on("Credits"));
  ASSERT_NE(about(), nullptr);
  EXPECT_TRUE(about()->credits);
  EXPECT_FALSE(about()->copied);
  // The click has changed the state already; the texts and windows are looked at only after
  // settling.
  settle();
  EXPECT_FALSE(drawn("Esc: close"));
  EXPECT_NE(credits_area(), nullptr);
  EXPECT_TRUE(drawn("Fonts carried in Cantiva:"));
  ASSERT_TRUE(click_on("Credits"));
  settle();
  ASSERT_NE(about(), nullptr);
  EXPECT_FALSE(about()->credits);
  EXPECT_TRUE(drawn("Esc: close"));
  EXPECT_EQ(credits_area(), nullptr);
}

TEST_F(AboutTest, CopiedShowsWhileSetAndAFailedCopyLeavesTheBoxAsItWas) {
  open_about({true, true});
  EXPECT_TRUE(drawn("Copied"));
  open_about({false, true});
  EXPECT_FALSE(drawn("Copied"));
  // No display here: the clipboard refuses, the status line says so.
  ASSERT_TRUE(click_on("Copy details"));
  ASSERT_NE(about(), nullptr);
  EXPECT_FALSE(about()->copied);
  EXPECT_TRUE(about()->credits);
  EXPECT_TRUE(gui_->app.status.starts_with("The details could not be copied: the clipboard: ")) << gui_->app.status;
  // The reason is put into a sentence: one full stop ends it, never two.
  EXPECT_TRUE(gui_->app.status.ends_with(".")) << gui_->app.status;
  EXPECT_FALSE(gui_->app.status.ends_with("..")) << gui_->app.status;
}

// The cases fit the screen's height less 268, kept within 80 and 220: 400 gives 132, 348 and 488
// land just on the limits, 300 would give 32 and stays at 80.
TEST_F(AboutTest, TheCreditsAreaFollowsTheScreensHeight) {
  struct Case {
    float screen, area;
  } cases[] = {{348.0f, 80.0f}, {300.0f, 80.0f}, {400.0f, 132.0f}, {488.0f, 220.0f}, {992.0f, 220.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    // Set before the box opens, since the area is laid out from the display's size as frames are
    // drawn.
    ImGui::GetIO().DisplaySize = {1600.0f, c.screen};
    open_about({false, true});
    ImGuiWindow* area = credits_area();
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->Size.y, c.area);
    EXPECT_FLOAT_EQ(orvane::window::credits_most(c.screen), c.area);
    // Even the tallest area is too short for all credits, so there is always something to scroll.
    EXPECT_GT(area->ScrollMax.y, 0.0f);
  }
}

TEST_F(AboutTest, TheCreditsEndWithTheDictionarysLicenceOrInsideAHostTheTrademark) {
  const std::string licence = committed_licence();
  ASSERT_TRUE(licence.starts_with("Copyright (C) 1993-2015 Carnegie Mellon University. All rights reserved."));
  ASSERT_TRUE(licence.ends_with("EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."));
  const std::string trademark = "VST\u00ae is a registered trademark of Steinberg Media Technologies GmbH.";
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "inside a host" : "the program");
    const auto list = orvane::window::credits(host);
    // Inside a host the licence is looked up at size − 2, which would wrap round on a shorter
    // list.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.back().text, host ? trademark : licence);
    EXPECT_EQ(list[list.size() - (host ? 2 : 1)].text, licence);
    // As drawn: scrolled to its end, the last line is the last credit's.
    gui_->app.output_kind = host ? live::kHost : live::kShared;
    open_about({false, true});
    ImGuiWindow* area = credits_area();
    ASSERT_NE(area, nullptr);
    // ScrollMax is known only once the area has been laid out, hence after open_about; the next
    // settle draws the end.
    area->Scroll.y = area->ScrollMax.y;
    settle();
    // The licence is drawn in lines, so only the end of its last one can be looked for.
    const std::string last_line = host ? trademark : "POSSIBILITY OF SUCH DAMAGE.";
    bool found = false;
    for (const auto& t : ui_->texts()) found = found || t.text.ends_with(last_line);
    EXPECT_TRUE(found);
    gui_->app.dialog.reset();
  }
}

TEST_F(AboutTest, ALinkGoesToTheDesktopAndTheBoxStays) {
  const std::string site(orvane::window::kMakerSite);
  open_about();
  ASSERT_TRUE(click_on(site));
  EXPECT_EQ(opened(), std::vector<std::string>{site});
  ASSERT_NE(about(), nullptr);
  // From here the fake fails with 3: the box must stay open and the status line name the address.
  orvane::test::set_fake(fakes(), "xdg-open", 3);
  const std::string before = gui_->app.status;
  ASSERT_TRUE(click_on(site));
  ASSERT_NE(about(), nullptr);
  EXPECT_EQ(gui_->app.status, "the desktop could not open " + site);
  // A credit's licence address: the same.
  orvane::test::set_fake(fakes(), "xdg-open", 0);
  open_about({false, true});
  ASSERT_TRUE(click_on("https://opensource.org/licenses/MIT"));
  EXPECT_EQ(opened(), std::vector<std::string>{"https://opensource.org/licenses/MIT"});
  ASSERT_NE(about(), nullptr);
  EXPECT_TRUE(about()->credits);
  // Close closes.
  ASSERT_TRUE(click_on("Close"));
  EXPECT_FALSE(gui_->app.dialog);
}

}  // namespace
