// Playing the real windowed program on an X server of its own: a key pressed
// with the mouse lights and sounds, a take recorded with Record holds what
// the mouse and the sustain bar played (read back with python3-mido), the
// soft pedal goes out of MIDI thru to a JACK dummy server's jack_midi_dump,
// and the key take's summary and a band level set over OSC show in the band
// above the keyboard (reference regions).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "jack_server.hpp"
#include "osc/peers.hpp"
#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::crop;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

class PlayingWindowTest : public orvane::test::TempFolderTest {
 protected:
  PlayingWindowTest() : TempFolderTest("orvane_playing_") {}
};

// At 1600 × 992 (zoom 1) the keyboard runs from x = 9 to 1465 and y = 904
// to 988 in 28-point white keys; C4 is white key 23; the pedals start at
// 1479; slot A's light is at (343.5, 193).
constexpr int kKeysTop = 904, kKeysBottom = 988;
constexpr int kC4 = 9 + 23 * 28;
constexpr int kPedals = 1479;
constexpr Rgb kHeld{195, 50, 0}, kWhite{232, 232, 232};

// The window's pixels in a rectangle, read directly (a whole shot takes too
// long for a light that fades in 150 ms).
Shot part(Display* x, Window w, int left, int top, int width, int height) {
  Shot s;
  XImage* image =
      XGetImage(x, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return s;
  s.width = width;
  s.height = height;
  s.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width; ++i) {
      const unsigned long p = XGetPixel(image, i, y);
      const std::size_t k = (static_cast<std::size_t>(y) * width + i) * 3;
      s.rgb[k] = static_cast<unsigned char>((p >> 16) & 0xFF);
      s.rgb[k + 1] = static_cast<unsigned char>((p >> 8) & 0xFF);
      s.rgb[k + 2] = static_cast<unsigned char>(p & 0xFF);
    }
  XDestroyImage(image);
  return s;
}

// The program started with the arguments, its window found and drawn.
std::optional<Window> opened(WindowRig& rig, const std::vector<std::string>& args = {},
                             const std::vector<std::string>& env = {}) {
  if (!rig.ready()) return std::nullopt;
  rig.start(args, env);
  const auto window = rig.find_window();
  if (window) (void)rig.settled(*window);
  return window;
}

struct Opened {
  Display* x = nullptr;
  Window w = 0;
  ~Opened() {
    if (x != nullptr) XCloseDisplay(x);
  }
};

TEST_F(PlayingWindowTest, AMousePressLightsTheKeyAndSlotAAndTheReleaseShowsItUp) {
  WindowRig rig(dir_);
  const auto window = opened(rig);
  ASSERT_TRUE(window) << "no X server or no window\n" << rig.log();
  Opened own{XOpenDisplay(rig.display().c_str()), *window};
  ASSERT_NE(own.x, nullptr);
  const int y = kKeysTop + 60;  // the lower half of C4
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(kC4 + 14), std::to_string(y)}));
  // The light is full as the note is heard and gone 150 ms later: watch it.
  // A loaded machine's software renderer may draw no frame in those 150 ms,
  // so the key is played again (up to three notes) until one frame shows it.
  bool key_lit = false, slot_lit = false;
  std::array<int, 3> greenest{};
  for (int note = 0; note < 3 && !(key_lit && slot_lit); ++note) {
    if (note > 0) {
      ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
      ASSERT_EQ(rig.frames_within(*window, 20s, 2), 2);
    }
    ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until && !(key_lit && slot_lit)) {
      const Shot key = part(own.x, own.w, kC4 + 14, y, 1, 1);
      const Shot lamp = part(own.x, own.w, 343, 193, 1, 1);
      if (key.width == 1 && key.at(0, 0) == kHeld) key_lit = true;
      if (lamp.width == 1) {
        // At rest its core is (22, 52, 32); a tenth lit is (32, 72, 43). The
        // frames of a loaded machine's software renderer may come late in
        // its 150 ms.
        const auto c = lamp.at(0, 0);
        if (c[1] > greenest[1]) greenest = c;
        if (c[1] > 62 && c[1] > c[0] + 30 && c[1] > c[2] + 20) slot_lit = true;
      }
    }
  }
  EXPECT_TRUE(key_lit) << "C4 never drawn held";
  EXPECT_TRUE(slot_lit) << "slot A's light never green; greenest seen " << greenest[0] << "," << greenest[1] << ","
                        << greenest[2];
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  // The next frame (33 ms while the note sounds) draws it up.
  const int frames = rig.frames_within(*window, 1s, 1);
  EXPECT_EQ(frames, 1);
  // That frame may be another part's on a loaded machine (a meter): the
  // key is read until it is up, 3 s at most.
  Shot key;
  for (int i = 0; i < 75; ++i) {
    key = part(own.x, own.w, kC4 + 14, y, 1, 1);
    if (key.width == 1 && key.at(0, 0) == kWhite) break;
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_EQ(key.width, 1);
  EXPECT_EQ(key.at(0, 0), kWhite);
}

// The notes and the sustain controller of a MIDI file, as python3-mido
// reads it: "on NOTE VELOCITY" and "cc64 VALUE" lines in file order.
std::string mido_reads(const std::filesystem::path& file) {
  const auto run =
      orvane::test::run_child({"/usr/bin/python3", "-c",
                               "import mido,sys\n"
                               "for m in mido.MidiFile(sys.argv[1]):\n"
                               "  if m.type=='note_on' and m.velocity>0: print('on',m.note,m.velocity)\n"
                               "  elif m.type=='control_change' and m.control==64: print('cc64',m.value)\n",
                               file.string()},
                              orvane::test::environment_without({}));
  return run.code == 0 ? run.out : "python3 failed: " + run.out;
}

// A MIDI file of one low note held for a minute, written by python3-mido;
// empty when it could not be written.
std::filesystem::path drone_file(const std::filesystem::path& dir) {
  const auto drone = dir / "drone.mid";
  const auto wrote =
      orvane::test::run_child({"/usr/bin/python3", "-c",
                               "import mido,sys\n"
                               "t=mido.MidiTrack([mido.Message('note_on',note=36,velocity=100,time=0),"
                               "mido.Message('note_off',note=36,velocity=0,time=96000)])\n"
                               "f=mido.MidiFile(ticks_per_beat=800);f.tracks.append(t);f.save(sys.argv[1])\n",
                               drone.string()},
                              orvane::test::environment_without({}));
  return wrote.code == 0 ? drone : std::filesystem::path();
}

TEST_F(PlayingWindowTest, ATakeRecordedWithTheMouseAndTheSustainBarHoldsWhatTheyPlayed) {
  // A file holding one low note keeps the band sounding, so that the take
  // does not end by itself while the pointer moves between the keys and
  // the pedal; its note began before Record, so the take starts with the
  // mouse's first.
  const auto drone = drone_file(dir_);
  ASSERT_FALSE(drone.empty());
  WindowRig rig(dir_);
  const auto window = opened(rig, {drone.string()});
  ASSERT_TRUE(window) << "no X server or no window\n" << rig.log();
  ASSERT_TRUE(rig.xdotool({"key", "space"}));  // the file plays
  std::this_thread::sleep_for(500ms);
  const auto at = [&](int x, int y) {
    return rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  };
  ASSERT_TRUE(rig.xdotool({"key", "z"}));  // Record: armed for the first note
  std::this_thread::sleep_for(300ms);
  const auto press = [&](int y) {
    return at(kC4 + 14, y) && rig.xdotool({"mousedown", "1"}) && (std::this_thread::sleep_for(250ms), true) &&
           rig.xdotool({"mouseup", "1"});
  };
  // C4 at its top edge (velocity 4), the sustain bar from its left end
  // across to its right, and C4 at its bottom edge (velocity 120).
  ASSERT_TRUE(press(kKeysTop));
  ASSERT_TRUE(at(kPedals + 1, kKeysTop + 20));
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  for (int x = kPedals + 1; x <= kPedals + 112; x += 10) ASSERT_TRUE(at(x, kKeysTop + 20));
  ASSERT_TRUE(at(kPedals + 112, kKeysTop + 20));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(press(kKeysBottom));
  std::this_thread::sleep_for(300ms);
  // Record again ends the take with its fade, once more at once.
  ASSERT_TRUE(rig.xdotool({"key", "z"}));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(rig.xdotool({"key", "z"}));
  std::filesystem::path midi;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (midi.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, e);
         it != std::filesystem::recursive_directory_iterator(); it.increment(e))
      if (it->path().extension() == ".mid" && it->path().parent_path().filename() == "recordings") midi = it->path();
  }
  ASSERT_FALSE(midi.empty()) << "no take saved\n" << rig.log();
  std::this_thread::sleep_for(500ms);  // written whole: it is moved into place
  std::istringstream lines(mido_reads(midi));
  std::vector<std::pair<int, int>> notes;
  std::vector<int> sustain;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    int a = 0, b = 0;
    words >> kind >> a;
    if (kind == "on" && (words >> b)) notes.emplace_back(a, b);
    if (kind == "cc64") sustain.push_back(a);
  }
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{60, 4}, {60, 120}})) << mido_reads(midi);
  ASSERT_FALSE(sustain.empty()) << mido_reads(midi);
  EXPECT_EQ(sustain.front(), 0);
  EXPECT_EQ(sustain.back(), 127) << mido_reads(midi);
  EXPECT_TRUE(std::is_sorted(sustain.begin(), sustain.end())) << mido_reads(midi);
}

// What jack_midi_dump -a printed: each message's bytes as text, and what it
// makes of them after.
std::vector<std::string> dumped(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(orvane::test::read_text(file));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string bytes = line.substr(colon + 1);
    bytes.erase(0, bytes.find_first_not_of(' '));
    bytes.erase(bytes.find_last_not_of(" \r") + 1);
    out.push_back(bytes);
  }
  return out;
}

TEST_F(PlayingWindowTest, TheSoftPedalGoesOutOfMidiThruToTheInstrument) {
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up()) << "no JACK server";
  const std::string client = "playing" + std::to_string(::getpid());
  const auto dump = dir_ / "dump.txt";
  orvane::test::Spawned instrument({"jack_midi_dump", "-a", client}, dump.c_str());
  std::this_thread::sleep_for(1s);
  // MIDI out sends a loaded file's notes (the file does not play here).
  const auto drone = drone_file(dir_);
  ASSERT_FALSE(drone.empty());
  WindowRig rig(dir_);
  const auto window = opened(rig, {"--midi-out", client, drone.string()},
                             {std::string("JACK_DEFAULT_SERVER=") + std::getenv("JACK_DEFAULT_SERVER")});
  ASSERT_TRUE(window) << "no X server or no window\n" << rig.log();
  // MIDI out on (the box's click); thru opens its connection a frame later.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "1500", "190"}));
  ASSERT_TRUE(rig.xdotool({"click", "1"}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(kPedals + 50), std::to_string(kKeysTop + 56 + 20)}));
  ASSERT_TRUE(rig.xdotool({"click", "1"}));
  bool came = false;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!came && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    const auto got = dumped(dump);
    came = std::any_of(got.begin(), got.end(), [](const std::string& m) { return m.starts_with("b0 43 7f"); });
  }
  EXPECT_TRUE(came) << orvane::test::read_text(dump) << "\n"
                    << orvane::test::run_child({"/usr/bin/jack_lsp", "-c"}, orvane::test::environment_without({})).out
                    << "\n"
                    << rig.log();
}

TEST_F(PlayingWindowTest, TheKeyTakesSummaryAndABandLevelShowInTheBand) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  // The rig's start keeps OSC off; this one listens.
  const std::uint16_t port = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
  orvane::test::Started program(
      {CANTIVA, "--silent", "--osc-in", std::to_string(port), "--settings", rig.settings().string()}, rig.environment(),
      rig.dir() / "cantiva.log");
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  (void)rig.settled(*window);
  // The take buttons are centred under the keyboard: x0 = 737 - 86.
  const int x0 = 651, row = 992 - 106;
  const auto click = [&](int x, int y) {
    return rig.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) && rig.xdotool({"click", "1"});
  };
  ASSERT_TRUE(click(x0 + 20, row + 5));  // ● Rec
  std::this_thread::sleep_for(300ms);
  for (const int key : {23, 25, 27}) {  // C4, E4, G4
    ASSERT_TRUE(click(9 + key * 28 + 14, kKeysTop + 70));
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(click(x0 + 20, row + 5));  // ■ Stop
  const auto sent = orvane::test::send_typed(port, {"/ov/level", "fi", "-6", "1"});
  EXPECT_EQ(sent.code, 0) << sent.out;
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "500"}));
  const Shot s = rig.settled(*window);
  ASSERT_EQ(s.width, 1600) << rig.log();
  // "3 notes," beside the take buttons (the seconds after it vary), and
  // "Band level from Melvarre: channel 1 -6.0 dB" at the row's right end.
  EXPECT_TRUE(orvane::test::matches_reference(crop(s, x0 + 180, row, 48, 19), "take_three_notes"));
  EXPECT_TRUE(orvane::test::matches_reference(crop(s, 1594 - 270, row, 270, 19), "band_level"));
}

}  // namespace
