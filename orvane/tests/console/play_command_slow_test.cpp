// The `play` command run as users run it, silently (no sound card needed):
// its refusals, the port list, OSC from python3-liblo with the status
// lines and the closing line, and MIDI files mido wrote played out in real
// time until their sound has died or --duration is up.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "osc/udp.hpp"
#include "temp_folder.hpp"

namespace {

// One note from python3-liblo, its socket kept open a fifth of a second so
// the player can see it is this user's (oscsend closes its socket at once).
// Sends /ov/note_on with each argument group ("60,90" or "60") from a
// socket of its own, one after the other, and keeps every socket open until
// the player has surely looked its owner up. One process for them all: a
// Python start per message would, on a loaded machine, take longer than the
// run that hears them.
constexpr const char* kSendAndStay =
    "import liblo,sys,time; to=liblo.Address('127.0.0.1',int(sys.argv[1]),liblo.UDP); kept=[]\n"
    "for group in sys.argv[2:]:\n"
    "  s=liblo.Server(0,liblo.UDP); kept.append(s)\n"
    "  s.send(to,'/ov/note_on',*[int(a) for a in group.split(',')]); time.sleep(0.05)\n"
    "time.sleep(0.2)";

using orvane::test::cantiva;
using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;

class PlayCommand : public orvane::test::TempFolderTest {
 protected:
  PlayCommand() : TempFolderTest("play_cmd_") {}
  Ran play(std::vector<std::string> args) {
    args.insert(args.begin(), "play");
    return cantiva(args, dir_);
  }
  // A file mido writes from the Python statements given (`t` is its track).
  void midi(const std::string& name, const std::string& body) {
    const Ran made = shell("/usr/bin/python3 -c " +
                               shell_quote("import mido\nm = mido.MidiFile(ticks_per_beat=480)\nt = mido.MidiTrack()\n"
                                           "m.tracks.append(t)\n" +
                                           body + "\nm.save('" + name + "')\n"),
                           dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
};

// The status lines of a run's error stream (each begins with a carriage return).
std::vector<std::string> status_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = err.find('\r'); at != std::string::npos; at = err.find('\r', at + 1)) {
    const auto end = err.find_first_of("\r\n", at + 1);
    lines.push_back(err.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return lines;
}

std::string last_line(const std::string& err) {
  auto s = err;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

TEST_F(PlayCommand, RefusalsAndTheListOpenNothing) {
  midi("ok.mid", "t.append(mido.Message('note_on', note=60, velocity=90))");
  orvane::test::shell("printf 'MThd' > bad.mid", dir_);
  auto busy = orvane::osc::UdpSocket::bind_loopback(0);
  ASSERT_TRUE(busy);
  const std::string held = std::to_string(busy->local_port().value());
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // the whole error stream; empty: only its start is checked below
    std::string err_start;
  } cases[] = {
      {{"--silent"}, 2, "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n", ""},
      {{"--silent", "x.mid"}, 2, "", "engine ready in "},
      {{"--silent", "--osc-in", "0", "bad.mid"}, 2, "", "engine ready in "},
      {{"--silent", "--osc-in", held}, 2, "", "engine ready in "},
      {{"--silent", "--osc-in", "65536"}, 2, "", "error: invalid value '65536' for '--osc-in"},
      {{"--silent", "--delay", "soon", "ok.mid"}, 2, "", "error: invalid value 'soon' for '--delay"},
      {{"--silent", "--volume", "nan", "ok.mid"}, 2, "", "error: invalid value 'nan' for '--volume"},
      {{"--silent", "--delay", "inf", "ok.mid"}, 2, "", "error: invalid value 'inf' for '--delay"},
      {{"--list", "--silent", "--osc-in", "5", "x.mid"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    const Ran r = play(c.args);
    const std::string what = c.args.back();
    EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << what;
    }
    if (!c.err_start.empty()) {
      EXPECT_TRUE(r.err.starts_with(c.err_start)) << what << "\n" << r.err;
    }
  }
  EXPECT_EQ(last_line(play({"--silent", "x.mid"}).err),
            "error: cannot read x.mid: No such file or directory (os error 2)");
  // A file that cannot be read ends the run though OSC is listening.
  const Ran bad = play({"--silent", "--osc-in", "0", "bad.mid"});
  EXPECT_NE(bad.err.find("listening for OSC on 127.0.0.1:"), std::string::npos) << bad.err;
  EXPECT_TRUE(last_line(bad.err).starts_with("error: invalid MIDI file: ")) << bad.err;
  EXPECT_EQ(last_line(play({"--silent", "--osc-in", held}).err),
            "error: OSC: port " + held + " is in use by another program");
  // The list alone, on standard output, whatever else was asked.
  const Ran list = play({"--list", "--silent", "--osc-in", "5", "x.mid"});
  EXPECT_EQ(list.err, "");
  ASSERT_TRUE(list.out.starts_with("MIDI inputs:\n")) << list.out;
  std::istringstream ports(list.out.substr(13));
  for (std::string line; std::getline(ports, line);) EXPECT_TRUE(line.starts_with("  ")) << line;
}

TEST_F(PlayCommand, NoSoundCardNoStart) {
  // ALSA told its devices are card 9's, which no machine here has.
  std::ofstream(dir_ / "nocard.conf") << "pcm.!default {\n  type hw\n  card 9\n}\npcm.!hw {\n  type hw\n  card 9\n}\n";
  midi("ok.mid", "t.append(mido.Message('note_on', note=60, velocity=90))");
  for (const char* mode : {"", " --exclusive"}) {
    const Ran r = shell(
        "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:nocard.conf " + shell_quote(CANTIVA_CLI) + " play ok.mid" + mode,
        dir_);
    EXPECT_EQ(r.code, 2) << mode;
    EXPECT_EQ(r.err, "error: no audio output device\n") << mode;
  }
}

TEST_F(PlayCommand, OscNotesWithStatusLinesUntilTheDuration) {
  // Three notes and a note-on of one number (ignored), once the port is
  // known, each from a socket that stays until the player has seen it is
  // this user's.
  const std::string script =
      shell_quote(CANTIVA_CLI) +
      " play --exclusive --silent --osc-in 0 --duration 2.5 2>err.txt & pid=$!\n"
      "for i in $(seq 200); do p=$(sed -n 's/^listening for OSC on 127.0.0.1:\\([0-9]*\\)$/\\1/p' err.txt); "
      "[ -n \"$p\" ] && break; sleep 0.05; done\n"
      "/usr/bin/python3 -c " +
      shell_quote(kSendAndStay) +
      " $p 60,90 64,90 67,90 60\n"
      "wait $pid; echo $?\n";
  { std::ofstream(dir_ / "osc.sh") << script; }
  const Ran r = shell("bash osc.sh", dir_);
  EXPECT_EQ(r.out, "0\n");
  const std::string err = orvane::test::slurp_file(dir_ / "err.txt");
  EXPECT_TRUE(std::regex_search(
      err, std::regex("^engine ready in [0-9]+\\.[0-9]s; output silent output at 48000 Hz; delay 0\\.02s asked, "
                      "0\\.020s in force \\(floor 0\\.020s\\)\n"
                      "listening for OSC on 127\\.0\\.0\\.1:[0-9]+\n")))
      << err;
  const auto lines = status_lines(err);
  // Ended at 2.5 s, not at the tick after it.
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_NE(lines.back().find("OSC messages 3 (ignored 1)   "), std::string::npos) << lines.back();
  // A sanitizer build renders several times slower than real time needs at
  // first, so only an optimised build is held to no underruns.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const char* const underruns = "[0-9]+";
#else
  const char* const underruns = "0";
#endif
  EXPECT_TRUE(std::regex_match(
      last_line(err), std::regex(std::string("done: 2\\.[45]s played, underruns ") + underruns + ", late events 0")))
      << err;
}

TEST_F(PlayCommand, FilesPlayOutUntilQuietOrTheDuration) {
  midi("empty.mid", "pass");
  // A note held by the pedal past its note-off, the pedal's release last.
  midi("pedal.mid",
       "t.append(mido.Message('control_change', control=64, value=127))\n"
       "t.append(mido.Message('note_on', note=60, velocity=100))\n"
       "t.append(mido.Message('note_off', note=60, time=480))\n"
       "t.append(mido.Message('control_change', control=64, value=0, time=960))");
  midi("long.mid",
       "t.append(mido.Message('note_on', note=60, velocity=80))\n"
       "t.append(mido.Message('note_off', note=60, time=480 * 120))");
  const Ran empty = play({"--silent", "empty.mid"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  const auto quiet = status_lines(empty.err).size();
  EXPECT_TRUE(quiet == 3 || quiet == 4) << empty.err;
  const Ran cut = play({"--silent", "--duration", "2.5", "long.mid"});
  EXPECT_EQ(cut.code, 0) << cut.err;
  EXPECT_EQ(status_lines(cut.err).size(), 2u) << cut.err;
  EXPECT_TRUE(std::regex_search(last_line(cut.err), std::regex("^done: 2\\.[45]s"))) << cut.err;
  // The pedal keeps the note sounding until it lifts at 1.5 s; the run
  // then waits for the sound to die and for over 2 s of quiet after.
  const Ran pedal = play({"--silent", "pedal.mid"});
  EXPECT_EQ(pedal.code, 0) << pedal.err;
  const auto lines = status_lines(pedal.err);
  EXPECT_GE(lines.size(), 5u) << pedal.err;
  EXPECT_NE(lines.front().find("voices   1"), std::string::npos) << pedal.err;
}

}  // namespace
