// The middle of the screen headless on a real App (silent player, fake
// devices): the button row, the sound area in its three views, the Mix &
// touch band and the screen picture, drawn into the toolkit's draw list and
// read back from it, with what the clicks handed the App. The picture's
// device is the case's own: a texture maker that keeps what it was given.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "frame/loudness.hpp"
#include "player/stats.hpp"
#include "sound/built_ins.hpp"
#include "window/fonts.hpp"
#include "window/gui_case.hpp"
#include "window/headless.hpp"
#include "window/middle.hpp"
#include "window/screen_picture.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::Action;
using orvane::window::Picture;
using orvane::window::Rect;
using orvane::window::rgba;
using orvane::window::ScreenPicture;
namespace live = orvane::live;
namespace window = orvane::window;
namespace loudness = orvane_core::loudness;
namespace sound = orvane::sound;

constexpr ImU32 kAmber = rgba(235, 200, 50), kGrey = rgba(126, 134, 148), kRoomBlue = rgba(70, 150, 255);
constexpr ImU32 kRecording = rgba(220, 40, 30);
constexpr Rect kScreen{0, 0, 1600, 992};
// The button row's middle line, and the inner edges.
constexpr float kRowY = 155.0f, kL = 8.0f, kRt = 1592.0f;

// The vertices of every window of the last frame inside a rectangle.
std::vector<ImDrawVert> vertices_in(const Rect& r) {
  std::vector<ImDrawVert> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      if (v.pos.x >= r.left && v.pos.x <= r.right && v.pos.y >= r.top && v.pos.y <= r.bottom) out.push_back(v);
  return out;
}
// The bounds of one colour's vertices inside a rectangle.
std::optional<Rect> extent(ImU32 colour, const Rect& within) {
  std::optional<Rect> out;
  for (const ImDrawVert& v : vertices_in(within)) {
    if (v.col != colour) continue;
    if (!out) out = Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
    out->left = std::min(out->left, v.pos.x), out->right = std::max(out->right, v.pos.x);
    out->top = std::min(out->top, v.pos.y), out->bottom = std::max(out->bottom, v.pos.y);
  }
  return out;
}
// The picture's draw: the texture coordinates' and positions' bounds of the
// vertices drawn with the texture; none when it was not drawn.
struct Drawn {
  float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
  Rect at{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
};
std::optional<Drawn> drawn_with(ImTextureID texture) {
  std::optional<Drawn> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture) continue;
      for (unsigned k = 0; k < cmd.ElemCount; ++k) {
        const ImDrawVert& v = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + k])];
        if (!out) out.emplace();
        out->u0 = std::min(out->u0, v.uv.x), out->u1 = std::max(out->u1, v.uv.x);
        out->v0 = std::min(out->v0, v.uv.y), out->v1 = std::max(out->v1, v.uv.y);
        out->at.left = std::min(out->at.left, v.pos.x), out->at.right = std::max(out->at.right, v.pos.x);
        out->at.top = std::min(out->at.top, v.pos.y), out->at.bottom = std::max(out->at.bottom, v.pos.y);
      }
    }
  }
  return out;
}

// The case's device: the largest side it takes, and every texture made.
struct Device {
  int max_side = 16384;
  std::string_view broken;  // PNG bytes given for picture A instead of its own, when set
  struct Made {
    Picture picture;
    std::string name;
  };
  std::vector<Made> made;
};

class MiddleTest : public orvane::test::ScreenCase {
 protected:
  void SetUp() override {
    ScreenCase::SetUp();
    window::PictureMaker maker;
    maker.max_side = [this] { return device_.max_side; };
    maker.upload = [this](const Picture& p, std::string_view name) {
      device_.made.push_back({p, std::string(name)});
      return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(device_.made.size()));
    };
    maker.png = [this](ScreenPicture which) {
      if (which == ScreenPicture::A && !device_.broken.empty()) return device_.broken;
      return window::picture_png(which);
    };
    window::set_picture_maker(maker);
  }
  void set(std::string_view name, double value) { app().params.values[*orvane_core::Params::index(name)] = value; }

  // The texts on a row left of `right`, left to right (in a host the view
  // switch shares the button row's line, right of the row).
  std::vector<std::string> row_texts(float y = kRowY, float right = FLT_MAX) {
    std::vector<std::string> out;
    for (const auto& t : ui_->row(y))
      if (t.box.left < right) out.push_back(t.text);
    return out;
  }
  std::optional<orvane::test::Headless::Text> on_row(std::string_view text, float y = kRowY) {
    for (const auto& t : ui_->row(y))
      if (t.text == text) return t;
    return std::nullopt;
  }
  // Every text drawn, as one list.
  std::vector<std::string> all_texts() {
    std::vector<std::string> out;
    for (const auto& t : ui_->texts()) out.push_back(t.text);
    return out;
  }
  bool shows(std::string_view text) { return ui_->text(text).has_value(); }
  // A text drawn below the slot strip (the top bar shows the preset too).
  std::optional<orvane::test::Headless::Text> below_strip(std::string_view text) {
    for (const auto& t : ui_->texts())
      if (t.text == text && t.box.top >= 270.0f) return t;
    return std::nullopt;
  }

  Device device_;
};

// --- Button row

TEST_F(MiddleTest, TheButtonRowRunsLeftToRightSixPointsApartAndAHostKeepsTwelve) {
  draw();
  const std::vector<std::string> all = {"Save preset\u2026",
                                        "Delete preset",
                                        "Compare\u2026",
                                        "Lyrics\u2026",
                                        "Open MIDI\u2026",
                                        "\u25cf Record",
                                        "Files: engine level, fade out",
                                        "All notes off",
                                        "Vary",
                                        "Randomize",
                                        "Undo",
                                        "Reset slider",
                                        "Reset sound",
                                        "Reset all",
                                        "Help",
                                        "Quit"};
  EXPECT_EQ(row_texts(), all);
  // Each text centred in its button: the buttons' widths (text + 26, the
  // take's and the files' fixed) laid from L, 6 points apart.
  const window::Face face = window::words(13.0f);
  float x = kL;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const float w = i == 5   ? gui::width("\u25cf REC 60:00.0 (stop)", face) + 22.0f
                    : i == 6 ? app().files_width
                             : gui::width(all[i], face) + 26.0f;
    const auto t = on_row(all[i]);
    ASSERT_TRUE(t) << all[i];
    EXPECT_NEAR(t->box.cx(), x + w / 2.0f, 1.5f) << all[i];
    x += w + 6.0f;
  }

  // Inside a host the row moves up to the transport's place and leaves out
  // Open MIDI, the take, the files and Quit.
  app().output_kind = live::kHost;
  draw();
  const std::vector<std::string> hosted = {"Save preset\u2026", "Delete preset", "Compare\u2026", "Lyrics\u2026",
                                           "All notes off",     "Vary",          "Randomize",     "Undo",
                                           "Reset slider",      "Reset sound",   "Reset all",     "Help"};
  EXPECT_EQ(row_texts(101.0f, 1600.0f - 364.0f), hosted);
  const auto lyrics = on_row("Lyrics\u2026", 101.0f), notes_off = on_row("All notes off", 101.0f);
  ASSERT_TRUE(lyrics && notes_off);
  const float lyrics_right = lyrics->box.cx() + (gui::width("Lyrics\u2026", face) + 26.0f) / 2.0f;
  EXPECT_NEAR(notes_off->box.cx() - (gui::width("All notes off", face) + 26.0f) / 2.0f, lyrics_right + 6.0f, 1.5f);
}

TEST_F(MiddleTest, TheTakeButtonKeepsOneWidthWhileItCountsAndTheFilesButtonNamesLevelAndEnding) {
  hold_report();
  const double rate = app().player.rate();
  const float take_width = gui::width("\u25cf REC 60:00.0 (stop)", window::words(13.0f)) + 22.0f;
  std::optional<float> notes_off_at;
  struct Case {
    std::uint8_t state;
    double seconds;
    const char* text;
  } cases[] = {{orvane::player::kCaptureOff, 0.0, "\u25cf Record"},
               {orvane::player::kCaptureArmed, 0.0, "\u25cf ARMED: play"},
               {orvane::player::kCaptureRecording, 0.0, "\u25cf REC 0:00.0 (stop)"},
               {orvane::player::kCaptureRecording, 65.34, "\u25cf REC 1:05.3 (stop)"},
               {orvane::player::kCaptureRecording, 600.0, "\u25cf REC 10:00.0 (stop)"},
               {orvane::player::kCaptureRecording, 3599.9, "\u25cf REC 59:59.9 (stop)"},
               {orvane::player::kCaptureRecording, 4000.0, "\u25cf REC 66:40.0 (stop)"}};
  for (const Case& c : cases) {
    stats().capture.store(c.state);
    stats().captured.store(static_cast<std::uint64_t>(std::llround(c.seconds * rate)));
    draw();
    EXPECT_TRUE(on_row(c.text)) << c.text;
    // The button after it stays where it was.
    const auto next = on_row("Files: engine level, fade out");
    ASSERT_TRUE(next) << c.text;
    if (!notes_off_at) notes_off_at = next->box.left;
    EXPECT_FLOAT_EQ(next->box.left, *notes_off_at) << c.text;
    if (c.state == orvane::player::kCaptureRecording) {
      const auto red = extent(kRecording, {0, 142, 1600, 168});
      ASSERT_TRUE(red) << c.text;
      // The fill's inner vertices, half a point in from each edge (the
      // smoothed edge beyond is transparent).
      EXPECT_NEAR(red->width() + 1.0f, take_width, 0.01f) << c.text;
    }
  }

  // The level's name and the ending; -15 LUFS is "custom".
  struct Level {
    loudness::FileLevel level;
    bool ring_out;
    const char* text;
  } levels[] = {{loudness::FileLevel::loudness(-15.0), false, "Files: custom, fade out"},
                {loudness::FileLevel::loudness(-14.0), true, "Files: -14 LUFS, ring out"},
                {loudness::FileLevel::peak(), true, "Files: peak -1 dB, ring out"}};
  const float width = app().files_width;
  EXPECT_GT(width, gui::width("Files: engine level, fade out", window::words(13.0f)) + 22.0f - 0.01f);
  for (const Level& l : levels) {
    app().file_level = l.level;
    app().ring_out = l.ring_out;
    draw();
    EXPECT_TRUE(on_row(l.text)) << l.text;
  }
  // Measured once: the kept width is what the row uses from then on.
  EXPECT_EQ(app().files_width, width);
  const float before = on_row("All notes off")->box.left;
  app().files_width = width + 40.0f;
  draw();
  EXPECT_NEAR(on_row("All notes off")->box.left, before + 40.0f, 0.01f);
}

TEST_F(MiddleTest, ANarrowRowRunsPastItsRightEdgeAndAClickRunsItsAction) {
  rect_ = {0, 0, 700, 992};
  draw();
  const auto quit = on_row("Quit");
  ASSERT_TRUE(quit);
  EXPECT_GT(quit->box.left, 692.0f);
  // Help's click opens the help chooser; Undo with nothing to undo says so.
  rect_ = kScreen;
  draw();
  const auto help = on_row("Help");
  ASSERT_TRUE(help);
  click(help->box.cx(), kRowY);
  ASSERT_TRUE(app().dialog);
  const auto* chooser = std::get_if<live::Chooser>(&*app().dialog);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->title, "Help");
  app().dialog.reset();
  draw();
  const auto undo = on_row("Undo");
  ASSERT_TRUE(undo);
  click(undo->box.cx(), kRowY);
  EXPECT_EQ(app().status, "Nothing to undo.");
}

// --- Mix & touch band

TEST_F(MiddleTest, TheBandShowsFiveColumnsForThePianoAndADoubleEqForTheVoices) {
  app().sliders = 2;
  const float cw = (kRt - kL - 32.0f) / 5.0f;
  const auto column = [&](int c) { return kL + static_cast<float>(c) * (cw + 8.0f); };
  // The frames' titles, 12 points under the band's top, 10 in from each box.
  struct Case {
    double engine;
    std::vector<std::string> titles;
    std::vector<int> columns;
  } cases[] = {{0.0, {"Mics", "Reverb & output", "Velocity Curve", "EQ", "Touch & pedals"}, {0, 1, 2, 3, 4}},
               {1.0, {"Reverb & output", "Velocity Curve", "EQ", "Touch & pedals"}, {0, 1, 2, 4}}};
  for (const Case& c : cases) {
    set("engine", c.engine);
    draw();
    // The frames' titles, not the grey captions beside them.
    auto titles = ui_->row(992.0f - 328.0f + 12.0f);
    std::erase_if(titles, [](const auto& t) { return t.colour == kGrey; });
    std::vector<std::string> read;
    for (const auto& t : titles) read.push_back(t.text);
    EXPECT_EQ(read, c.titles) << c.engine;
    for (std::size_t i = 0; i < titles.size() && i < c.columns.size(); ++i)
      EXPECT_NEAR(titles[i].box.left, column(c.columns[i]) + 10.0f, 1.5f) << titles[i].text;
  }
  // The voices' EQ spans two columns: its panel's fill runs to column 3's
  // right edge.
  const auto eq = extent(window::palette::kPanel, {column(2) - 1, 992 - 328 - 1, column(3) + cw + 1, 992 - 142 + 1});
  ASSERT_TRUE(eq);
  EXPECT_NEAR(eq->left, column(2), 0.5f);
  EXPECT_NEAR(eq->right, column(3) + cw, 0.5f);
}

TEST_F(MiddleTest, TheRoomNoteShowsWhenTheBandIsHeardInAnotherSlotsRoom) {
  app().sliders = 2;
  const float cw = (kRt - kL - 32.0f) / 5.0f;
  const std::string note = "Not heard: the layers play in slot B's room";
  set("engine", 0.0);
  // One slot on: no note, whatever the room slot.
  app().room_slot = 1;
  draw();
  EXPECT_FALSE(shows(note));
  // Slots A and B on, editing A, heard in B's room: over Reverb & output.
  app().on[1] = true;
  draw();
  const auto shown = ui_->text(note);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->colour, kRoomBlue);
  EXPECT_NEAR(shown->box.left, kL + (cw + 8.0f) + 2.0f, 1.5f);
  EXPECT_NEAR(shown->box.cy(), 992.0f - 328.0f - 14.0f, 3.0f);
  // Heard in the edited slot's own room: no note.
  app().room_slot = 0;
  draw();
  EXPECT_FALSE(shows(note));
  // The voices have no Mics: the note stands over column 0.
  app().room_slot = 1;
  set("engine", 1.0);
  draw();
  const auto voiced = ui_->text(note);
  ASSERT_TRUE(voiced);
  EXPECT_NEAR(voiced->box.left, kL + 2.0f, 1.5f);
}

TEST_F(MiddleTest, TheAllViewMarksTheBoxesTheListsDoNotSet) {
  app().sliders = 3;
  const float cw = (kRt - kL - 32.0f) / 5.0f;
  // The third section's body: 246 + 24 + 92 + 6 + 24 + 246 + 6 + 24.
  const float b2 = 668.0f;
  for (const auto& [engine, columns] : {std::pair{0.0, std::vector<int>{2, 3, 4}}, {1.0, std::vector<int>{2, 4}}}) {
    set("engine", engine);
    draw();
    std::vector<float> lefts;
    for (const auto& t : ui_->texts())
      if (t.text == "not set by the lists") {
        lefts.push_back(t.box.left);
        EXPECT_EQ(t.colour, kGrey);
        EXPECT_NEAR(t.box.cy(), b2 - 14.0f, 3.0f);
      }
    std::sort(lefts.begin(), lefts.end());
    ASSERT_EQ(lefts.size(), columns.size()) << engine;
    for (std::size_t i = 0; i < columns.size(); ++i)
      EXPECT_NEAR(lefts[i], kL + static_cast<float>(columns[i]) * (cw + 8.0f) + 2.0f, 1.5f) << engine;
  }
  // Not in the Mix & touch view.
  app().sliders = 2;
  draw();
  EXPECT_FALSE(shows("not set by the lists"));
}

// --- Sound area

TEST_F(MiddleTest, TheListsRowShowsThreeListsForThePianoAndSpaceAloneForTheVoices) {
  for (const std::uint8_t view : {std::uint8_t{1}, std::uint8_t{2}}) {
    app().sliders = view;
    set("engine", 0.0);
    draw();
    const auto names = app().selections();
    std::vector<std::string> row = row_texts(256.0f);
    EXPECT_EQ(row, (std::vector<std::string>{"Piano", names[0], "Style", names[1], "Space", names[2]})) << +view;
    // The tags in their colours' boxes, 286 points apart.
    const auto space = on_row("Space", 256.0f);
    ASSERT_TRUE(space);
    EXPECT_NEAR(space->box.cx(), kL + 2 * 286.0f + 31.0f, 1.5f);
    EXPECT_EQ(on_row(names[0], 256.0f)->colour, rgba(255, 150, 20));
    EXPECT_EQ(on_row(names[1], 256.0f)->colour, rgba(60, 210, 90));
    set("engine", 1.0);
    draw();
    row = row_texts(256.0f);
    EXPECT_EQ(row, (std::vector<std::string>{"Space", app().selections()[2]})) << +view;
    EXPECT_NEAR(on_row("Space", 256.0f)->box.cx(), kL + 31.0f, 1.5f);
  }
  // A click on the Space chooser opens its list at once.
  draw();
  const auto chosen = on_row(app().selections()[2], 256.0f);
  ASSERT_TRUE(chosen);
  click(chosen->box.left + 4.0f, 256.0f);
  ASSERT_TRUE(app().dialog);
  EXPECT_NE(std::get_if<live::Chooser>(&*app().dialog), nullptr);
}

TEST_F(MiddleTest, TheAllViewsSectionsHeadTheirListsAndThePianoHasItsCharacterPanel) {
  app().sliders = 3;
  set("engine", 0.0);
  set("seed", 42.0);
  draw();
  // Section tops: 246, 246 + 24 + 92 + 6 = 368, 368 + 24 + 246 + 6 = 644.
  const std::vector<std::pair<float, std::string>> headers = {
      {256.0f, "sets Build, Character  \u00b7  key i"},
      {378.0f, "sets Hammer, Strike, Strings, Sustain, Body & ring  \u00b7  key y"},
      {654.0f, "sets Mics, Reverb & output  \u00b7  key a"}};
  for (const auto& [y, text] : headers) {
    const auto t = on_row(text, y);
    ASSERT_TRUE(t) << text;
    EXPECT_NEAR(t->box.left, kL + 252.0f, 1.5f);
    EXPECT_EQ(t->colour, kGrey);
  }
  // The first section's panels: Build, then Character with its two seeds.
  const float cw = (kRt - kL - 32.0f) / 5.0f, x = kL + cw + 8.0f, b0 = 270.0f;
  for (const char* title : {"Build", "Character", "Hammer", "Strike", "Strings", "Sustain", "Body & ring"})
    EXPECT_TRUE(shows(title)) << title;
  const auto seed = ui_->text("character seed  000000042");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->colour, kAmber);
  EXPECT_NEAR(seed->box.left, x + 148.0f, 1.5f);
  EXPECT_NEAR(seed->box.cy(), b0 + 24.0f + 23.0f, 3.0f);
  EXPECT_TRUE(shows("variation seed  000000000"));
  EXPECT_TRUE(on_row("Generate", b0 + 24.0f + 14.5f));
  EXPECT_TRUE(on_row("Variation", b0 + 57.0f + 14.5f));

  // The sections end 608 points below top + 246: the band's body ends at
  // 854, under the bottom band's top at B - 142 of this 992-point screen.
  EXPECT_TRUE(on_row("Mics", 668.0f + 12.0f));
  // Generate gives a fresh character seed at once.
  const auto generate = on_row("Generate", b0 + 24.0f + 14.5f);
  click(generate->box.cx(), generate->box.cy());
  EXPECT_NE(app().params.get("seed"), 42.0);
  EXPECT_GE(app().params.get("seed"), 100000000.0);
}

TEST_F(MiddleTest, TheSecondSeedLineNamesTheTemplateOnlyForACharacterSeedsOwnVariation) {
  struct Case {
    double seed, knobs, variation, templ;
    const char* label;
    std::uint64_t number;
  } cases[] = {{5, 1, 0, 77, "varies seed", 77},    {5, 1, 9, 77, "variation seed", 9},
               {0, 1, 0, 77, "variation seed", 0},  {5, 0, 0, 77, "variation seed", 0},
               {5, 1, 0, 0, "variation seed", 0},   {5, 0, -3, 0, "variation seed", 0},
               {5, 0.5, 0, 12.6, "varies seed", 13}};
  for (const Case& c : cases) {
    const auto line = window::variation_line(c.seed, c.knobs, c.variation, c.templ);
    EXPECT_EQ(line.label, c.label) << c.seed << " " << c.knobs << " " << c.variation << " " << c.templ;
    EXPECT_EQ(line.number, c.number);
  }
}

TEST_F(MiddleTest, TheVoicesShowVoiceAndSingingAndTheirSeedCanBeResetAndUndone) {
  app().sliders = 3;
  set("engine", 1.0);
  set("seed", 0.0);
  draw();
  EXPECT_TRUE(on_row("Voice", 256.0f));
  EXPECT_TRUE(on_row("Singing", 378.0f));
  EXPECT_FALSE(on_row("Piano", 256.0f));
  EXPECT_FALSE(on_row("Style", 378.0f));
  EXPECT_TRUE(on_row("its life, the vibrato, the phrasing, the section", 378.0f));
  for (const char* title : {"Tone", "Colour", "Growl", "Words", "Language", "Life", "Vibrato", "Phrasing", "Section"})
    EXPECT_TRUE(shows(title)) << title;
  // Seed 0: the grey invitation, no Reset.
  const auto invitation = ui_->text("click Generate voice (key g) for a unique singer seed");
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->colour, kGrey);
  EXPECT_FALSE(shows("Reset"));

  // Generate voice: the amber nine-digit seed and Reset.
  const auto generate = on_row("Generate voice", 256.0f);
  ASSERT_TRUE(generate);
  click(generate->box.cx(), 256.0f);
  const double seed = app().params.get("seed");
  ASSERT_GE(seed, 100000000.0);
  const std::string said = fmt::format("voice seed {:09}  \u00b7  key g  \u00b7  Save a preset to keep it",
                                       static_cast<std::uint64_t>(seed));
  const auto shown = ui_->text(said);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->colour, kAmber);
  const auto reset = on_row("Reset", 256.0f);
  ASSERT_TRUE(reset);

  // Reset clears it, says so, and can be undone.
  const std::size_t undo_before = app().undo.size();
  click(reset->box.cx(), 256.0f);
  EXPECT_EQ(app().params.get("seed"), 0.0);
  EXPECT_EQ(app().status, "Voice seed cleared.");
  ASSERT_EQ(app().undo.size(), undo_before + 1);
  EXPECT_EQ(app().undo.back().get("seed"), seed);
  EXPECT_FALSE(shows("Reset"));
  app().run_action(Action::Undo);
  EXPECT_EQ(app().params.get("seed"), seed);
}

// --- Screen picture

TEST_F(MiddleTest, TheCarriedPicturesAreEightBitRgbOfTheirSizes) {
  struct Case {
    ScreenPicture which;
    int width, height;
  } cases[] = {{ScreenPicture::A, 2079, 756}, {ScreenPicture::B, 2079, 483}};
  for (const Case& c : cases) {
    const std::string_view png = window::picture_png(c.which);
    int w = 0, h = 0, channels = 0;
    ASSERT_EQ(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h,
                                    &channels),
              1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size())),
              0);
    const auto decoded = window::decode_picture(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->rgba[3], 255);
  }
  // What is not a picture, or is one of one channel, does not decode.
  EXPECT_FALSE(window::decode_picture("not a picture"));
  EXPECT_FALSE(window::decode_picture(""));
  const unsigned char grey_png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
                                    0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
                                    0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00,
                                    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  int w = 0, h = 0, channels = 0;
  ASSERT_EQ(stbi_info_from_memory(grey_png, sizeof grey_png, &w, &h, &channels), 1);
  EXPECT_EQ(channels, 1);
  EXPECT_FALSE(window::decode_picture({reinterpret_cast<const char*>(grey_png), sizeof grey_png}));
}

TEST_F(MiddleTest, ADeviceOf1024PixelTexturesGetsPictureAReducedByThreeInBlockAverages) {
  device_.max_side = 1024;
  app().sliders = 1;
  draw();
  ASSERT_EQ(device_.made.size(), 1u);
  const Picture& made = device_.made[0].picture;
  EXPECT_EQ(device_.made[0].name, "level picture 1");
  ASSERT_EQ(made.width, 693);
  ASSERT_EQ(made.height, 252);
  // Each pixel its 3 × 3 block's average, read from stb_image's own RGB.
  const std::string_view png = window::picture_png(ScreenPicture::A);
  int w = 0, h = 0, n = 0;
  unsigned char* rgb =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h, &n, 3);
  ASSERT_NE(rgb, nullptr);
  int wrong = 0;
  for (int y = 0; y < made.height; ++y)
    for (int x = 0; x < made.width; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        int sum = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) sum += ch == 3 ? 255 : rgb[((y * 3 + j) * w + x * 3 + i) * 3 + ch];
        wrong += made.rgba[(static_cast<std::size_t>(y) * made.width + x) * 4 + ch] != sum / 9;
      }
  stbi_image_free(rgb);
  EXPECT_EQ(wrong, 0);

  // The factor: at least 256 a side, at least 1; a picture smaller than its
  // factor reduces to nothing.
  EXPECT_EQ(window::reduction(2079, 756, 1024), 3);
  EXPECT_EQ(window::reduction(2079, 756, 16384), 1);
  EXPECT_EQ(window::reduction(2079, 756, 100), 9);
  EXPECT_EQ(window::reduction(2048, 10, 1024), 2);
  EXPECT_TRUE(window::reduced(Picture{2, 9, std::vector<unsigned char>(2 * 9 * 4, 7)}, 3).rgba.empty());
  // An RGBA source keeps its alpha's average.
  const Picture alpha{2, 2, {0, 0, 0, 0, 4, 4, 4, 100, 8, 8, 8, 200, 1, 2, 3, 255}};
  const Picture one = window::reduced(alpha, 2);
  ASSERT_EQ(one.rgba.size(), 4u);
  EXPECT_EQ(one.rgba, (std::vector<unsigned char>{3, 3, 3, 138}));
}

TEST_F(MiddleTest, ThePictureCoversItsAreaWithACropTakenAFifthDownTheCutAndIsDecodedOnce) {
  app().sliders = 1;
  const ImTextureID a = reinterpret_cast<ImTextureID>(std::uintptr_t{1});
  // The 1600 × 992 screen's area has the picture's own shape: all of it.
  draw();
  auto d = drawn_with(a);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->u0, 0.0f, 1e-4f);
  EXPECT_NEAR(d->v1, 1.0f, 1e-4f);
  // The smoothed edge of its rounded corners lies half a point out.
  EXPECT_NEAR(d->at.left, kL - 0.5f, 0.01f);
  EXPECT_NEAR(d->at.top, 274.0f - 0.5f, 0.01f);
  EXPECT_NEAR(d->at.bottom, 850.0f + 0.5f, 0.01f);

  struct Case {
    Rect screen;
    const char* what;
  } cases[] = {{{0, 0, 3000, 700}, "wide and low"}, {{0, 0, 700, 1400}, "tall and narrow"}};
  for (const Case& c : cases) {
    rect_ = c.screen;
    draw();
    d = drawn_with(a);
    ASSERT_TRUE(d) << c.what;
    const Rect area{c.screen.left + 8, 274, c.screen.right - 8, c.screen.bottom - 142};
    const float tw = 2079, th = 756;
    const float s = std::max(area.width() / tw, area.height() / th);
    const float fx = std::min(area.width() / (tw * s), 1.0f), fy = std::min(area.height() / (th * s), 1.0f);
    EXPECT_NEAR(d->u0, (1 - fx) / 2, 1e-4f) << c.what;
    EXPECT_NEAR(d->u1, (1 + fx) / 2, 1e-4f) << c.what;
    EXPECT_NEAR(d->v0, (1 - fy) * 0.2f, 1e-4f) << c.what;
    EXPECT_NEAR(d->v1 - d->v0, fy, 1e-4f) << c.what;
    if (std::string_view(c.what) == "wide and low") {
      EXPECT_NEAR(fx, 1.0f, 1e-6f);
      EXPECT_LT(fy, 0.5f);
    } else {
      EXPECT_NEAR(fy, 1.0f, 1e-6f);
      EXPECT_LT(fx, 0.5f);
    }
  }

  // 40 points or less draws nothing; 41 draws. The screen's bottom puts
  // the area's foot at B - 142.
  for (const auto& [bottom, shown] : {std::pair{456.0f, false}, {457.0f, true}}) {
    rect_ = {0, 0, 1600, bottom};
    draw();
    EXPECT_EQ(drawn_with(a).has_value(), shown) << bottom;
  }
  // The Mix & touch view's own flatter picture, over 274 to B - 350.
  rect_ = kScreen;
  app().sliders = 2;
  draw();
  ASSERT_EQ(device_.made.size(), 2u);
  EXPECT_EQ(device_.made[1].name, "level picture 2");
  EXPECT_EQ(device_.made[1].picture.height, 483);
  d = drawn_with(reinterpret_cast<ImTextureID>(std::uintptr_t{2}));
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->at.bottom, 642.0f + 0.5f, 0.01f);
  // Each decoded once, over all the frames.
  for (int i = 0; i < 5; ++i) draw();
  EXPECT_EQ(window::picture_decodes(), 2);
}

TEST_F(MiddleTest, APictureThatDoesNotDecodeIsMarkedOnceAndTheTitleCardShowsThePreset) {
  device_.broken = "this is no PNG";
  app().sliders = 1;
  ASSERT_FALSE(sound::built_ins().empty());
  app().open_preset("set:0");
  ASSERT_TRUE(app().list_entry);
  const sound::BuiltIn& first = sound::built_ins()[0];
  ASSERT_EQ(app().preset_name, first.name);
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(window::picture_decodes(), 1);
  EXPECT_TRUE(device_.made.empty());
  // Title, family above, description below (its first words begin a line).
  const float c = (274.0f + 850.0f) / 2.0f;
  const auto title = below_strip(first.name);
  ASSERT_TRUE(title);
  EXPECT_NEAR(title->box.cx(), 800.0f, 2.0f);
  EXPECT_LT(title->box.bottom, c - 18.0f + 1.0f);
  const auto family = ui_->text(first.family);
  ASSERT_TRUE(family);
  EXPECT_EQ(family->colour, kGrey);
  EXPECT_LT(family->box.bottom, title->box.top);
  const std::string first_word = first.description.substr(0, first.description.find(' '));
  bool below = false;
  for (const auto& t : ui_->texts())
    if (t.text.starts_with(first_word) && t.colour == kGrey && t.box.top >= c - 6.0f - 1.0f) below = true;
  EXPECT_TRUE(below) << first.description;
  // Wrapped at 0.6 W: no line of it wider.
  for (const auto& t : ui_->texts())
    if (t.colour == kGrey && t.box.top >= c - 7.0f && t.box.top < 850.0f) {
      EXPECT_LE(t.box.width(), 0.6f * 1584.0f);
    }

  // A changed sound: " *" after the label.
  app().set_knob_to("voice_breath", app().params.get("voice_breath") > 0.5 ? 0.1 : 0.9, false);
  ASSERT_TRUE(app().changed());
  draw();
  EXPECT_TRUE(below_strip(first.name + " *"));

  // "set:" past the built-ins: the title alone. A preset file: "Your
  // presets" above.
  app().list_entry = std::pair{fmt::format("set:{}", sound::built_ins().size()), app().preset_name};
  draw();
  EXPECT_TRUE(below_strip(first.name + " *"));
  EXPECT_FALSE(shows(first.family));
  app().list_entry = std::pair{std::string("file:/somewhere/x.json"), app().preset_name};
  draw();
  EXPECT_TRUE(shows("Your presets"));
  // An id that is not the preset shown: the title alone.
  app().list_entry = std::pair{std::string("set:0"), std::string("Another")};
  draw();
  EXPECT_FALSE(shows(first.family));
  EXPECT_FALSE(shows("Your presets"));
  EXPECT_EQ(window::picture_decodes(), 1);

  // 60 points or less: no card.
  rect_ = {0, 0, 1600, 476};
  draw();
  EXPECT_FALSE(below_strip(first.name + " *"));
}

}  // namespace
