// The `send` command against a JACK server of its own (dummy driver) with
// jackd2's jack_midi_dump as the instrument, in a tmux terminal for its
// keys: the start line, the messages in order and the end, a start in the
// middle of a held pedal, a start past the end, a key and a SIGTERM while a
// chord sounds (each note and pedal ended, the terminal as it was), and no
// terminal at all under setsid.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/run_render.hpp"
#include "jack_server.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;
using orvane::test::slurp_file;

class SendCommand : public orvane::test::TempFolderTest {
 protected:
  SendCommand() : TempFolderTest("send_cmd_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    jack_ = std::make_unique<orvane::test::JackServer>();
    ASSERT_TRUE(jack_->up());
    dump_ = (dir_ / "dump.txt").string();
    monitor_ = std::make_unique<orvane::test::Spawned>(std::vector<std::string>{"jack_midi_dump"}, dump_.c_str());
    // Its port is there once `send --list` shows it.
    for (int i = 0; i < 100; ++i) {
      if (send_cli({"--list", "x.mid"}).out.find("midi-monitor:input") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    tmux_ = "tmux -L orvane-send-" + std::to_string(::getpid());
  }
  void TearDown() override {
    shell(tmux_ + " kill-server 2>/dev/null", dir_);
    monitor_.reset();
    jack_.reset();
    TempFolderTest::TearDown();
  }

  Ran send_cli(std::vector<std::string> args) {
    args.insert(args.begin(), "send");
    return orvane::test::cantiva(args, dir_);
  }
  void midi(const std::string& name, const std::string& body) {
    const Ran made = shell("/usr/bin/python3 -c " +
                               shell_quote("import mido\nm = mido.MidiFile(ticks_per_beat=480)\nt = mido.MidiTrack()\n"
                                           "m.tracks.append(t)\n" +
                                           body + "\nm.save('" + name + "')\n"),
                           dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // Runs `send` with the arguments in a tmux terminal of its own: its pid,
  // error stream and exit code go to files, and `stty -g` is noted before
  // and after; the code is written last, so a test that sees it can read
  // the settings after. Returns once the start line is out (or `send` has
  // ended).
  void start(const std::string& args) {
    std::ofstream(dir_ / "run.sh") << "cd " << shell_quote(dir_.string()) << "\nstty -g > before.txt\n"
                                   << "sh -c 'echo $$ > pid.txt; exec " << CANTIVA_CLI << " send " << args
                                   << " 2> err.txt'\ncode=$?\nstty -g > after.txt\necho $code > code.txt\nsleep 30\n";
    // A listing made while another test's JACK server starts may miss every
    // client, or show a port it cannot open yet: that run is made again.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::filesystem::remove(dir_ / "code.txt");
      std::filesystem::remove(dir_ / "err.txt");
      // A server just killed may still be going away: try again a while.
      Ran made;
      for (int i = 0; i < 50; ++i) {
        made = shell(tmux_ + " new-session -d -x 160 -y 40 'bash " + (dir_ / "run.sh").string() + "'", dir_);
        if (made.code == 0) break;
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_EQ(made.code, 0) << made.err;
      for (int i = 0; i < 250; ++i) {
        if (slurp_file(dir_ / "err.txt").find("sending ") != std::string::npos) return;
        if (!slurp_file(dir_ / "code.txt").empty()) break;
        std::this_thread::sleep_for(20ms);
      }
      if (slurp_file(dir_ / "err.txt").find("MIDI output") == std::string::npos) return;
      shell(tmux_ + " kill-server", dir_);
      std::this_thread::sleep_for(200ms);
    }
  }

  // The exit code once `send` has ended, waiting up to `most`; -1 if not.
  int ended(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      const auto text = slurp_file(dir_ / "code.txt");
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  // The monitor's lines that are messages ("90 3c 64 note on" and such), as
  // their hex bytes.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    std::istringstream in(slurp_file(dump_));
    for (std::string line; std::getline(in, line);) {
      // jack_midi_dump: "<time>: 90 3c 64 note on" or the bytes first.
      const auto colon = line.find(": ");
      std::string rest = colon == std::string::npos ? line : line.substr(colon + 2);
      // Its hex bytes: three, or two for a program change.
      std::istringstream words(rest);
      std::string bytes;
      for (std::string w; words >> w && w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
                          std::isxdigit(static_cast<unsigned char>(w[1]));)
        bytes += (bytes.empty() ? "" : " ") + w;
      if (bytes.size() >= 5) out.push_back(bytes);
    }
    return out;
  }
  bool wait_for(const std::string& message, std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& m : messages())
        if (m == message) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<orvane::test::JackServer> jack_;
  std::unique_ptr<orvane::test::Spawned> monitor_;
  std::string dump_;
  std::string tmux_;
};

TEST_F(SendCommand, AFileFromItsStartInOrderToItsEnd) {
  midi("s.mid",
       "t.append(mido.Message('note_on', note=60, velocity=100))\n"
       "t.append(mido.Message('note_on', note=64, velocity=90, time=480))\n"
       "t.append(mido.Message('note_off', note=60, time=480))\n"
       "t.append(mido.Message('note_off', note=64, time=960))");
  const auto started = std::chrono::steady_clock::now();
  start("s.mid --port midi-monitor");
  ASSERT_EQ(ended(10s), 0) << slurp_file(dir_ / "err.txt");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // (JACK's client library may add a complaint of its own while another
  // test's server starts.)
  EXPECT_TRUE(slurp_file(dir_ / "err.txt")
                  .ends_with("sending s.mid to midi-monitor:input from 0.0 s (2.0 s long); any key stops\n"))
      << slurp_file(dir_ / "err.txt");
  std::this_thread::sleep_for(200ms);
  const std::vector<std::string> want{"90 3c 64", "90 40 5a", "80 3c 00", "80 40 00"};
  EXPECT_EQ(messages(), want);
  // The song's 2 s and 0.5 s after it, less the 0.2 s lead-in.
  EXPECT_GE(took, 2.3);
  EXPECT_EQ(slurp_file(dir_ / "before.txt"), slurp_file(dir_ / "after.txt"));
}

TEST_F(SendCommand, FromTheMiddleOfAHeldPedalAndPastTheEnd) {
  // Pedal down at 10 s, up at 30 s; a note at 19.8 s (before the follower
  // starts, at about 19.86 s) and one at 20.3 s.
  midi("p.mid",
       "t.append(mido.Message('control_change', control=64, value=100, time=9600))\n"
       "t.append(mido.Message('note_on', note=50, velocity=70, time=9408))\n"
       "t.append(mido.Message('note_on', note=52, velocity=71, time=480))\n"
       "t.append(mido.Message('control_change', control=64, value=0, time=9312))");
  start("p.mid --port midi-monitor --from 20");
  ASSERT_TRUE(wait_for("90 34 47", 5s)) << slurp_file(dump_);
  shell(tmux_ + " send-keys x", dir_);
  ASSERT_EQ(ended(5s), 0);
  const auto got = messages();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "b0 40 64");
  EXPECT_EQ(got[1], "90 34 47");
  for (const auto& m : got) EXPECT_NE(m, "90 32 46");
  shell(tmux_ + " kill-server", dir_);

  // 0.7 s past the last event: the line, and nothing sent.
  midi("s.mid",
       "t.append(mido.Message('note_on', note=60, velocity=100))\n"
       "t.append(mido.Message('note_off', note=60, time=960))");
  std::filesystem::remove(dir_ / "code.txt");
  const auto before = messages().size();
  start("s.mid --port midi-monitor --from 1.7");
  EXPECT_EQ(ended(2s), 0);
  EXPECT_TRUE(slurp_file(dir_ / "err.txt")
                  .ends_with("sending s.mid to midi-monitor:input from 1.7 s (1.0 s long); any key stops\n"))
      << slurp_file(dir_ / "err.txt");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(messages().size(), before);
}

TEST_F(SendCommand, FromTheMiddleTheProgramAndVolumeInForceComeFirst) {
  // Program 9 then 5, volume 90, expression 100 and a bend well before 1:05;
  // a volume of 30 and the note at 1:05.3, after it.
  midi("v.mid",
       "t.append(mido.Message('program_change', program=9, time=480))\n"
       "t.append(mido.Message('control_change', control=7, value=90, time=480))\n"
       "t.append(mido.Message('program_change', program=5, time=480))\n"
       "t.append(mido.Message('control_change', control=11, value=100, time=480))\n"
       "t.append(mido.Message('pitchwheel', pitch=1000, time=480))\n"
       "t.append(mido.Message('control_change', control=7, value=30, time=960 * 65 - 480 * 5 + 96))\n"
       "t.append(mido.Message('note_on', note=60, velocity=100, time=192))\n"
       "t.append(mido.Message('note_off', note=60, time=480))");
  start("v.mid --port midi-monitor --from 1:05");
  ASSERT_TRUE(wait_for("90 3c 64", 5s)) << slurp_file(dump_);
  ASSERT_EQ(ended(5s), 0);
  const auto got = messages();
  const auto at = [&](const std::string& m) { return std::find(got.begin(), got.end(), m) - got.begin(); };
  const auto note = at("90 3c 64");
  for (const char* before : {"c0 05", "b0 07 5a", "b0 0b 64", "e0 68 47"}) EXPECT_LT(at(before), note) << before;
  EXPECT_LT(at("c0 05"), at("b0 07 5a"));  // the program, then its volume
  EXPECT_EQ(at("c0 09"), static_cast<std::ptrdiff_t>(got.size()));
  EXPECT_LT(note, at("b0 07 1e"));
  EXPECT_TRUE(slurp_file(dir_ / "err.txt").find("from 65.0 s") != std::string::npos) << slurp_file(dir_ / "err.txt");
}

TEST_F(SendCommand, ListsThePortsWithoutAFile) {
  const Ran listed = send_cli({"--list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("midi-monitor:input\n"), std::string::npos) << listed.out;
  const Ran none = send_cli({});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("the following required arguments were not provided:\n  <INPUT>"), std::string::npos)
      << none.err;
}

TEST_F(SendCommand, AKeyOrSigtermMidChordEndsEveryNoteAndPedal) {
  midi("c.mid",
       "t.append(mido.Message('control_change', control=64, value=127))\n"
       "[t.append(mido.Message('note_on', note=n, velocity=80)) for n in (60, 64, 67)]\n"
       "t.append(mido.Message('note_off', note=60, time=480 * 20))");
  for (const bool by_signal : {false, true}) {
    std::filesystem::remove(dir_ / "code.txt");
    std::ofstream(dump_, std::ios::trunc).close();
    start("c.mid --port midi-monitor");
    ASSERT_TRUE(wait_for("90 43 50", 5s)) << slurp_file(dump_);
    if (by_signal) {
      const auto pid = slurp_file(dir_ / "pid.txt");
      ASSERT_FALSE(pid.empty());
      shell("kill -TERM " + pid, dir_);
    } else {
      shell(tmux_ + " send-keys Right", dir_);  // an arrow key: three bytes, all taken
    }
    ASSERT_EQ(ended(5s), 0) << by_signal;
    // The dump writes what it heard a little later, more so on a loaded
    // machine: read until the last of the endings is there (5 s at most).
    const std::array<const char*, 4> endings{"80 3c 00", "80 40 00", "80 43 00", "b0 40 00"};
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      got = messages();
      if (std::all_of(endings.begin(), endings.end(),
                      [&](const char* m) { return std::find(got.begin(), got.end(), m) != got.end(); }))
        break;
      std::this_thread::sleep_for(50ms);
    }
    for (const char* off : endings)
      EXPECT_NE(std::find(got.begin(), got.end(), off), got.end()) << off << " " << by_signal;
    EXPECT_EQ(slurp_file(dir_ / "before.txt"), slurp_file(dir_ / "after.txt")) << by_signal;
    shell(tmux_ + " kill-server", dir_);
  }
}

TEST_F(SendCommand, NoTerminal) {
  midi("s.mid",
       "t.append(mido.Message('note_on', note=60, velocity=100))\n"
       "t.append(mido.Message('note_off', note=60, time=4800))");
  Ran r;
  for (int attempt = 0; attempt < 10; ++attempt) {
    r = shell("setsid -w " + shell_quote(CANTIVA_CLI) + " send s.mid --port midi-monitor < /dev/null", dir_);
    if (r.err.find("MIDI output") == std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "error: No such device or address (os error 6)\n") << r.err;
}

}  // namespace
