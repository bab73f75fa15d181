// The compare screen run as users run it: the real console program in a tmux
// terminal of its own (80 x 30 unless a case says otherwise), its sound
// through ALSA's JACK plug-in into a JACK dummy server that paces it as a
// sound card would, keys typed by send-keys and clicks as the terminal's SGR
// mouse reports. The frame is read back with capture-pane, its colours with
// -e, and the terminal's settings with `stty -g` before and after.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/run_render.hpp"
#include "jack_server.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;
using orvane::test::slurp_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Characters (not bytes) of a UTF-8 line.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A JACK client of the test's own, on the server's one timeline: two audio
// inputs the screen's sound is wired to, and a MIDI input its "MIDI out"
// version plays into. Both are kept against the frames since the client's
// first cycle, so what was heard and when a note came compare directly,
// whatever the wall clock did meanwhile.
class HeardProbe {
 public:
  struct NoteOn {
    std::uint64_t frame = 0;
    int key = 0;
  };

  explicit HeardProbe(std::size_t frames) : left_(frames), right_(frames) {
    client_ = jack_client_open("orvane-heard", JackNoStartServer, nullptr);
    if (!client_) return;
    in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midi_ = jack_port_register(client_, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &HeardProbe::process, this);
    ok_ = in_[0] && in_[1] && midi_ && jack_activate(client_) == 0;
  }
  HeardProbe(const HeardProbe&) = delete;
  HeardProbe& operator=(const HeardProbe&) = delete;
  ~HeardProbe() {
    if (!client_) return;
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  bool ok() const { return ok_; }

  std::uint64_t recorded() const { return recorded_.load(std::memory_order_acquire); }
  std::vector<NoteOn> note_ons() const {
    return {notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(count_.load(std::memory_order_acquire))};
  }
  float left(std::uint64_t f) const { return left_[f]; }
  // The piece frame the right side's ramp tells at probe frame f.
  std::int64_t ramp(std::uint64_t f) const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(right_[f]) * 4194304.0));
  }

 private:
  static int process(jack_nframes_t n, void* self) { return static_cast<HeardProbe*>(self)->cycle(n); }
  int cycle(jack_nframes_t n) {
    const auto* l = static_cast<const float*>(jack_port_get_buffer(in_[0], n));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(in_[1], n));
    for (jack_nframes_t i = 0; i < n && at_ + i < left_.size(); ++i) {
      left_[at_ + i] = l[i];
      right_[at_ + i] = r[i];
    }
    void* midi = jack_port_get_buffer(midi_, n);
    std::size_t count = count_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < jack_midi_get_event_count(midi) && count < notes_.size(); ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, midi, i) != 0 || e.size < 3) continue;
      if ((e.buffer[0] & 0xF0) == 0x90 && e.buffer[2] > 0) notes_[count++] = {at_ + e.time, e.buffer[1]};
    }
    count_.store(count, std::memory_order_release);
    at_ += n;
    recorded_.store(std::min<std::uint64_t>(at_, left_.size()), std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  jack_port_t* midi_ = nullptr;
  bool ok_ = false;
  std::uint64_t at_ = 0;  // the process thread's own
  std::atomic<std::uint64_t> recorded_{0};
  std::array<NoteOn, 256> notes_{};
  std::atomic<std::size_t> count_{0};
  std::vector<float> left_, right_;
};

class CompareScreen : public orvane::test::TempFolderTest {
 protected:
  CompareScreen() : TempFolderTest("compare_screen_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    jack_ = std::make_unique<orvane::test::JackServer>();
    ASSERT_TRUE(jack_->up());
    std::ofstream(dir_ / "jack.conf")
        << "pcm.!default {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n";
    // The terminal tmux emulates is the one the program is told it runs on,
    // so keys arrive as that terminal's own (Home as its khome).
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal xterm-256color\n";
    tmux_ = "tmux -L orvane-compare-" + std::to_string(::getpid()) + " -f " + (dir_ / "tmux.conf").string();
  }
  void TearDown() override {
    shell(tmux_ + " kill-server 2>/dev/null", dir_);
    jack_.reset();
    TempFolderTest::TearDown();
  }

  // Stereo f32 WAVs of `seconds` at 48 kHz: the left channel holds the
  // version's own constant, the right a ramp that tells the frame (frame /
  // 2^22), so what was heard says which version and from where.
  void wavs(const std::vector<std::pair<std::string, double>>& files, double seconds) {
    std::string body = "import numpy as np, scipy.io.wavfile as w\nn = int(" + std::to_string(seconds) +
                       " * 48000)\nramp = (np.arange(n) / 2.0**22).astype(np.float32)\n";
    for (const auto& [name, level] : files) {
      fs::create_directories((dir_ / name).parent_path());
      body += "w.write('" + name + "', 48000, np.stack([np.full(n, " + std::to_string(level) +
              ", np.float32), ramp], axis=1))\n";
    }
    const Ran made = shell("/usr/bin/python3 -c " + shell_quote(body), dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }

  // Starts `compare` with the arguments; returns once its title is drawn
  // (or it has ended).
  void start(const std::string& args, int width = 80, int height = 30, const std::string& env = "",
             bool err_to_file = true) {
    std::ofstream(dir_ / "run.sh") << "cd " << shell_quote(dir_.string()) << "\nstty -g > before.txt\n"
                                   << "sh -c 'echo $$ > pid.txt; exec env LANG=C.UTF-8 TERM=xterm-256color "
                                   << "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:jack.conf " << env << " "
                                   << CANTIVA_CLI << " compare " << args << (err_to_file ? " 2> err.txt" : "")
                                   << "'\ncode=$?\nstty -g > after.txt\n"
                                   << "echo $code > code.txt\nsleep 60\n";
    fs::remove(dir_ / "code.txt");
    Ran made;
    for (int i = 0; i < 50; ++i) {
      made = shell(tmux_ + " new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " 'bash " +
                       (dir_ / "run.sh").string() + "'",
                   dir_);
      if (made.code == 0) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(made.code, 0) << made.err;
    for (int i = 0; i < 500; ++i) {
      if (pane().starts_with(" cantiva-cli compare ") || !slurp_file(dir_ / "code.txt").empty()) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string pane(bool styles = false) { return shell(tmux_ + " capture-pane -p" + (styles ? " -e" : ""), dir_).out; }
  std::string row(std::size_t r) {
    const auto all = lines_of(pane());
    return r < all.size() ? all[r] : std::string();
  }
  // The pane's rows until one holds `text` (at most `most`): the last look.
  std::string wait_for(const std::string& text, std::chrono::milliseconds most = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + most;
    std::string seen;
    while (std::chrono::steady_clock::now() < until) {
      seen = pane();
      if (seen.find(text) != std::string::npos) return seen;
      std::this_thread::sleep_for(20ms);
    }
    return seen;
  }
  void keys(const std::string& k) { shell(tmux_ + " send-keys " + k, dir_); }
  // A left click at the 0-based cell, as the terminal reports it.
  void click(int x, int y, bool release = true) {
    const std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
    report("0;" + at + "M");
    if (release) report("0;" + at + "m");
  }
  void drag(int x, int y) { report("32;" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "M"); }
  // One SGR mouse report, typed byte for byte.
  void report(const std::string& body) { shell(tmux_ + " send-keys -l \"$(printf '\\033[<" + body + "')\"", dir_); }
  int ended(std::chrono::milliseconds most = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      const auto text = slurp_file(dir_ / "code.txt");
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // The terminal as it was: the same settings, the alternate screen left.
  void expect_given_back() {
    EXPECT_EQ(slurp_file(dir_ / "before.txt"), slurp_file(dir_ / "after.txt"));
    EXPECT_FALSE(slurp_file(dir_ / "before.txt").empty());
    EXPECT_EQ(shell(tmux_ + " display -p '#{alternate_on}'", dir_).out, "0\n");
  }
  // Seconds of the time line's play head ("  0:03.1 / 0:10.0").
  double shown_time() { return time_of(pane()); }
  static double time_of(const std::string& seen) {
    static const std::regex time(R"(^  (\d+):(\d+\.\d) / )");
    for (const auto& line : lines_of(seen)) {
      std::smatch m;
      if (std::regex_search(line, m, time)) return std::stod(m[1]) * 60 + std::stod(m[2]);
    }
    return -1;
  }

  // The play head's seconds once the time line shows it within [low, high]
  // (and, unless `paused` is left unsaid, paused or not as asked), else the
  // last seen after `most`.
  double time_within(double low, double high, std::optional<bool> paused = std::nullopt,
                     std::chrono::milliseconds most = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + most;
    double t = -1;
    while (std::chrono::steady_clock::now() < until) {
      const std::string seen = pane();
      t = time_of(seen);
      if (t >= low && t <= high && (!paused || (seen.find("   paused") != std::string::npos) == *paused)) return t;
      std::this_thread::sleep_for(10ms);
    }
    return t;
  }

  std::unique_ptr<orvane::test::JackServer> jack_;
  std::string tmux_;
};

constexpr const char* kHelp[] = {
    " 1-9 or ← →   switch version            click / drag the timeline   set the orig",
    " ↑ ↓          another piece             o   origin here      c   clear the origi",
    " Space        pause / resume            Enter   play from the origin again",
    " , .          back / forward 5 s        m   mark this spot (written to compare_m",
};

TEST_F(CompareScreen, FrameOfTwoPiecesAndItsClicks) {
  wavs({{"aria_01_dry.wav", 0.1}, {"aria_02_wet.wav", 0.2}, {"song_01_a.wav", 0.1}, {"song_02_b.wav", 0.3}}, 10);
  start(".");
  auto rows = lines_of(wait_for("0:00"));
  ASSERT_GE(rows.size(), 16u) << pane();
  EXPECT_EQ(rows[0], " cantiva-cli compare   default   loudness matched");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "  ▶ aria");
  EXPECT_EQ(rows[3], "    song");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "  1 01 dry    2 02 wet");
  EXPECT_TRUE(std::regex_match(rows[6], std::regex(R"( \./aria_01_dry\.wav   \([+-]\d+\.\d dB to match\))")))
      << rows[6];
  EXPECT_EQ(rows[7], "");
  EXPECT_EQ(chars(rows[8]), 2u + 76u) << rows[8];
  EXPECT_TRUE(
      std::regex_match(rows[9], std::regex(R"(  0:0\d\.\d / 0:10\.0   no origin: switching keeps the position)")))
      << rows[9];
  EXPECT_EQ(rows[10], "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[11 + i], kHelp[i]);
  // No MIDI file: no "0" line, and nothing below the help.
  for (std::size_t r = 15; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << r;

  // The chosen version black on green and bold, the other white on the
  // panel shade (xterm-256's 237 here); the strip cyan on 235.
  const auto styled = lines_of(pane(true));
  EXPECT_NE(styled[5].find("\x1b[1m\x1b[30m\x1b[42m 1 01 dry "), std::string::npos) << styled[5];
  EXPECT_NE(styled[5].find("\x1b[97m\x1b[48;5;237m 2 02 wet"), std::string::npos) << styled[5];
  EXPECT_NE(styled[8].find("\x1b[36m\x1b[48;5;235m"), std::string::npos) << styled[8];

  // A click on a label chooses it; on a piece's leading space nothing; on
  // its name the piece opens with the version kept.
  click(15, 5);
  EXPECT_NE(wait_for(" ./aria_02_wet.wav").find(" ./aria_02_wet.wav"), std::string::npos);
  click(0, 3);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(row(2), "  ▶ aria");
  click(1, 3);
  EXPECT_NE(wait_for("  ▶ song").find(" ./song_02_b.wav"), std::string::npos) << pane();
  // A click on the strip's first cell: origin and play head at 0; its last
  // cell: the last frame; a drag scrubs both.
  click(2, 8);
  EXPECT_NE(wait_for("origin at 0:00.0: switching jumps back there").find("origin at 0:00.0"), std::string::npos);
  click(77, 8);
  EXPECT_NE(wait_for("origin at 0:10.0:").find("origin at 0:10.0"), std::string::npos) << pane();
  click(2, 8, false);
  drag(40, 8);
  // Cell 38 of 76: 38/75 of the way, 5.07 s.
  EXPECT_NE(wait_for("origin at 0:05.1:").find("origin at 0:05.1"), std::string::npos) << pane();
  report("0;41;9m");
  // Up opens the other piece; the loading line is drawn before it loads.
  keys("Up");
  EXPECT_NE(wait_for("  ▶ aria").find(" ./aria_02_wet.wav"), std::string::npos) << pane();
  keys("q");
  EXPECT_EQ(ended(), 0);
  expect_given_back();
}

TEST_F(CompareScreen, KeysOnOnePiece) {
  // Names that do not split: one piece, "files", labelled by the stems.
  wavs({{"dry.wav", 0.1}, {"wet.wav", 0.2}, {"12.wav", 0.3}}, 20);
  start("dry.wav 12.wav wet.wav --no-match");
  auto rows = lines_of(wait_for("0:"));
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], " cantiva-cli compare   default   levels as in the files");
  // No piece list: the versions on the third line, "12" without a number.
  EXPECT_EQ(rows[2], "  1 dry    2 12    3 wet");
  EXPECT_EQ(rows[3], " dry.wav");
  const auto version = [&] {
    const auto styled = lines_of(pane(true));
    // (capture-pane drops a line's trailing spaces)
    for (const char* v : {" 1 dry ", " 2 12 ", " 3 wet"})
      if (styled[2].find(std::string("\x1b[42m") + v) != std::string::npos) return std::string(v);
    return std::string();
  };
  EXPECT_EQ(version(), " 1 dry ");
  EXPECT_NE(lines_of(pane(true))[2].find("\x1b[97m\x1b[48;5;237m 2 12 "), std::string::npos);
  const struct {
    const char* key;
    const char* chosen;
  } switches[] = {{"Left", " 3 wet"}, {"Right", " 1 dry "}, {"BTab", " 3 wet"}, {"Tab", " 1 dry "},
                  {"7", " 1 dry "},   {"0", " 1 dry "},     {"2", " 2 12 "},    {"Up", " 2 12 "},
                  {"Down", " 2 12 "}, {"PPage", " 2 12 "},  {"M", " 2 12 "}};
  for (const auto& s : switches) {
    // The origin set and cleared after the key shows when the key has been
    // read, also for the keys that change nothing.
    keys(std::string(s.key) + " o");
    wait_for("   origin at ");
    keys("c");
    wait_for("   no origin");
    EXPECT_EQ(version(), s.chosen) << s.key;
    EXPECT_EQ(row(2), "  1 dry    2 12    3 wet") << s.key;
  }
  // Past the times Home and Enter go back to, so that only a restart shows
  // them.
  time_within(1.5, 20.0);
  // Space pauses (in yellow) and the time stands.
  keys("Space");
  wait_for("   paused");
  const auto styled = pane(true);
  EXPECT_TRUE(std::regex_search(styled, std::regex("\x1b\\[33m(\x1b\\[49m)?   paused"))) << styled;
  const double paused_at = shown_time();
  std::this_thread::sleep_for(400ms);
  EXPECT_NEAR(shown_time(), paused_at, 0.05);
  // Home restarts without resuming: the jump waits for the first block that
  // plays.
  keys("Home");
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(pane().find("   paused"), std::string::npos);
  EXPECT_NEAR(shown_time(), paused_at, 0.05);
  keys("Space");
  double t = time_within(0.1, 0.7, false);  // tenths, inside (0.05, 0.8)
  EXPECT_EQ(pane().find("   paused"), std::string::npos);
  EXPECT_GT(t, 0.05);
  EXPECT_LT(t, 0.8);
  // "." and "," by 5 s from the heard frame (two in one read both start from
  // it), "," clamped at 0 and "." at the last frame, where the gap after the
  // pass reads as the piece's length. Each row starts from a play head at
  // `from` or later, outside its times, and the play head running on could
  // not reach them in the wait.
  const struct {
    const char* keys;
    double low, high, from;
  } jumps[] = {{".", 5.2, 6.2, 0.0},   {",", 0.4, 1.6, 0.0},   {", ,", 0.0, 0.6, 0.8}, {". .", 5.2, 6.2, 0.0},
               {".", 10.4, 11.4, 0.0}, {".", 15.6, 16.6, 0.0}, {".", 20.0, 20.0, 0.0}};
  for (const auto& j : jumps) {
    if (j.from > 0) time_within(j.from, 20.0);
    keys(j.keys);
    t = time_within(j.low, j.high, false, 2500ms);
    EXPECT_GE(t, j.low) << j.keys;
    EXPECT_LE(t, j.high) << j.keys;
  }
  // Enter with no origin restarts at 0 and resumes a paused player: paused
  // where the next pass has run past the times it restarts to.
  t = time_within(1.5, 19.0, false);
  EXPECT_GE(t, 1.5);
  keys("Space");
  wait_for("   paused");
  keys("Enter");
  t = time_within(0.3, 1.1, false);  // tenths, inside (0.2, 1.2)
  EXPECT_EQ(pane().find("   paused"), std::string::npos);
  EXPECT_GT(t, 0.2);
  EXPECT_LT(t, 1.2);
  // o puts the origin at the heard frame; Ctrl+C clears it and the screen stays.
  keys("o");
  const std::string with_origin = wait_for("   origin at ");
  EXPECT_NE(with_origin.find("   origin at 0:0"), std::string::npos) << with_origin;
  keys("C-c");
  wait_for("no origin: switching keeps the position");
  EXPECT_NE(pane().find("no origin"), std::string::npos);
  // r with an origin set goes back to it, from a second past it.
  keys(".");
  time_within(5.2, 6.8, false);
  keys("o");
  const std::string at_origin = wait_for("   origin at ");
  std::smatch o;
  ASSERT_TRUE(std::regex_search(at_origin, o, std::regex("origin at 0:0([5-7]\\.\\d)"))) << at_origin;
  const double origin = std::stod(o[1]);
  time_within(origin + 1.0, 20.0);
  keys("r");
  t = time_within(origin - 0.2, origin + 0.6, false);
  EXPECT_GE(t, origin - 0.2);
  EXPECT_LE(t, origin + 0.6);
  // Two marks give two lines, the second at the origin's time.
  keys("m");
  const std::string marked = wait_for(" marked: files  at ");
  EXPECT_NE(marked.find(" marked: files  at "), std::string::npos) << marked;
  EXPECT_NE(pane(true).find("\x1b[32m marked: files  at "), std::string::npos);
  keys("c m");
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (lines_of(slurp_file(dir_ / "compare_marks.txt")).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const auto marks = lines_of(slurp_file(dir_ / "compare_marks.txt"));
  ASSERT_EQ(marks.size(), 2u) << slurp_file(dir_ / "compare_marks.txt");
  EXPECT_TRUE(std::regex_match(marks[0], std::regex(R"(files  at 0:0[5-7]\.\d  \(heard: 12\))"))) << marks[0];
  EXPECT_TRUE(std::regex_match(marks[1], std::regex(R"(files  at 0:\d\d\.\d  \(heard: 12\))"))) << marks[1];
  EXPECT_EQ(ended(100ms), -1);  // Ctrl+C did not end it
  keys("Escape");
  EXPECT_EQ(ended(), 0);
  expect_given_back();
}

TEST_F(CompareScreen, StripWidthsAndTheOriginOption) {
  wavs({{"a_1_x.wav", 0.1}, {"a_2_y.wav", 0.2}}, 60);
  const struct {
    int width;
    std::size_t strip;  // characters seen on the strip's row
  } widths[] = {{20, 20}, {300, 242}};
  for (const auto& w : widths) {
    start("a_1_x.wav a_2_y.wav --origin 1:04.2", w.width, 30);
    wait_for("0:");
    // The versions on row 2, the strip on row 5: cut at the right edge.
    const std::string strip = row(5);
    EXPECT_EQ(chars(strip), w.strip) << w.width << ": " << strip;
    if (w.width == 300) {
      // The origin on the last frame, in black on yellow on the last cell.
      EXPECT_NE(pane().find("origin at 1:00.0: switching jumps back there"), std::string::npos) << pane();
      const std::string styled = lines_of(pane(true))[5];
      EXPECT_NE(styled.find("\x1b[30m\x1b[43m"), std::string::npos);
    }
    keys("q");
    EXPECT_EQ(ended(), 0);
    expect_given_back();
    shell(tmux_ + " kill-server", dir_);
  }
  start("a_1_x.wav a_2_y.wav --origin abc");
  EXPECT_EQ(ended(), 2);
  EXPECT_EQ(slurp_file(dir_ / "err.txt"), "loading ...\nerror: --origin: cannot read 'abc' as a time\n");
  expect_given_back();
}

TEST_F(CompareScreen, TerminalGivenBackAfterSignalsAndPanics) {
  wavs({{"a_1_x.wav", 0.1}, {"a_2_y.wav", 0.2}}, 5);
  for (const char* signal : {"TERM", "HUP"}) {
    start("a_1_x.wav a_2_y.wav");
    wait_for("0:");
    EXPECT_EQ(shell(tmux_ + " display -p '#{alternate_on}'", dir_).out, "1\n");
    shell("kill -" + std::string(signal) + " $(cat pid.txt)", dir_);
    EXPECT_EQ(ended(), 0) << signal;
    expect_given_back();
    shell(tmux_ + " kill-server", dir_);
  }
  // A panic on the render thread: the terminal first, then the message where
  // the user sees it.
  start("a_1_x.wav a_2_y.wav", 80, 30, "ORVANE_TEST_COMPARE_PANIC=1", false);
  EXPECT_NE(ended(), 0);
  expect_given_back();
  EXPECT_NE(pane().find("internal error: the compare test hook's panic"), std::string::npos) << pane();
}

// The "MIDI out" version in step with what is heard: the audio version's
// ramp, recorded by a JACK client of the test's own, ties the probe's
// frames to the piece's; after the switch to the MIDI version (no origin,
// so the loop runs on unbroken) each note-on must arrive at the probe frame
// its song time is heard at, within 5 ms (240 frames).
TEST_F(CompareScreen, MidiNotesArriveWhenTheirTimeIsHeard) {
  wavs({{"aria_01_dry.wav", 0.1}, {"aria_02_wet.wav", 0.2}}, 10);
  // A strike every 0.5 s from 0.25 s, 0.2 s long, each of its own key.
  const Ran made = shell(
      "/usr/bin/python3 -c " + shell_quote("import mido\nm = mido.MidiFile(ticks_per_beat=480)\nt = mido.MidiTrack()\n"
                                           "m.tracks.append(t)\n"
                                           "for j in range(20):\n"
                                           "  t.append(mido.Message('note_on', note=40 + j, velocity=100, "
                                           "time=240 if j == 0 else 288))\n"
                                           "  t.append(mido.Message('note_off', note=40 + j, time=192))\n"
                                           "m.save('aria.mid')\n"),
      dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  HeardProbe probe(48000 * 60);
  ASSERT_TRUE(probe.ok());
  std::ofstream(dir_ / "jack.conf")
      << "pcm.!default {\n  type jack\n  playback_ports { 0 orvane-heard:in_1 1 orvane-heard:in_2 }\n}\n";
  // The last plain stretch of the audio version heard so far, a second at
  // least: its constant on the left, its ramp one frame a frame; it ties the
  // probe's frames to the piece's (probe frame - piece frame).
  const auto reference = [&]() -> std::optional<std::int64_t> {
    std::optional<std::int64_t> offset;
    std::uint64_t run = 0;
    for (std::uint64_t f = 1, n = probe.recorded(); f < n; ++f) {
      const bool plain = std::fabs(probe.left(f) - 0.1f) < 1e-6f && probe.ramp(f) == probe.ramp(f - 1) + 1;
      run = plain ? run + 1 : 0;
      if (run > 48000) offset = static_cast<std::int64_t>(f) - probe.ramp(f);
    }
    return offset;
  };
  start(". --no-match --midi-out orvane-heard");
  ASSERT_NE(wait_for("3 MIDI out").find("3 MIDI out"), std::string::npos) << pane();
  // Switched once a second has been heard whole (an underrun on a busy
  // machine breaks a stretch), early enough in the pass for notes to follow.
  for (int i = 0; i < 200 && !reference(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(reference().has_value()) << "no second of the audio version was heard";
  ASSERT_LT(shown_time(), 7.0);
  keys("0");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (probe.note_ons().size() < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  keys("q");
  ASSERT_EQ(ended(), 0);

  const std::optional<std::int64_t> offset = reference();
  ASSERT_TRUE(offset.has_value());
  // The notes of the pass the switch was made in (the next pass starts its
  // piece frames again).
  std::vector<HeardProbe::NoteOn> notes;
  for (const auto& note : probe.note_ons())
    if (static_cast<std::int64_t>(note.frame) < *offset + 10 * 48000) notes.push_back(note);
  ASSERT_GE(notes.size(), 3u);
  std::string offsets;
  for (const auto& note : notes) {
    const double song = 0.25 + 0.5 * (note.key - 40);
    const double heard = static_cast<double>(*offset) + song * 48000.0;
    offsets += fmt::format(" {:+.2f}", (static_cast<double>(note.frame) - heard) / 48.0);
    EXPECT_NEAR(static_cast<double>(note.frame), heard, 240.0)
        << "key " << note.key << " at " << song << " s came " << (static_cast<double>(note.frame) - heard) / 48.0
        << " ms off its sound";
  }
  std::printf("note-ons against their sound, ms:%s\n", offsets.c_str());
}

// What was heard, from the output tap: the stretches where one version
// plays plainly (its left constant, its right ramp running on frame by
// frame), as "level first_frame_in_tap ramp_frame_at_start length".
std::vector<std::array<double, 4>> stretches(const fs::path& dir, std::string& err) {
  const Ran r = shell("/usr/bin/python3 -c " +
                          shell_quote("import numpy as np\nraw = open('tap.wav', 'rb').read()\n"
                                      "i = raw.index(b'data'); n = int.from_bytes(raw[i + 4:i + 8], 'little')\n"
                                      "x = np.frombuffer(raw[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)\n"
                                      "k = np.round(x[:, 1].astype(np.float64) * 2.0**22)\n"
                                      "lv = np.round(x[:, 0].astype(np.float64), 6)\n"
                                      "plain = (lv > 0) & (np.abs(x[:, 0] - lv) < 1e-6)\n"
                                      "start = None\n"
                                      "for j in range(1, len(x) + 1):\n"
                                      "  run = j < len(x) and plain[j] and plain[j - 1] and lv[j] == lv[j - 1] "
                                      "and k[j] == k[j - 1] + 1\n"
                                      "  if run and start is None: start = j - 1\n"
                                      "  if not run and start is not None:\n"
                                      "    if j - start > 2400: print(lv[start], start, int(k[start]), j - start)\n"
                                      "    start = None\n"),
                      dir);
  err = r.err + r.out;
  std::vector<std::array<double, 4>> out;
  std::istringstream in(r.out);
  for (std::array<double, 4> s; in >> s[0] >> s[1] >> s[2] >> s[3];) out.push_back(s);
  return out;
}

TEST_F(CompareScreen, HeardSwitchesAtTheSpotOrFromTheOrigin) {
  wavs({{"a_1_x.wav", 0.1}, {"a_2_y.wav", 0.2}}, 20);
  start("a_1_x.wav a_2_y.wav --no-match", 80, 30, "ORVANE_TAP_WAV=tap.wav");
  wait_for("0:");
  // Without an origin the other version goes on from the frame reached.
  while (shown_time() < 3.0) std::this_thread::sleep_for(10ms);
  keys("Right");
  std::this_thread::sleep_for(1000ms);
  // With one, it starts again there.
  keys("o");
  std::this_thread::sleep_for(1000ms);
  keys("Left");
  std::this_thread::sleep_for(1000ms);
  // Space: silence within the delay and a block.
  keys("Space");
  std::this_thread::sleep_for(500ms);
  keys("q");
  ASSERT_EQ(ended(), 0);
  std::string why;
  const auto s = stretches(dir_, why);
  ASSERT_EQ(s.size(), 4u) << why;
  EXPECT_EQ(s[0][0], 0.1);
  EXPECT_EQ(s[1][0], 0.2);
  EXPECT_EQ(s[2][0], 0.2);
  EXPECT_EQ(s[3][0], 0.1);
  // The switch at about 3 s: after the 480-frame fade the ramp runs on as
  // if nothing had changed.
  const double end0 = s[0][1] + s[0][3];
  EXPECT_GT(s[0][2] + s[0][3], 3.0 * 48000 - 4800);
  EXPECT_LE(s[1][1] - end0, 481);
  EXPECT_EQ(s[1][2] - s[1][1], s[0][2] - s[0][1]);
  // o jumps to the heard frame (a fade within the version); Left then starts
  // the other version at that origin: the same ramp frame after each fade.
  EXPECT_EQ(s[3][2], s[2][2]);
  EXPECT_LE(s[3][1] - (s[2][1] + s[2][3]), 481);
  // Silence after the pause: zeros from within 0.1 s and a block of the key.
  const Ran zeros = shell(
      "/usr/bin/python3 -c " + shell_quote("import numpy as np\nraw = open('tap.wav', 'rb').read()\n"
                                           "i = raw.index(b'data'); n = int.from_bytes(raw[i + 4:i + 8], 'little')\n"
                                           "x = np.frombuffer(raw[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)\n"
                                           "nz = np.nonzero(np.abs(x).max(axis=1) > 0)[0]\nprint(nz[-1], len(x))\n"),
      dir_);
  std::istringstream z(zeros.out);
  double last_sound = 0, frames = 0;
  z >> last_sound >> frames;
  // The last stretch ended with the pause; what follows is a fade at most.
  EXPECT_LE(last_sound - (s[3][1] + s[3][3]), 481);
  EXPECT_GT(frames - last_sound, 0.4 * 48000);
}

// With matching on, versions of unlike spectra (pink noise; a 200 Hz tone,
// which A-weighting takes 11 dB off) are heard at the same A-weighted
// level, measured on the tap by numpy: the A-curve's magnitude on every
// bin of each channel's transform.
TEST_F(CompareScreen, MatchedVersionsHeardAtOneLevel) {
  for (const auto& [name, synth] :
       {std::pair{"p_1_noise.wav", "pinknoise vol 0.05"}, {"p_2_tone.wav", "sine 200 vol 0.5"}}) {
    const Ran made = shell(std::string("sox -D -n -r 48000 -c 2 -b 16 ") + name + " synth 8 " + synth, dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  start("p_1_noise.wav p_2_tone.wav", 80, 30, "ORVANE_TAP_WAV=tap.wav");
  wait_for("0:");
  while (shown_time() < 3.0) std::this_thread::sleep_for(10ms);
  keys("Right");
  std::this_thread::sleep_for(3000ms);
  keys("q");
  ASSERT_EQ(ended(), 0);
  // From the tap's first sound: the noise over 0.5 .. 2 s, the tone over
  // 4 .. 5.5 s, well after the switch at about 3 s.
  const Ran r = shell(
      "/usr/bin/python3 -c " +
          shell_quote("import numpy as np\nraw = open('tap.wav', 'rb').read()\n"
                      "i = raw.index(b'data'); n = int.from_bytes(raw[i + 4:i + 8], 'little')\n"
                      "x = np.frombuffer(raw[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2).astype(np.float64)\n"
                      "fs = 48000.0\non = np.nonzero(np.abs(x[:, 0]) > 0)[0][0]\n"
                      "def ra(f):\n  f2 = f * f\n"
                      "  return 12194.0**2 * f2**2 / ((f2 + 20.6**2) * np.sqrt((f2 + 107.7**2) * (f2 + 737.9**2)) "
                      "* (f2 + 12194.0**2))\n"
                      "def level(a, b):\n  y = x[on + int(a * fs):on + int(b * fs)]\n"
                      "  f = np.fft.rfftfreq(len(y), 1 / fs)\n  w = ra(f)**2\n"
                      "  return 10 * np.log10(sum(np.sum(np.abs(np.fft.rfft(y[:, c]))**2 * w) for c in (0, 1)))\n"
                      "print(level(0.5, 2.0), level(4.0, 5.5))\n"),
      dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  double noise = 0, tone = 0;
  ASSERT_TRUE(in >> noise >> tone) << r.out;
  EXPECT_NEAR(noise, tone, 0.1) << "noise " << noise << " dB, tone " << tone << " dB (A-weighted)";
}

// The MIDI-out version against jackd2's jack_midi_dump as the instrument.
class CompareMidiOut : public CompareScreen {
 protected:
  void SetUp() override {
    CompareScreen::SetUp();
    dump_ = dir_ / "dump.txt";
    monitor_ = std::make_unique<orvane::test::Spawned>(std::vector<std::string>{"jack_midi_dump"}, dump_.c_str());
    for (int i = 0; i < 100; ++i) {
      if (orvane::test::cantiva({"send", "--list", "x.mid"}, dir_).out.find("midi-monitor:input") != std::string::npos)
        break;
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    shell(tmux_ + " kill-server 2>/dev/null", dir_);
    monitor_.reset();
    CompareScreen::TearDown();
  }
  // The monitor's messages as their hex bytes ("90 3c 64"), in order.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& line : lines_of(slurp_file(dump_))) {
      const auto colon = line.find(": ");
      std::istringstream words(colon == std::string::npos ? line : line.substr(colon + 2));
      std::string bytes;
      for (std::string w; words >> w && w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
                          std::isxdigit(static_cast<unsigned char>(w[1]));)
        bytes += (bytes.empty() ? "" : " ") + w;
      if (bytes.size() >= 5) out.push_back(bytes);
    }
    return out;
  }
  std::size_t count(const std::string& message) {
    const auto all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
  bool arrives(const std::string& message, std::size_t times, std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      if (count(message) >= times) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  fs::path dump_;
  std::unique_ptr<orvane::test::Spawned> monitor_;
};

TEST_F(CompareMidiOut, TheMidiVersionFollowsTheLoop) {
  wavs({{"aria_01_dry.wav", 0.1}, {"aria_02_wet.wav", 0.2}}, 10);
  // Note 60 from 0.5 s to 4.5 s, note 62 from 6 s to 7 s.
  const Ran made = shell(
      "/usr/bin/python3 -c " + shell_quote("import mido\nm = mido.MidiFile(ticks_per_beat=480)\nt = mido.MidiTrack()\n"
                                           "m.tracks.append(t)\n"
                                           "t.append(mido.Message('note_on', note=60, velocity=100, time=480))\n"
                                           "t.append(mido.Message('note_off', note=60, time=3840))\n"
                                           "t.append(mido.Message('note_on', note=62, velocity=90, time=1440))\n"
                                           "t.append(mido.Message('note_off', note=62, time=960))\n"
                                           "m.save('aria.mid')\n"),
      dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  start(". --midi-out midi-monitor", 200, 30);  // wide enough for the whole "0" line
  auto rows = lines_of(wait_for("0:"));
  ASSERT_GE(rows.size(), 16u);
  EXPECT_EQ(rows[2], "  1 01 dry    2 02 wet    3 MIDI out");
  EXPECT_EQ(
      rows[12],
      " 0            MIDI out: the piece's MIDI goes to the MIDI port from the same spot (held notes start at their "
      "next strike)");
  // Chosen and played from the start: the note sounds once the follower has
  // locked on, and Space ends it at once.
  keys("0 Home");
  const std::string detail = wait_for(" sent to ");
  EXPECT_NE(detail.find(" ./aria.mid sent to midi-monitor"), std::string::npos) << detail;
  ASSERT_TRUE(arrives("90 3c 64", 1, 3000ms)) << slurp_file(dump_);
  keys("Space");
  const auto paused = std::chrono::steady_clock::now();
  EXPECT_TRUE(arrives("80 3c 00", 1, 200ms)) << slurp_file(dump_);
  EXPECT_LT(std::chrono::steady_clock::now() - paused, 200ms);
  // Resuming does not strike the held note again; the next strike sounds.
  keys("Space");
  EXPECT_TRUE(arrives("90 3e 5a", 1, 7000ms)) << slurp_file(dump_);
  EXPECT_EQ(count("90 3c 64"), 1u) << slurp_file(dump_);
  // Another version silences the port.
  keys("1");
  EXPECT_TRUE(arrives("80 3e 00", 1, 200ms)) << slurp_file(dump_);
  keys("q");
  EXPECT_EQ(ended(), 0);
  expect_given_back();
}

TEST_F(CompareMidiOut, MissingPortOrUnreadableFile) {
  wavs({{"aria_01_dry.wav", 0.1}, {"aria_02_wet.wav", 0.2}}, 3);
  std::ofstream(dir_ / "aria.mid") << "not a MIDI file\n";
  // No such port: no MIDI version, and the ports listed in red.
  start(". --midi-out nothere");
  std::string seen = wait_for(" no MIDI out: ");
  EXPECT_NE(seen.find("  1 01 dry    2 02 wet\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" no MIDI out: there is no MIDI output port matching 'nothere' ("), std::string::npos) << seen;
  EXPECT_NE(seen.find("(midi-monitor:inpu"), std::string::npos) << seen;  // cut at the edge
  EXPECT_NE(pane(true).find("\x1b[31m no MIDI out: "), std::string::npos);
  keys("q");
  EXPECT_EQ(ended(), 0);
  shell(tmux_ + " kill-server", dir_);
  // --no-midi: neither the version nor a status.
  start(". --midi-out nothere --no-midi");
  seen = wait_for("0:");
  EXPECT_EQ(seen.find("MIDI out"), std::string::npos) << seen;
  keys("q");
  EXPECT_EQ(ended(), 0);
  shell(tmux_ + " kill-server", dir_);
  // The port is there but the file does not read: the version is offered,
  // says why on the status line, and plays silence.
  start(". --midi-out midi-monitor");
  seen = wait_for(" no MIDI out: ");
  EXPECT_NE(seen.find("  1 01 dry    2 02 wet    3 MIDI out"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" no MIDI out: "), std::string::npos) << seen;
  keys("0");
  seen = wait_for("(not connected)");
  EXPECT_NE(seen.find(" ./aria.mid sent to (not connected): "), std::string::npos) << seen;
  keys("q");
  EXPECT_EQ(ended(), 0);
  expect_given_back();
}

}  // namespace
