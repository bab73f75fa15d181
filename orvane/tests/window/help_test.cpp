// The help as the frame loop draws it on a real App: every row of the help
// table in its grid (fewer inside a host), its scroll area's height, and
// the user guide, found beside the program or else online, opened through a
// fake xdg-open whose exit the case chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "live/action.hpp"
#include "window/dialog_case.hpp"
#include "window/guide.hpp"
#include "window/help.hpp"

namespace {

namespace fs = std::filesystem;
namespace live = orvane::live;
using orvane::test::dialog_window;
using orvane::test::inner;
using orvane::window::install_folder;
using orvane::window::kOnlineGuide;
using orvane::window::open_guide;

constexpr ImU32 kKeyText = orvane::window::rgba(235, 200, 50);

class HelpTest : public orvane::test::DialogCase {
 protected:
  void open_help() {
    gui_->app.run_action(live::Action::Help);
    settle();
  }
  // The key texts drawn as the rows' area is scrolled from top to bottom.
  std::set<std::string> keys_seen() {
    std::set<std::string> seen;
    ImGuiWindow* rows = inner("Help", "##help_rows");
    if (rows == nullptr) return seen;
    for (float y = 0.0f;; y += rows->Size.y * 0.5f) {
      rows->Scroll.y = std::min(y, rows->ScrollMax.y);
      frame();
      rows = inner("Help", "##help_rows");
      for (const auto& t : ui_->texts())
        if (t.colour == kKeyText) seen.insert(t.text);
      if (rows == nullptr || y >= rows->ScrollMax.y) break;
    }
    return seen;
  }
};

TEST_F(HelpTest, ListsEveryRowOfTheTableAndFewerInsideAHost) {
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "inside a host" : "the program");
    gui_->app.output_kind = host ? live::kHost : live::kShared;
    const auto rows = gui_->app.help_rows();
    EXPECT_EQ(rows.size() == 40, !host) << rows.size();
    std::set<std::string> keys;
    for (const auto& row : rows)
      if (!row.keys.empty()) keys.emplace(row.keys);
    open_help();
    ASSERT_NE(dialog_window("Help"), nullptr);
    EXPECT_TRUE(drawn("Key"));
    EXPECT_TRUE(drawn("On the screen"));
    EXPECT_EQ(keys_seen(), keys);
    // The last row inside a host is About's, Quit being the host's.
    EXPECT_EQ(drawn("Quit, or the window's close button"), !host);
    gui_->app.dialog.reset();
  }
}

TEST_F(HelpTest, TheRowsAreaIsAsHighAsTheScreenAllowsAndNoHigher) {
  struct Case {
    float screen, area;
  } cases[] = {{992.0f, 790.0f}, {700.0f, 542.0f}, {300.0f, 142.0f}, {200.0f, 80.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    ImGui::GetIO().DisplaySize = {1600.0f, c.screen};
    open_help();
    ImGuiWindow* rows = inner("Help", "##help_rows");
    ASSERT_NE(rows, nullptr);
    EXPECT_FLOAT_EQ(rows->Size.y, c.area);
    EXPECT_FLOAT_EQ(orvane::window::help_rows_most(c.screen), c.area);
    // Taller than any screen: it scrolls.
    EXPECT_GT(rows->ScrollMax.y, 0.0f);
    gui_->app.dialog.reset();
  }
}

TEST_F(HelpTest, TheGuideBesideTheProgramOpensElseTheOnlineOneAndEveryFailureIsOneSentence) {
  const fs::path installed = dir_ / "installed", bare = dir_ / "bare", odd = dir_ / "odd";
  fs::create_directories(installed / "help");
  std::ofstream(installed / "help" / "index.html") << "<html></html>";
  fs::create_directories(bare);
  fs::create_directories(odd / "help" / "index.html");  // a folder, not the page
  const std::string online(kOnlineGuide);
  const std::string page = (installed / "help" / "index.html").string();
  struct Case {
    const char* what;
    std::optional<fs::path> folder;
    int code;
    std::string target;
    std::optional<std::string> status;
  } cases[] = {
      {"installed", installed, 0, page, std::nullopt},
      {"installed, the desktop fails", installed, 3, page,
       "Can't open the user guide: the desktop could not open " + page + ". It's at " + online},
      {"no help folder", bare, 0, online,
       "The user guide isn't installed beside Cantiva (no help/index.html in " + bare.string() +
           "), so the online guide is opening: " + online},
      {"the page is a folder", odd, 0, online,
       "The user guide isn't installed beside Cantiva (no help/index.html in " + odd.string() +
           "), so the online guide is opening: " + online},
      {"no install folder", std::nullopt, 0, online,
       "The user guide isn't installed beside Cantiva (no installed Cantiva was found), so the online guide is "
       "opening: " +
           online},
      {"no install folder, the desktop fails", std::nullopt, 3, online,
       "Can't open the user guide: the desktop could not open " + online + ". It's at " + online},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvane::test::set_fake(fakes(), "xdg-open", c.code);
    EXPECT_EQ(open_guide(c.folder), c.status);
    EXPECT_EQ(opened(), std::vector<std::string>{c.target});
  }
}

TEST_F(HelpTest, UserGuideClosesTheHelpWhereverTheGuideWasLookedFor) {
  // The program here is the test itself, with no guide beside it; inside a
  // host the hosted code is no plug-in module of its own.
  const fs::path program = fs::read_symlink("/proc/self/exe");
  ASSERT_EQ(install_folder(false), program.parent_path());
  ASSERT_FALSE(fs::exists(program.parent_path() / "help" / "index.html"));
  EXPECT_EQ(install_folder(true), std::nullopt);
  const std::string online(kOnlineGuide);
  struct Case {
    bool host;
    int code;
    std::string status;
  } cases[] = {
      {false, 0,
       "The user guide isn't installed beside Cantiva (no help/index.html in " + program.parent_path().string() +
           "), so the online guide is opening: " + online},
      {true, 0,
       "The user guide isn't installed beside Cantiva (no installed Cantiva was found), so the online guide is "
       "opening: " +
           online},
      {true, 3, "Can't open the user guide: the desktop could not open " + online + ". It's at " + online},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    gui_->app.output_kind = c.host ? live::kHost : live::kShared;
    orvane::test::set_fake(fakes(), "xdg-open", c.code);
    open_help();
    ASSERT_TRUE(click_on("User guide"));
    EXPECT_FALSE(gui_->app.dialog);
    EXPECT_EQ(gui_->app.status, c.status);
    EXPECT_EQ(opened(), std::vector<std::string>{online});
  }
  // About gives way to the About box; Close closes.
  open_help();
  ASSERT_TRUE(click_on("About"));
  ASSERT_TRUE(gui_->app.dialog);
  EXPECT_TRUE(std::holds_alternative<live::About>(*gui_->app.dialog));
  open_help();
  ASSERT_TRUE(click_on("Close"));
  EXPECT_FALSE(gui_->app.dialog);
}

}  // namespace
