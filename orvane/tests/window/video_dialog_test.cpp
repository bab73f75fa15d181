// The video dialog, headless: the prepared picture of real photos painted by
// python3-pil (its cover size, crop axis and pixel cap, the preview over its
// dark background), the eyedropper against numpy's mean over PIL's own
// decode, the dialog's rows as a real App's frame draws them (length, crop
// slider keys, note colour ways, a picture brought back with its kept
// colour), and the saved-file panel's copy line and path box.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "child_process.hpp"
#include "video/backdrop.hpp"
#include "video/pictures.hpp"
#include "video/thumb.hpp"
#include "video/video_box.hpp"
#include "window/gui_case.hpp"
#include "window/kit.hpp"
#include "window/saved_panel.hpp"
#include "window/video_dialog.hpp"

namespace {

namespace fs = std::filesystem;
namespace hand = orvane::video::hand;
namespace live = orvane::live;
using orvane::test::paint_with_pil;
using orvane::window::FrameInput;
using orvane::window::rgba;
using namespace std::chrono_literals;

// A noisy photo of w by h (RGB), so that every pixel differs from its
// neighbours.
::testing::AssertionResult noisy_picture(const fs::path& path, int w, int h) {
  // The seed is fixed, so a given size gives the same pixels on each run. The path's ending picks
  // the format: "png" stores them exactly, anything else becomes a JPEG of quality 90, whose
  // decoded pixels differ from the ones drawn here.
  return paint_with_pil(
      "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
      "rng = np.random.default_rng(5)\n"
      "a = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)\n"
      "fmt = 'PNG' if sys.argv[1].endswith('png') else 'JPEG'\n"
      "Image.fromarray(a, 'RGB').save(sys.argv[1], fmt, **({'quality': 90} if fmt == 'JPEG' else {}))\n",
      {path.string(), std::to_string(w), std::to_string(h)});
}

// Each test gets a fresh folder, removed with all it holds afterwards. The process id in its name
// keeps test processes running side by side out of each other's pictures.
class Thumbs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = fs::temp_directory_path() / ("orvane_thumbs_" + std::to_string(::getpid()));
};

// The picture is scaled by the larger of the two side ratios, so that it leaves no gap. For
// 4000x3000 in the tall area of 1080x1188 the ratios are 0.27 and 0.396; 0.396 gives 1584x1188,
// which spills over sideways. At 1920 wide the ratio 0.48 gives 1920x1440, which spills over
// downwards.
TEST_F(Thumbs, CoverTheShapesAreaAlongTheRightAxis) {
  struct Case {
    int w, h;
    bool landscape;
    std::uint64_t cover_w, cover_h;
    hand::Overflow overflow;
  };
  const Case cases[] = {
      {4000, 3000, false, 1584, 1188, hand::Overflow::Wider},
      {4000, 3000, true, 1920, 1440, hand::Overflow::Taller},
      {1080, 1188, false, 1080, 1188, hand::Overflow::Neither},
      {1080, 2000, false, 1080, 2000, hand::Overflow::Taller},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.landscape ? " wide" : " tall"));
    const fs::path path = dir_ / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg");
    // The two 4000x3000 cases share one file name, so the second takes the photo painted for the
    // first.
    if (!fs::exists(path)) {
      ASSERT_TRUE(orvane::test::solid_picture(path, c.w, c.h, {90, 120, 200}));
    }
    const auto thumb = hand::make_thumb(path, c.landscape, hand::ThemeName::Tarvo);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->cover_width, c.cover_w);
    EXPECT_EQ(thumb->cover_height, c.cover_h);
    EXPECT_EQ(thumb->overflow(), c.overflow);
    // The largest cover here, 1920x1440, has 2,764,800 pixels, well under the cap of 12,000,000.
    // The sampled picture therefore keeps the cover's size.
    EXPECT_EQ(thumb->scale, 1.0);
    EXPECT_EQ(thumb->width, c.cover_w);
    EXPECT_EQ(thumb->height, c.cover_h);
    // Three bytes a pixel and no padding at the row ends; the index sums in the tests below rely
    // on this.
    EXPECT_EQ(thumb->pixels.size(), thumb->width * thumb->height * 3);
    EXPECT_LE(thumb->preview_width, 560u);
    EXPECT_LE(thumb->preview_height, 240u);
    // The preview keeps the picture's proportions inside 560x240 and must touch at least one
    // limit, so that it isn't smaller than it need be. 4000x3000 becomes 320x240.
    EXPECT_TRUE(thumb->preview_width == 560u || thumb->preview_height == 240u);
  }
}

// Widened from 1000 to 1080, the strip is 21600 high: 23,328,000 pixels, nearly twice the cap. The
// cover size is still reported in full, while the sampled pixels are fewer.
TEST_F(Thumbs, ALongStripIsSampledUnderThePixelCap) {
  const fs::path path = dir_ / "strip.png";
  ASSERT_TRUE(orvane::test::solid_picture(path, 1000, 20000, {200, 60, 40}));
  const auto thumb = hand::make_thumb(path, false, hand::ThemeName::Tarvo);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(thumb->cover_width, 1080u);
  EXPECT_EQ(thumb->cover_height, 21600u);
  // The root is there because the scale applies to both sides and the cap to their product. It
  // comes to about 0.7172, so the sampled picture is 775x15492.
  EXPECT_DOUBLE_EQ(thumb->scale, std::sqrt(12'000'000.0 / 23'328'000.0));
  EXPECT_EQ(thumb->width, static_cast<std::uint64_t>(std::nearbyint(1080 * thumb->scale)));
  EXPECT_EQ(thumb->height, static_cast<std::uint64_t>(std::nearbyint(21600 * thumb->scale)));
  // Rounding each side to a whole pixel can pass the cap slightly: 775 x 15492 is 12,006,300. The
  // allowance of a thousandth covers that.
  EXPECT_LE(static_cast<double>(thumb->width * thumb->height), 12'000'000.0 * 1.001);
}

// Half transparent red: the preview lies over the dark background whatever
// the theme; the sampled pixels over the theme's own.
TEST_F(Thumbs, TransparencyLiesOverThePreviewsOwnBackground) {
  const fs::path path = dir_ / "glass.png";
  ASSERT_TRUE(orvane::test::solid_picture(path, 1200, 1300, {255, 0, 0}, 128));
  std::vector<std::uint8_t> previews;
  for (const auto theme : {hand::ThemeName::Tarvo, hand::ThemeName::Warm, hand::ThemeName::Light}) {
    const auto thumb = hand::make_thumb(path, false, theme);
    ASSERT_TRUE(thumb) << thumb.error();
    const auto bg = hand::theme_background(theme);
    // 128 of 255 red over the background: (128 + (127 x bg + 127) / 255).
    const std::size_t mid = (thumb->height / 2 * thumb->width + thumb->width / 2) * 3;
    // Red, the first channel, alone gets the picture's share of 128; green and blue hold just what
    // shows through of the background. The division drops the fraction after 127 is added, and the
    // expected value must do the same to match to the unit.
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(thumb->pixels[mid + k], std::min<std::uint32_t>(255, (k == 0 ? 128u : 0u) + (127 * bg[k] + 127) / 255))
          << k;
    const std::size_t p = (thumb->preview_height / 2 * thumb->preview_width + thumb->preview_width / 2) * 3;
    // The preview's background is 15, 17, 21. Red is 128 + 2032 / 255 = 135, green 2286 / 255 = 8
    // and blue 2794 / 255 = 10, fractions dropped.
    EXPECT_EQ(thumb->preview[p + 0], 128 + (127 * 15 + 127) / 255);
    EXPECT_EQ(thumb->preview[p + 1], (127 * 17 + 127) / 255);
    EXPECT_EQ(thumb->preview[p + 2], (127 * 21 + 127) / 255);
    // The first theme's preview becomes the measure for the other two, so a preview that took its
    // background from the theme would fail here.
    if (previews.empty()) previews = thumb->preview;
    EXPECT_EQ(thumb->preview, previews);
  }
}

// The mean of the 5 by 5 square, as numpy computes it over PIL's decode,
// at the middle and moved inward at two corners.
TEST_F(Thumbs, TheEyedropperAveragesFiveByFiveAroundThePixel) {
  const fs::path path = dir_ / "noise.png";
  constexpr int w = 1080, h = 1188;
  ASSERT_TRUE(noisy_picture(path, w, h));
  const auto thumb = hand::make_thumb(path, false, hand::ThemeName::Tarvo);
  ASSERT_TRUE(thumb) << thumb.error();
  // The squares below are cut from the file's own pixels. They match the thumb's pixels just when
  // nothing was resized, hence a photo of exactly 1080x1188 and this check.
  ASSERT_EQ(thumb->scale, 1.0);
  struct Spot {
    int x, y, x0, y0;  // the clicked cover pixel and the square's corner
  };
  // A corner lies two pixels up and left of the click, held between 0 and the side less 5, so that
  // the square stays whole. A click at x = 1 would start at -1 and is moved to 0; one at w - 1
  // would start at w - 3 and is moved to w - 5.
  const Spot spots[] = {{500, 600, 498, 598}, {0, 0, 0, 0}, {w - 1, h - 1, w - 5, h - 5}, {1, h - 2, 0, h - 5}};
  const fs::path out = dir_ / "means.txt";
  std::string args;
  for (const Spot& s : spots) args += std::to_string(s.x0) + "," + std::to_string(s.y0) + ";";
  // Adding 12 before dividing by 25 rounds the mean to the nearest whole number. The script writes
  // one line a square in the order of the spots, and the loop below reads them back in that order.
  ASSERT_TRUE(
      paint_with_pil("a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(np.int64)\n"
                     "with open(sys.argv[2], 'w') as f:\n"
                     "    for s in sys.argv[3].strip(';').split(';'):\n"
                     "        x0, y0 = map(int, s.split(','))\n"
                     "        sq = a[y0:y0 + 5, x0:x0 + 5].reshape(-1, 3)\n"
                     "        f.write(' '.join(str((int(sq[:, k].sum()) + 12) // 25) for k in range(3)) + '\\n')\n",
                     {path.string(), out.string(), args}));
  std::ifstream means(out);
  for (const Spot& s : spots) {
    int r = 0, g = 0, b = 0;
    ASSERT_TRUE(means >> r >> g >> b);
    // The position is a fraction of the cover. The added half aims at the pixel's middle, since a
    // fraction right on its edge could fall to the neighbour through rounding.
    const hand::Rgb got = hand::colour_at(*thumb, (s.x + 0.5) / w, (s.y + 0.5) / h);
    EXPECT_EQ(got,
              (hand::Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)}))
        << s.x << "," << s.y;
  }
  // Beyond the picture's edges: the nearest square inside.
  EXPECT_EQ(hand::colour_at(*thumb, -0.2, -3.0), hand::colour_at(*thumb, 0.0, 0.0));
  // A fraction of 1.0 is already one past the last pixel, while 0.9999 still lies in it: 0.9999 x
  // 1080 is 1079.89.
  EXPECT_EQ(hand::colour_at(*thumb, 1.5, 1.0), hand::colour_at(*thumb, 0.9999, 0.9999));
}

TEST(VideoLength, RoundsTheSongWithOrWithoutTheEndCard) {
  // The song is 2:58.4 long. The video comes out at 3:00 without the end card and 3:02 with it,
  // and even a song of length zero gives two seconds. A length that isn't known is said to be so
  // and not counted as zero.
  EXPECT_EQ(orvane::window::hand::video_length(178.4, true), "3:02");
  EXPECT_EQ(orvane::window::hand::video_length(178.4, false), "3:00");
  EXPECT_EQ(orvane::window::hand::video_length(0.0, false), "0:02");
  EXPECT_EQ(orvane::window::hand::video_length(std::nullopt, true), "unknown");
}

TEST(CopyLine, SaysWhatTheLastCopyDid) {
  // Times are made up and passed in, so the result doesn't hang on how fast the test runs.
  // Starting at 100 s leaves room to step back before t0.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  hand::PathCopy copy;
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0), "A click on the path, or Ctrl+C, copies it.");
  // An empty result means that nothing was copied yet. An emplaced one without arguments is a copy
  // that succeeded; a failed one holds its error text.
  copy.result.emplace();
  copy.when = t0;
  std::optional<std::chrono::milliseconds> again;
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0 + 1900ms, &again), "Copied.");
  // The line has 100 ms left to stand at this moment. The wait handed back is longer, so a frame
  // drawn after it finds the line already changed back.
  EXPECT_EQ(again, 200ms);
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0 - 1s), "Copied.");  // a clock that went back
  // The two seconds end exactly at their limit: at 1.9 s the line still stands, at 2 s it is gone.
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0 + 2s), "A click on the path, or Ctrl+C, copies it.");
  // A second copy within the two seconds starts them again.
  copy.when = t0 + 1500ms;
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0 + 3s), "Copied.");
  copy.result = std::unexpected(std::string("the clipboard: no X server..."));
  // The error's closing dots are cut, so that the sentence ends in one full stop.
  EXPECT_EQ(orvane::window::hand::copy_line(copy, t0 + 3s), "The path couldn't be copied: the clipboard: no X server.");
}

TEST(SavedShown, OnlyWhileTheStatusIsExactlyTheAnnouncement) {
  const std::optional<hand::Saved> saved = hand::Saved{"/v/a.mp4", "Saved the video /v/a.mp4 (0:05, made in 3 s)."};
  EXPECT_EQ(hand::Saved::shown(saved, "Saved the video /v/a.mp4 (0:05, made in 3 s)."), fs::path("/v/a.mp4"));
  // One differing digit is enough to hide the path, so any other status text takes it away. A
  // missing video doesn't match an empty status either.
  EXPECT_FALSE(hand::Saved::shown(saved, "Saved the video /v/a.mp4 (0:05, made in 4 s)."));
  EXPECT_FALSE(hand::Saved::shown(std::nullopt, ""));
}

// The dialog on a real App, drawn by its frame.
class VideoDialog : public orvane::test::GuiCase {
 protected:
  VideoDialog() : GuiCase(true) {}
  void SetUp() override {
    GuiCase::SetUp();
    fs::create_directories(pictures_);
  }
  void TearDown() override {
    GuiCase::TearDown();
    fs::remove_all(pictures_);
  }
  // Draws one whole frame of the App. A negative x puts the mouse at -FLT_MAX, which ImGui reads
  // as no mouse at all. The mouse must be set before NewFrame, which works out hovering and clicks
  // from it.
  void frame(float x = -1.0f, float y = -1.0f, bool down = false, std::vector<int> keys = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    FrameInput input;
    // Keys reach the App as its own events and leave ImGui's key state alone. A test of a shortcut
    // read from ImGui has to set the io fields itself.
    for (const int k : keys) input.events.emplace_back(orvane::window::KeyIn{k, 0});
    gui_->update(shell_, input);
    ImGui::Render();
  }
  // ImGui sizes and places windows from what earlier frames measured, so one frame after a change
  // isn't enough to read positions from. The mouse is away meanwhile, so that nothing is hovered.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  // Hover, press and release each need a frame of their own: ImGui finds the hovered item from
  // windows already laid out, and a button usually acts on the release. Coordinates must come from
  // a frame drawn before.
  void click(float x, float y) {
    frame(x, y);
    frame(x, y, true);
    frame(x, y);
  }
  // The App and the test share the box. A test can change its choices or stage between frames, and
  // can still read it once the dialog has closed. Nothing is drawn until the next frame or settle.
  std::shared_ptr<hand::VideoBox> open_box(const std::optional<fs::path>& picture) {
    auto box = std::make_shared<hand::VideoBox>();
    box->request.path = "/songs/Morning Song.mid";
    box->title = "Morning Song";
    box->length = 178.4;
    box->choices.picture = picture;
    gui_->app.dialog = live::Video{box};
    return box;
  }
  // The last text drawn that is exactly `t`: the dialog's, drawn over the
  // screen's.
  std::optional<orvane::test::Headless::Text> text(std::string_view t) const {
    std::optional<orvane::test::Headless::Text> out;
    for (const auto& drawn : ui_->texts())
      if (drawn.text == t) out = drawn;
    return out;
  }
  // Compares just the beginning, for lines whose remaining words the test leaves open.
  bool starts(std::string_view t) const {
    for (const auto& drawn : ui_->texts())
      if (drawn.text.starts_with(t)) return true;
    return false;
  }
  // The bounds of the dialog window's vertices of one colour.
  static std::optional<orvane::window::Rect> in_dialog(ImU32 colour) {
    // ImGui finds a window by its exact name, so this must follow any change to the dialog's
    // title. Without the window the answer is empty, the same as for a colour that isn't drawn.
    ImGuiWindow* root = ImGui::FindWindowByName("over the sheetMake a song video");
    std::optional<orvane::window::Rect> out;
    if (root == nullptr) return out;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      // ImGui keeps windows in its list after they stop being drawn, so inactive ones are passed
      // over. Comparing the root takes in the dialog's child windows too.
      if (!w->Active || w->RootWindow != root) continue;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        // The colour must match with its alpha. The see-through outer vertices of a smoothed edge
        // are thereby left out.
        if (v.col != colour) continue;
        if (!out) out = orvane::window::Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
        out->left = std::min(out->left, v.pos.x), out->right = std::max(out->right, v.pos.x);
        out->top = std::min(out->top, v.pos.y), out->bottom = std::max(out->bottom, v.pos.y);
      }
    }
    return out;
  }
  fs::path pictures_ = fs::temp_directory_path() / ("orvane_video_dialog_" + std::to_string(::getpid()));
};

TEST_F(VideoDialog, ChoosingShowsTheLengthAndTheShapesSavedLine) {
  auto box = open_box(std::nullopt);
  settle();
  EXPECT_TRUE(text("Morning Song.mid \u00b7 the whole song: the video is 3:02 long"));
  EXPECT_TRUE(starts("Saved in the videos folder in Documents/Cantiva, as an .mp4 for YouTube Shorts,"));
  EXPECT_FALSE(text("Picture position"));
  // The box is changed while the dialog is open; the length and the saved line must follow without
  // opening it anew.
  box->choices.card = false;
  box->choices.landscape = true;
  settle();
  EXPECT_TRUE(text("Morning Song.mid \u00b7 the whole song: the video is 3:00 long"));
  EXPECT_TRUE(starts("Saved in the videos folder in Documents/Cantiva, as an .mp4 for YouTube and"));
}

TEST_F(VideoDialog, TheFocusedSliderStepsByFiftyAndEndGoesToTheTop) {
  const fs::path photo = pictures_ / "photo.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 4000, 3000, {90, 120, 200}));
  auto box = open_box(photo);
  settle();
  ASSERT_TRUE(text("Left") && text("Right")) << box->notice.value_or("");
  EXPECT_TRUE(text("Choose which part of the picture the video shows."));
  const auto left = *text("Left");
  // A click on the slider gives it the focus.
  click(left.box.right + 8.0f + 150.0f, left.box.cy());
  // The click lands 150 points along the slider, near its middle on a scale of 0 to 1000. The
  // mouse isn't exact to the unit, so the position is set to 500 by hand before the steps are
  // counted.
  EXPECT_NEAR(static_cast<double>(box->choices.positions[0]), 500.0, 20.0);
  box->choices.positions[0] = 500;
  for (int i = 0; i < 3; ++i) frame(-1.0f, -1.0f, false, {GLFW_KEY_RIGHT});
  EXPECT_EQ(box->choices.positions[0], 650);
  // Both keys come in one frame and are taken in order, so End has the last word.
  frame(-1.0f, -1.0f, false, {GLFW_KEY_HOME, GLFW_KEY_END});
  EXPECT_EQ(box->choices.positions[0], 1000);
  frame(-1.0f, -1.0f, false, {GLFW_KEY_RIGHT});
  EXPECT_EQ(box->choices.positions[0], 1000);
  frame(-1.0f, -1.0f, false, {GLFW_KEY_HOME});
  EXPECT_EQ(box->choices.positions[0], 0);
  EXPECT_EQ(box->choices.positions[1], 500);  // the wide shape's own
  // Kept for the picture.
  const auto kept = box->choices.colours.find(hand::picture_key(photo));
  ASSERT_NE(kept, box->choices.colours.end());
  EXPECT_EQ(kept->second.position_tall, 0);
  // The wide shape crops along the other axis.
  box->choices.landscape = true;
  settle();
  EXPECT_TRUE(text("Top") && text("Bottom"));
}

TEST_F(VideoDialog, APictureThatFitsShowsTheWholeOfItWithAStillSlider) {
  const fs::path photo = pictures_ / "fits.png";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 1080, 1188, {90, 120, 200}));
  auto box = open_box(photo);
  settle();
  EXPECT_TRUE(text("The whole picture is shown."));
  EXPECT_FALSE(text("Center"));
  const auto left = text("Left");
  ASSERT_TRUE(left);
  // On a slider that moved, this click would land far right of the middle and End would go to
  // 1000. The position must stay at 500 through both.
  click(left->box.right + 8.0f + 280.0f, left->box.cy());
  frame(-1.0f, -1.0f, false, {GLFW_KEY_END});
  EXPECT_EQ(box->choices.positions[0], 500);
  // No crop frame: nothing dimmed.
  EXPECT_FALSE(ui_->bounds(rgba(0, 0, 0, 128)));
}

TEST_F(VideoDialog, TheNoteColourWaysAndTheirSwatch) {
  const fs::path photo = pictures_ / "photo.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 4000, 3000, {40, 160, 60}));
  auto box = open_box(photo);
  settle();
  // The first colour is the picture's vivid one, taken with the eyedropper.
  ASSERT_TRUE(box->choices.note);
  EXPECT_EQ(box->choices.note->way, hand::Way::Eyedropper);
  EXPECT_TRUE(text("Click or drag over the picture to take a color from it."));
  const hand::Rgb vivid = box->choices.note->colour;
  const auto swatch = rgba(vivid[0], vivid[1], vivid[2]);
  EXPECT_TRUE(ui_->bounds(swatch));
  // The crop frame dims the bands left and right.
  EXPECT_TRUE(ui_->bounds(rgba(0, 0, 0, 128)));

  // The theme is changed directly, without a click, so the thumb has to notice by itself at the
  // next frame that it was made for another one.
  box->choices.theme = hand::ThemeName::Warm;
  const auto from_colors = text("From Colors");
  ASSERT_TRUE(from_colors);
  click(from_colors->box.cx(), from_colors->box.cy());
  settle();
  ASSERT_TRUE(box->choices.note);
  EXPECT_EQ(box->choices.note->way, hand::Way::Theme);
  EXPECT_EQ(box->choices.note->colour, vivid);  // kept, unused
  EXPECT_FALSE(ui_->bounds(swatch));
  EXPECT_TRUE(text("The notes in Warm's three colors, as without a picture."));
  // The theme's change made the thumb again and kept the colour.
  ASSERT_TRUE(box->prepared);
  // The sampled pixels lie over the theme's background, so a thumb made for one theme can't serve
  // another.
  EXPECT_EQ(box->prepared->theme, hand::ThemeName::Warm);
}

// A picture another instance kept a colour and positions for comes back
// with them; None takes the picture away but keeps its entry.
TEST_F(VideoDialog, AChosenPictureBringsBackWhatWasKeptForIt) {
  const fs::path photo = pictures_ / "kept.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 4000, 3000, {200, 40, 40}));
  auto box = open_box(std::nullopt);
  // The two numbers are the positions for the tall and the wide shape, in that order.
  box->choices.colours[hand::picture_key(photo)] = hand::Kept{hand::Way::Picker, {1, 2, 3}, 120, 880};
  // The channel plays the part of the file chooser: the test holds the sending end, the box the
  // receiving one.
  auto [answer, answers] = orvane_core::make_channel<std::optional<fs::path>>();
  box->picture_answer = std::move(answers);
  settle();
  EXPECT_FALSE(box->choices.picture);
  // While an answer is awaited, the App asks for another frame within 100 ms, so that it looks at
  // the channel even when no input comes.
  EXPECT_EQ(shell_.delay, 100ms);
  answer.send(photo);
  settle();
  ASSERT_EQ(box->choices.picture, photo);
  EXPECT_EQ(box->choices.note, (hand::NoteColour{hand::Way::Picker, {1, 2, 3}}));
  EXPECT_EQ(box->choices.positions, (std::array<std::int64_t, 2>{120, 880}));
  // The receiving end is dropped once the answer is taken, which is why the second choice below
  // needs a new channel.
  EXPECT_FALSE(box->picture_answer);
  const auto none = text("None");
  ASSERT_TRUE(none);
  click(none->box.cx(), none->box.cy());
  EXPECT_FALSE(box->choices.picture);
  EXPECT_TRUE(box->choices.colours.contains(hand::picture_key(photo)));

  // A picture the checks refuse: said, and the choices stay.
  auto [again, again_answers] = orvane_core::make_channel<std::optional<fs::path>>();
  box->picture_answer = std::move(again_answers);
  again.send(pictures_ / "missing.png");
  settle();
  EXPECT_FALSE(box->choices.picture);
  ASSERT_TRUE(box->notice);
  EXPECT_TRUE(text(*box->notice));
}

TEST_F(VideoDialog, TheSavedPanelWrapsALongPathInOneClickableBox) {
  auto box = open_box(std::nullopt);
  // About 160 characters, with three runs of 30 letters that offer no space to break at: far too
  // long for one line of 560 points.
  const fs::path path = "/home/someone/Documents/Cantiva/videos/" + std::string(30, 'a') + "/" + std::string(30, 'b') +
                        "/" + std::string(30, 'c') + "/Morning Song_2027-01-01.mp4";
  // The stage is set directly, so no video is made and no such file has to exist.
  box->stage = hand::Done{path, "Saved."};
  settle();
  EXPECT_TRUE(text("Video saved"));
  EXPECT_TRUE(text("A click on the path, or Ctrl+C, copies it."));
  EXPECT_TRUE(text("Show in folder"));
  const auto fill = in_dialog(rgba(16, 18, 22));
  ASSERT_TRUE(fill);
  EXPECT_NEAR(fill->width(), 560.0f, 1.5f);  // the opaque vertices lie half a point inside
  EXPECT_GT(fill->height(), 2.0f * 13.5f);   // two lines or more
  // A click on the box's last line copies (or says why it could not).
  click(fill->left + 20.0f, fill->bottom - 4.0f);
  ASSERT_TRUE(box->copy.result);
  // A headless machine may have no clipboard, so either outcome is accepted, as long as the panel
  // says which. The time of the copy itself is passed as now.
  const std::string line = *box->copy.result ? "Copied." : orvane::window::hand::copy_line(box->copy, box->copy.when);
  EXPECT_TRUE(text(line)) << line;
}

TEST_F(Thumbs, TheBoxReusesItsThumbAndTakesAwayAPictureItCannotPrepare) {
  const fs::path photo = dir_ / "photo.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 4000, 3000, {40, 160, 60}));
  hand::VideoBox box;
  box.choices.picture = photo;
  // The box is used here without an App; thumb() prepares the picture on the first call and hands
  // back the same one while the choices stay as they are.
  const hand::Thumb* first = box.thumb();
  ASSERT_NE(first, nullptr) << box.notice.value_or("");
  first = box.thumb();
  // A plain number stands in for the texture. The weak pointer tells when the thumb lets go of it,
  // without keeping it alive itself.
  box.prepared->texture_hold = std::make_shared<int>(1);
  const std::weak_ptr<void> hold = box.prepared->texture_hold;
  EXPECT_EQ(box.thumb(), first);
  EXPECT_FALSE(hold.expired());  // the same thumb, its texture kept
  box.choices.landscape = true;
  ASSERT_NE(box.thumb(), nullptr);
  EXPECT_TRUE(hold.expired());  // made again for the shape: the old texture goes
  // 3000 x 1920 / 4000 = 1440, so the thumb really was made for the wide shape.
  EXPECT_EQ(box.prepared->cover_height, 1440u);

  box.prepared->texture_hold = std::make_shared<int>(2);
  const std::weak_ptr<void> wide_hold = box.prepared->texture_hold;
  box.choices.picture.reset();  // None
  EXPECT_EQ(box.thumb(), nullptr);
  EXPECT_TRUE(wide_hold.expired());

  box.choices.picture = dir_ / "gone.png";
  // A picture that can't be prepared is taken out of the choices, so later calls don't try it
  // again, and the notice tells why.
  EXPECT_EQ(box.thumb(), nullptr);
  EXPECT_FALSE(box.choices.picture);
  EXPECT_FALSE(box.prepared);
  EXPECT_EQ(box.notice, orvane::video::backdrop::gone(dir_ / "gone.png"));
}

// A fake xdg-open first on PATH for the case.
class FakeOpen {
 public:
  FakeOpen(const fs::path& dir, int code) : dir_(dir) {
    fs::create_directories(dir_);
    // The stream is a temporary and closes at the end of this statement, so the script is fully
    // written before anything can run it. It ignores its arguments and ends with the given code.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nexit " << code << "\n";
    // A newly written file has no right to be run; without this the shell script could not start.
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The value is copied because setenv may make the pointer from getenv invalid.
    old_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_).c_str(), 1);
  }
  ~FakeOpen() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  fs::path dir_;
  std::string old_;
};

TEST_F(VideoDialog, PlayFailingKeepsTheAudioDialogAndNamesTheFile) {
  // Any exit code but zero counts as a failure to open. The script lies under the pictures folder
  // and goes with it after the test.
  const FakeOpen fake(pictures_ / "bin", 3);
  gui_->app.dialog = live::Rendered{"Rendered x.flac in the recordings folder.", "/r/x.flac", {}};
  settle();
  EXPECT_TRUE(text("Audio saved"));
  EXPECT_TRUE(text("Rendered x.flac in the recordings folder."));
  const auto play = text("Play");
  ASSERT_TRUE(play);
  click(play->box.cx(), play->box.cy());
  ASSERT_TRUE(gui_->app.dialog);
  EXPECT_TRUE(std::holds_alternative<live::Rendered>(*gui_->app.dialog));
  EXPECT_EQ(gui_->app.status, "the desktop could not open /r/x.flac. The file is /r/x.flac.");
  // The dimmed screen takes the click and does nothing.
  click(20.0f, 600.0f);
  EXPECT_TRUE(gui_->app.dialog);
  // Close closes.
  const auto close = text("Close");
  ASSERT_TRUE(close);
  click(close->box.cx(), close->box.cy());
  EXPECT_FALSE(gui_->app.dialog);
}

TEST_F(VideoDialog, CtrlCCopiesThePathWhileThePanelIsShown) {
  auto box = open_box(std::nullopt);
  box->stage = hand::Done{"/v/Song_2027-01-01.mp4", "Saved."};
  settle();
  EXPECT_FALSE(box->copy.result);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui looks a key up through KeyMap, so C must be tied to the GLFW code before KeysDown at
  // that code means anything to it.
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyCtrl = true;
  io.KeysDown[GLFW_KEY_C] = true;
  frame();
  // The key is let go in a second frame, so that it doesn't stay held for later ones.
  io.KeysDown[GLFW_KEY_C] = false;
  io.KeyCtrl = false;
  frame();
  // Just the attempt is checked, since whether it succeeds depends on the machine's clipboard.
  EXPECT_TRUE(box->copy.result);
}

TEST_F(VideoDialog, EscWhileChoosingKeepsTheChoicesAndCloses) {
  auto box = open_box(std::nullopt);
  box->choices.theme = hand::ThemeName::Light;
  box->choices.second = "My channel";
  settle();
  frame(-1.0f, -1.0f, false, {GLFW_KEY_ESCAPE});
  EXPECT_FALSE(gui_->app.dialog);
  const auto file = hand::choices_file();
  ASSERT_TRUE(file);
  // Python's own JSON reader checks the file, so the test doesn't lean on the program reading back
  // what it wrote itself.
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", "-c", "import json,sys; c=json.load(open(sys.argv[1])); print(c['theme'], c['second'])",
       file->string()},
      orvane::test::environment_without({}));
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, "Light My channel\n");
}

TEST_F(VideoDialog, MakingShowsThePercentTheTimeLeftAndTheBar) {
  auto box = open_box(std::nullopt);
  box->stage = hand::Making{42, "1:05 left"};
  settle();
  EXPECT_TRUE(text("Making your video of Morning Song.mid\u2026 42%, 1:05 left"));
  const auto track = in_dialog(orvane::window::palette::kBar);
  const auto bar = in_dialog(orvane::window::palette::kSliderFill);
  ASSERT_TRUE(track && bar);
  EXPECT_NEAR(track->width(), 560.0f, 0.5f);
  // The fill is the track's width times the percent: 560 x 0.42 = 235.2 points.
  EXPECT_NEAR(bar->width(), 560.0f * 0.42f, 0.5f);
  EXPECT_TRUE(text("Cancel video"));
  // With no time left to tell, the comma goes too, and at 0 percent no fill is drawn at all.
  box->stage = hand::Making{0, ""};
  settle();
  EXPECT_TRUE(text("Making your video of Morning Song.mid\u2026 0%"));
  EXPECT_FALSE(in_dialog(orvane::window::palette::kSliderFill));
  box->stage = hand::Failed{"The video couldn't be made: its work stopped."};
  settle();
  EXPECT_TRUE(text("The video wasn't made"));
  EXPECT_TRUE(text("The video couldn't be made: its work stopped."));
  EXPECT_TRUE(text("Esc: close"));
}

}  // namespace
