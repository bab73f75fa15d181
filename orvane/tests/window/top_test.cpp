// The top of the screen (top bar, meter strip, transport row) drawn headless
// from a real App on the silent player, with its fields set; what the frame
// drew is read back from the draw list (texts from their glyphs, square
// fills) and the clicks go through the App. For the meter strip's figures
// the player's output is let go first, so that its render thread, once the
// ring is full, stops writing the report the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#define ORVANE_ALLOC_COUNT_READ_ONLY
#include "../../../orvane-core/tests/alloc_count.hpp"
#include "frame/midi.hpp"
#include "window/gui_case.hpp"
#include "window/headless.hpp"
#include "window/top.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Headless;
using orvane::window::Colour;
using orvane::window::Gui;
using orvane::window::Rect;
using orvane::window::rgba;
namespace palette = orvane::window::palette;
namespace live = orvane::live;

constexpr Rect kScreen{0, 0, 1600, 992};
constexpr float kE = 1592.0f - 498.0f;  // the meters' left end
// The file bar: L + 456 to R.right - 364, top + 88 to top + 134.
constexpr Rect kBar{464, 88, 1236, 134};

class TopTest : public orvane::test::ScreenCase {
 protected:
  // A hover takes two frames (the first makes the window the hovered one).
  void hover(float x, float y) {
    draw(x, y);
    draw(x, y);
  }

  // A 20-s song: one soft note a second, one loud chord at 10 s.
  std::filesystem::path song() {
    std::vector<orvane_core::midi::Event> events;
    for (int s = 0; s < 20; ++s) {
      events.push_back(
          {double(s), 0, orvane_core::EventKind::note_on(40, static_cast<std::uint8_t>(s == 10 ? 120 : 20))});
      events.push_back({s + 0.5, 0, orvane_core::EventKind::note_off(40)});
    }
    events.push_back({20.0, 0, orvane_core::EventKind::note_off(41)});
    const auto path = dir_ / "song.mid";
    orvane::test::write_all(path, orvane_core::midi::to_smf(events));
    return path;
  }

  std::string text_on(float y, float from, float to) {
    std::string out;
    for (const auto& t : ui_->row(y))
      if (t.box.left >= from && t.box.left < to) out += (out.empty() ? "" : "|") + t.text;
    return out;
  }
};

TEST_F(TopTest, TopBarShowsTheSeedOscAndBoxesAndInAHostOnlyThePresetSeedAndFine) {
  struct Seed {
    double value;
    const char* shown;
  } seeds[] = {{0.0, "000000000"}, {1234567890.0, "1234567890"}, {42.0, "000000042"}, {-5.0, "000000000"}};
  for (const Seed& s : seeds) {
    app().params.values[*orvane_core::Params::index("seed")] = s.value;
    draw();
    EXPECT_TRUE(ui_->text(s.shown)) << s.value;
  }
  // OSC stopped: "Off" in amber; the delay of 20 ms between its buttons.
  const auto off = ui_->text("Off");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->colour, palette::kAmber);
  EXPECT_TRUE(ui_->text("20 ms"));
  EXPECT_TRUE(ui_->text("Shared") || ui_->text("Silent"));

  // A long label is clipped by its box; the File box keeps 70 points (its
  // text clipped to the box less 26) when the window is narrow.
  app().preset_name = "A preset name far too long for the box it is shown in";
  rect_ = {0, 0, 900, 992};
  draw();
  const auto bar_texts = ui_->row(17);
  const auto preset = std::find_if(bar_texts.begin(), bar_texts.end(),
                                   [](const auto& t) { return t.text.starts_with("A preset name"); });
  ASSERT_NE(preset, bar_texts.end());
  EXPECT_LT(preset->text.size(), app().preset_name.size());
  EXPECT_FLOAT_EQ(preset->clip.width(), 170.0f - 26.0f);
  const auto file = ui_->text("No file");
  ASSERT_TRUE(file);
  EXPECT_FLOAT_EQ(file->clip.width(), 70.0f - 26.0f);
  rect_ = kScreen;

  // In a host: the icon's place, the name, Preset, Character and Fine only.
  app().output_kind = live::kHost;
  draw();
  for (const char* shown : {"Cantiva", "Preset", "Character", "Fine"}) EXPECT_TRUE(ui_->text(shown)) << shown;
  // (Read above the slot strip, which has Off buttons of its own.)
  const auto texts = ui_->texts();
  for (const char* gone : {"MIDI in", "OSC", "File", "Output", "Delay", "Off", "20 ms", "Render to audio"})
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [&](const auto& t) {
      return t.text == gone && t.box.top < kScreen.top + 122.0f;
    })) << gone;
}

// The text drawn right after `caption` on the row at y.
std::optional<Headless::Text> after(const Headless& ui, float y, std::string_view caption) {
  const auto row = ui.row(y);
  for (std::size_t i = 0; i + 1 < row.size(); ++i)
    if (row[i].text == caption) return row[i + 1];
  return std::nullopt;
}

TEST_F(TopTest, TheChangedMarkAndTheDynamicRangeWithItsHoverText) {
  ASSERT_TRUE(app().params.set("size", 0.5));
  draw();
  EXPECT_TRUE(ui_->text(app().preset_name + " *"));
  struct Case {
    double dynamics;
    std::optional<double> own;
    const char* shown;
    Colour colour;
  } cases[] = {{18.0, std::nullopt, "18 dB", palette::kLight},
               {0.0, std::nullopt, "own", palette::kGrey},
               {0.0, 31.4, "31 dB", palette::kGrey},
               {24.0, 31.4, "24 dB", palette::kLight}};
  for (const Case& c : cases) {
    app().dynamics = c.dynamics;
    app().kept_range.reset();
    if (c.own) app().kept_range = std::pair{app().params, *c.own};
    draw();
    const auto value = after(*ui_, 50, "dynamic range");
    ASSERT_TRUE(value) << c.shown;
    EXPECT_EQ(value->text, c.shown);
    EXPECT_EQ(value->colour, c.colour) << c.shown;
    hover(value->box.cx(), 50);
    const std::string tip =
        "Dynamic range: how far the softest notes lie under the loudest, for the whole piano, as a loudness meter "
        "reads it. Only each note's level moves; its tone stays. Now: " +
        app().dynamics_said() + ".";
    EXPECT_TRUE(ui_->text(tip)) << tip;
  }
}

TEST_F(TopTest, ADisabledPresetArrowShowsItsHoverTextAndDoesNothing) {
  draw();
  const auto caption = ui_->text("Preset");
  ASSERT_TRUE(caption);
  // The arrows: 4 points after the 170-point box that starts 6 after the
  // caption.
  const float x0 = caption->box.right + 6.0f + 170.0f + 4.0f;
  struct Case {
    float x;
    bool enabled;
    const char* tip;
  } cases[] = {{x0 + 11, false, "Previous preset (Alt+Page Up)"}, {x0 + 37, false, "Next preset (Alt+Page Down)"}};
  app().has_prev = app().has_next = false;
  const std::string name = app().preset_name;
  for (const Case& c : cases) {
    hover(c.x, 17);
    EXPECT_TRUE(ui_->text(c.tip)) << c.tip;
    EXPECT_TRUE(ui_->bounds(rgba(80, 80, 80)));  // the grey triangle
    click(c.x, 17);
    EXPECT_EQ(app().preset_name, name);
    EXPECT_FALSE(app().dialog);
  }
  // Enabled, its triangle is light and the fill follows the pointer.
  app().has_prev = true;
  hover(x0 + 11, 17);
  EXPECT_TRUE(ui_->colours().contains(palette::kSlateHovered));
}

TEST_F(TopTest, MetersShowSilenceFullScaleAndAHeldPeak) {
  hold_report();
  app().peak_shown = {0.0f, 0.0f};
  app().peak_held = {0.0f, 0.0f};
  draw();
  EXPECT_EQ(text_on(50, kE - 80, kE), "L|-99.9 dB");
  EXPECT_EQ(text_on(70, kE - 80, kE), "R|-99.9 dB");
  for (const auto c : {palette::kTick, palette::kAmber, palette::kRed, palette::kLight})
    EXPECT_TRUE(ui_->fills(c).empty()) << std::hex << c;
  // The 12-dB marks, on both rows.
  const auto marks = ui_->fills(palette::kScreen);
  ASSERT_EQ(marks.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(marks[i].cx(), kE + 88.0f * float(i / 2 + 1)) << i;

  app().peak_shown = {1.0f, 0.0f};
  app().peak_held = {1.5f, 0.0f};
  draw();
  struct Segment {
    Colour colour;
    float from, to;
  } segments[] = {{palette::kTick, 0, 352}, {palette::kAmber, 352, 418}, {palette::kRed, 418, 440}};
  for (const auto& s : segments) {
    const auto fills = ui_->fills(s.colour);
    ASSERT_EQ(fills.size(), 1u) << std::hex << s.colour;
    EXPECT_FLOAT_EQ(fills[0].left, kE + s.from);
    EXPECT_FLOAT_EQ(fills[0].right, kE + s.to);
    EXPECT_FLOAT_EQ(fills[0].cy(), 50.0f);
  }
  EXPECT_EQ(text_on(50, kE - 80, kE), "L|3.5 dB");
  const auto marker = ui_->fills(palette::kLight);
  ASSERT_EQ(marker.size(), 1u);
  EXPECT_FLOAT_EQ(marker[0].cx(), kE + 439.0f);
  EXPECT_FLOAT_EQ(marker[0].width(), 2.0f);
}

TEST_F(TopTest, TheNotesLineShowsWhatGoesOnInItsOrder) {
  hold_report();
  stats().ringing = 0;
  stats().capture = orvane::player::kCaptureOff;
  app().limiting_shown = 0.0f;
  draw();
  EXPECT_EQ(text_on(70, 0, kE - 80), "");

  app().limiting_shown = 2.46f;
  stats().ringing = 1;
  auto [sender, receiver] = orvane_core::make_channel<live::RenderResult>();
  app().rendering = live::Rendering{std::move(receiver), std::make_shared<std::atomic<std::uint32_t>>(424),
                                    std::make_shared<std::atomic<bool>>(false)};
  draw();
  const auto notes = ui_->row(70);
  ASSERT_GE(notes.size(), 3u);
  const char* order[] = {"limiting 2.5 dB", "the sound before ringing out", "rendering to audio 42%"};
  const Colour colours[] = {palette::kAmber, palette::kGrey, palette::kAmber};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(notes[i].text, order[i]);
    EXPECT_EQ(notes[i].colour, colours[i]) << order[i];
    if (i > 0) {
      EXPECT_NEAR(notes[i].box.left - notes[i - 1].box.right, 18.0f, 2.0f) << order[i];
    }
  }
  EXPECT_NEAR(notes[0].box.left, 12.0f, 1.5f);
  // The render's button says the same.
  EXPECT_TRUE(ui_->text("Rendering 42% (stop)"));
  // A slot's sound being built comes between the two (the frame loop's
  // tick, which picks a finished build up, does not run here).
  app().start_build_slot(0);
  draw();
  const auto four = ui_->row(70);
  ASSERT_GE(four.size(), 4u);
  EXPECT_EQ(four[2].text, "updating the sound\u2026");
  EXPECT_EQ(four[2].colour, palette::kAmber);
  EXPECT_EQ(four[3].text, "rendering to audio 42%");
  app().builds.clear();  // its answer is no longer awaited
  app().rendering.reset();

  app().limiting_shown = 0.0f;
  stats().ringing = 0;
  stats().capture = orvane::player::kCaptureRecording;
  stats().captured = static_cast<std::uint64_t>(65.34 * app().player.rate());
  draw();
  EXPECT_EQ(text_on(70, 0, kE - 80), "\u25cf RECORDING 1:05.3");
  stats().capture = orvane::player::kCaptureArmed;
  draw();
  EXPECT_EQ(text_on(70, 0, kE - 80), "\u25cf record armed: waiting for the first note");
  stats().capture = orvane::player::kCaptureOff;
}

TEST_F(TopTest, DropoutsReadZeroAfterTheResetUntilANewOne) {
  hold_report();
  stats().underruns = 5;
  draw();
  const auto count = ui_->text("5");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->colour, palette::kRedOrange);
  hover(count->box.cx(), 50);
  EXPECT_TRUE(ui_->text("Click to set the dropouts back to 0."));
  click(count->box.cx(), 50);
  EXPECT_EQ(app().dropouts_base, 5u);
  const auto zero = ui_->row(50);
  const auto after = std::find_if(zero.begin(), zero.end(), [](const auto& t) { return t.text == "dropouts"; });
  ASSERT_NE(after, zero.end());
  ASSERT_NE(after + 1, zero.end());
  EXPECT_EQ((after + 1)->text, "0");
  EXPECT_EQ((after + 1)->colour, palette::kLight);
  stats().underruns = 6;
  draw();
  const auto again = ui_->row(50);
  const auto one = std::find_if(again.begin(), again.end(), [](const auto& t) { return t.text == "dropouts"; });
  ASSERT_NE(one + 1, again.end());
  EXPECT_EQ((one + 1)->text, "1");
  EXPECT_EQ((one + 1)->colour, palette::kRedOrange);
}

TEST_F(TopTest, WithoutAFileTheBarTakesNoClicksAndTheButtonsStillAct) {
  draw();
  const auto sentence = ui_->row(111);
  ASSERT_FALSE(sentence.empty());
  EXPECT_TRUE(sentence[0].text.starts_with("no file: File at the top (or the key o) chooses one;"));
  EXPECT_EQ(sentence[0].colour, palette::kGrey);
  const std::string status = app().status;
  click(kBar.cx(), kBar.cy());
  EXPECT_FALSE(app().dialog);
  EXPECT_EQ(app().status, status);
  EXPECT_TRUE(ui_->fills(palette::kAmber).empty());
  // Play with no file opens the MIDI file chooser; Render says what it needs.
  click(8 + 46, 100);
  EXPECT_TRUE(app().dialog);
  app().dialog.reset();
  click(8 + 180, 100);
  EXPECT_EQ(app().status, "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
}

TEST_F(TopTest, TheFileBarDrawsItsActivityAndAClickSetsTheStartPoint) {
  app().load_file(song(), false);
  ASSERT_TRUE(app().file);
  ASSERT_DOUBLE_EQ(app().file->length, 20.0);
  const auto blue = palette::kSliderFill;
  // All zero: no columns.
  app().file->outline.fill(0.0f);
  draw();
  EXPECT_TRUE(ui_->fills(blue).empty());
  EXPECT_TRUE(ui_->text("0:00.0 / 0:20.0"));
  EXPECT_TRUE(ui_->text("no start point"));
  // One loud slice: one column of 38 points; a quarter as loud, half as tall.
  app().file->outline[300] = 100.0f;
  app().file->outline[0] = 25.0f;
  draw();
  const auto columns = ui_->fills(blue);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_FLOAT_EQ(columns[0].left, kBar.left + 4);
  EXPECT_FLOAT_EQ(columns[0].height(), 19.0f);
  EXPECT_FLOAT_EQ(columns[1].height(), 38.0f);
  EXPECT_FLOAT_EQ(columns[1].width(), 2.0f);
  EXPECT_FLOAT_EQ(columns[1].bottom, kBar.bottom - 4);
  // n = floor(764 / 3) = 254 columns over 600 slices: slice 300 is column 127.
  EXPECT_FLOAT_EQ(columns[1].left, kBar.left + 4 + 3 * 127);

  struct Click {
    float x;
    const char* said;
    double start;
  } clicks[] = {{kBar.left + 1, "start point 0:00.0", 0.0},
                {kBar.right - 2, "start point 0:20.0", 20.0},
                {kBar.left + 4 + 0.75f * 764, "start point 0:15.0", 15.0}};
  for (const Click& c : clicks) {
    click(c.x, kBar.cy());
    ASSERT_TRUE(app().file->origin) << c.said;
    EXPECT_DOUBLE_EQ(*app().file->origin, c.start);
    EXPECT_TRUE(ui_->text(c.said)) << c.said;
    const auto amber = ui_->fills(palette::kAmber);
    ASSERT_EQ(amber.size(), 1u);
    EXPECT_NEAR(amber[0].cx(), kBar.left + 4 + 764 * c.start / 20.0, 1e-3) << c.said;
  }
  // The next Play starts there.
  click(8 + 46, 100);
  ASSERT_TRUE(app().file);
  EXPECT_NEAR(app().file->transport.position(), 15.0, 0.1);
  draw();
  EXPECT_TRUE(ui_->text("\u25a0  Stop"));
  EXPECT_TRUE(ui_->colours().contains(palette::kDarkRed));
  const auto line = ui_->fills(palette::kWhite);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_NEAR(line[0].cx(), kBar.left + 4 + 764 * 0.75, 40.0);
}

TEST(TopLabels, TheTransportButtonsSayTheJobsProgress) {
  orvane::window::Said said;
  EXPECT_EQ(orvane::window::render_label(said, std::nullopt), "Render to audio");
  EXPECT_EQ(orvane::window::render_label(said, 424), "Rendering 42% (stop)");
  EXPECT_EQ(orvane::window::video_label(said, std::nullopt), "Make video\u2026");
  EXPECT_EQ(orvane::window::video_label(said, 124), "Making video 12%\u2026");
  struct Case {
    float space, width;
  } boxes[] = {{300, 200}, {200, 200}, {120, 120}, {70.5f, 70.5f}, {70, 70}, {10, 70}, {-50, 70}};
  for (const Case& c : boxes) EXPECT_EQ(orvane::window::file_box_width(c.space), c.width) << c.space;
  struct Time {
    double seconds;
    const char* shown;
  } times[] = {{7.5, "0:07.5"}, {750.0, "12:30.0"}, {65.34, "1:05.3"}, {59.97, "1:00.0"}, {-1.0, "0:00.0"}};
  for (const Time& t : times) EXPECT_EQ(said("{}", orvane::window::min_sec(t.seconds)), t.shown) << t.seconds;
}

// The three regions build their texts without the heap once their buffers
// have grown: frames of a playing file, counted on this thread.
TEST_F(TopTest, FramesOfAPlayingFileAllocateNothing) {
  if (!kCounting) GTEST_SKIP() << "the sanitizers keep their own books of allocations";
  app().load_file(song(), true);
  ASSERT_TRUE(app().file);
  app().rendering.reset();
  for (int i = 0; i < 10; ++i) draw();
  reset_thread_counts();
  g_per_thread = true;
  for (int i = 0; i < 30; ++i) {
    ui_->begin(900, 500, false);
    gui_->top_regions(rect_);
    ui_->end();
  }
  g_per_thread = false;
  EXPECT_EQ(own_counts().allocations, 0);
  // The counter does count on this thread: a text of its own is one.
  g_per_thread = true;
  const auto* made = new std::string(100, 'x');
  g_per_thread = false;
  EXPECT_EQ(own_counts().allocations, 2) << *made;  // the string and its characters
  delete made;
}

}  // namespace
