// The editor view as a host sees it: which names and platforms make one,
// and the sizes it offers and keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

#include "host/module.hpp"
#include "host/process.hpp"
#include "lib/plugin.hpp"
#include "live/app.hpp"
#include "view/view.hpp"
#include "window/hosted.hpp"

namespace orvane::vst3 {
// These operators stand in the vst3 namespace because GoogleTest finds them by argument-dependent
// lookup; in the test's own namespace, EXPECT_EQ on two rectangles would not see them.
bool operator==(const ViewRect& a, const ViewRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Lets a failed comparison print the four edges instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ViewRect& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
}  // namespace orvane::vst3

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;

// Gives the function table alone. The object still has to be passed as the first argument of each
// call, as in view(v).removed(v).
const IPlugViewFns& view(void* v) { return fns<IPlugViewFns>(v); }

// The folder is made and ORVANE_HOME set before a test body creates its instance, and both are
// undone after that instance has ended.
class VstView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane_vst_view_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("ORVANE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORVANE_HOME");
    fs::remove_all(dir_);
  }
  Module module_;
  fs::path dir_;
};

TEST_F(VstView, OnlyTheEditorNameMakesAView) {
  Instance p(module_);
  void* a = p.e().createView(p.controller, "editor");
  void* b = p.e().createView(p.controller, "editor");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The name must match exactly: another case, a trailing space, a missing letter and an empty
  // name each give no view.
  for (const char* name : {"Editor", "editor ", "edito", ""}) {
    EXPECT_EQ(p.e().createView(p.controller, name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(p.e().createView(p.controller, nullptr), nullptr);
  // Each is its own object with one reference, the host's, answering as an
  // IPlugView and an FUnknown and as nothing else.
  void* same = nullptr;
  // A successful query adds a reference, so the count goes from 1 to 2 and the release of same
  // brings it back to 1. The refused query further down adds none, which is why a's own release
  // then reaches 0.
  ASSERT_EQ(query(a, IPlugView_iid, &same), kResultOk);
  EXPECT_EQ(same, a);
  EXPECT_EQ(release(same), 1u);
  ASSERT_EQ(query(a, FUnknown_iid, &same), kResultOk);
  EXPECT_EQ(release(same), 1u);
  EXPECT_EQ(query(a, IPlugFrame_iid, &same), kNoInterface);
  EXPECT_EQ(release(a), 0u);
  EXPECT_EQ(release(b), 0u);
}

TEST_F(VstView, PlatformsAndTheCallsItLeavesToItsWindow) {
  Instance p(module_);
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  // The near misses matter here: one letter more would pass a prefix comparison, and lower case
  // would pass one that ignores case.
  const struct {
    const char* type;
    tresult answer;
  } cases[] = {{"X11EmbedWindowID", kResultTrue},  {"X11EmbedWindowIDs", kResultFalse},
               {"x11embedwindowid", kResultFalse}, {"HWND", kResultFalse},
               {"NSView", kResultFalse},           {nullptr, kResultFalse}};
  for (const auto& c : cases) {
    // A null type is printed as a word, since a null C string must not be streamed.
    EXPECT_EQ(view(v).isPlatformTypeSupported(v, c.type), c.answer) << (c.type ? c.type : "null");
  }
  // Another platform's window is never attached to.
  int parent = 0;
  // The parent is the address of a plain int and no window, so the type has to be refused before
  // the pointer is put to use.
  EXPECT_EQ(view(v).attached(v, &parent, "HWND"), kResultFalse);
  EXPECT_EQ(view(v).attached(v, &parent, nullptr), kResultFalse);
  EXPECT_EQ(view(v).removed(v), kResultOk);  // also with no window
  // For wheel and keys, kResultFalse tells the host that the view did not handle the event.
  EXPECT_EQ(view(v).onWheel(v, 1.0f), kResultFalse);
  EXPECT_EQ(view(v).onKeyDown(v, u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view(v).onKeyUp(v, u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view(v).onFocus(v, 1), kResultOk);
  EXPECT_EQ(view(v).canResize(v), kResultTrue);
  release(v);
}

TEST_F(VstView, SizesKeepTheSheetsProportions) {
  Instance p(module_);
  void* v = p.e().createView(p.controller, "editor");
  ASSERT_NE(v, nullptr);
  ViewRect r{};
  ASSERT_EQ(view(v).getSize(v, &r), kResultOk);
  EXPECT_EQ(r, (ViewRect{0, 0, 1200, 704}));  // 1200 x 938 / 1600 = 703.5, in the host mode
  // The asked width decides and the asked height is ignored. Width is held to 640 to 6400 and
  // height follows as width x 938 / 1600, rounded; left and top stay. So {5, 5, 5, 5} has width 0,
  // becomes 640 x 375 and ends at 645, 380. A width of 10000 becomes 6400 x 3752, and with top 20
  // the bottom is 3772. In the last case left + 640 would pass the int32 range, so right and
  // bottom stop at its maximum.
  const struct {
    ViewRect asked, given;
  } sizes[] = {
      {{0, 0, 1200, 0}, {0, 0, 1200, 704}},
      {{0, 0, 500, 100}, {0, 0, 640, 375}},  // 375.2
      {{0, 0, 641, 0}, {0, 0, 641, 376}},    // 375.79
      {{5, 5, 5, 5}, {5, 5, 645, 380}},
      {{0, 0, 1600, 1}, {0, 0, 1600, 938}},
      {{10, 20, 10010, 20}, {10, 20, 6410, 3772}},
      {{std::numeric_limits<int32>::max() - 10, std::numeric_limits<int32>::max() - 10, 0, 0},
       {std::numeric_limits<int32>::max() - 10, std::numeric_limits<int32>::max() - 10,
        std::numeric_limits<int32>::max(), std::numeric_limits<int32>::max()}},
  };
  for (const auto& c : sizes) {
    // The call writes its answer into the rectangle it is given, so it gets a copy and the table
    // keeps what was asked.
    ViewRect asked = c.asked;
    ASSERT_EQ(view(v).checkSizeConstraint(v, &asked), kResultOk);
    EXPECT_EQ(asked, c.given) << "asked " << c.asked;
  }
  // onSize takes the host's size without fitting it, moved to the origin. A side that is empty or
  // reversed counts as 1: {100, 100, 50, 40} is -50 by -60 and is kept as 1 x 1. The last width,
  // 4294967295, doesn't fit an int32 and is capped at the maximum, while its height of 2 stays.
  const struct {
    ViewRect rect;
    ViewRect kept;
  } given[] = {{{0, 0, 800, 469}, {0, 0, 800, 469}},
               {{100, 100, 50, 40}, {0, 0, 1, 1}},
               {{3, 3, 3, 3}, {0, 0, 1, 1}},
               {{std::numeric_limits<int32>::min(), 0, std::numeric_limits<int32>::max(), 2},
                {0, 0, std::numeric_limits<int32>::max(), 2}}};
  for (const auto& c : given) {
    ViewRect rect = c.rect;
    ASSERT_EQ(view(v).onSize(v, &rect), kResultOk);
    ASSERT_EQ(view(v).getSize(v, &r), kResultOk);
    EXPECT_EQ(r, c.kept) << "given " << c.rect;
  }
  EXPECT_EQ(view(v).getSize(v, nullptr), kInvalidArgument);
  EXPECT_EQ(view(v).onSize(v, nullptr), kInvalidArgument);
  EXPECT_EQ(view(v).checkSizeConstraint(v, nullptr), kInvalidArgument);
  release(v);
}

// Outside the host mode the sheet is 992 points high (a test seam: the
// hosted app's output mode set by hand), and with no app it is 938.
TEST_F(VstView, TheSheetHeightFollowsTheHostedApp) {
  // An empty box stands for a component with no app.
  KeptBox none;
  EXPECT_EQ(sheet_height(none), 938.0f);
  EXPECT_EQ(fitted({0, 0, 500, 100}, 938.0f), (ViewRect{0, 0, 640, 375}));
  void* component = nullptr;
  ASSERT_EQ(make_plugin(id(IComponent_iid), &component), kResultOk);
  void* controller = nullptr;
  // The controller comes from a query on the component and holds a reference of its own, hence the
  // two releases at the end.
  ASSERT_EQ(query(component, IEditController_iid, &controller), kResultOk);
  void* v = fns<IEditControllerFns>(controller).createView(controller, "editor");
  ASSERT_NE(v, nullptr);
  // The mode changes after v was made, so the check that follows shows that the view looks up the
  // sheet height when asked and doesn't keep the one from its creation.
  with_kept(component, [](window::Hosted* h, std::uint32_t) { h->app().output_kind = live::kSilent; });
  ViewRect r{10, 20, 10010, 20};
  ASSERT_EQ(view(v).checkSizeConstraint(v, &r), kResultOk);
  // The bottom edge is the top plus the new height: 20 + 3968 = 3988.
  EXPECT_EQ(r, (ViewRect{10, 20, 6410, 3988}));  // 6400 x 992 / 1600 = 3968
  void* second = fns<IEditControllerFns>(controller).createView(controller, "editor");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(view(second).getSize(second, &r), kResultOk);
  // A view made after the change starts at the same width of 1200 with the taller sheet: 1200 x
  // 992 / 1600 = 744.
  EXPECT_EQ(r, (ViewRect{0, 0, 1200, 744}));
  release(second);
  release(v);
  release(controller);
  release(component);
}

}  // namespace
}  // namespace orvane::vst::test
