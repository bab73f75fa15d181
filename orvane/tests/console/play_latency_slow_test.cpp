// Key to sound on the real path, as a musician meets it: `play --midi-in`
// through ALSA's `jack` PCM (as `default` for the shared output and as `hw`
// for the exclusive one) into a JACK server of the test's own at 48 kHz in
// 128-frame periods. A JACK client plays a note at a known frame and
// records the player's ports on the same timeline; the onset is the first
// sample over -40 dB after the note, the figure the median of 20 notes. And
// `--duration` as the port counts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "console/run_render.hpp"
#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "jack_probe.hpp"
#include "jack_server.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::JackProbe;
using orvane::test::shell_quote;
using orvane::test::slurp_file;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kPeriod = 128;
constexpr float kOnset = 0.01f;  // -40 dB
constexpr int kNotes = 20;
constexpr std::uint64_t kSpacing = 28800;  // 0.6 s: each note's damped tail is under -40 dB by the next

class PlayLatency : public orvane::test::TempFolderTest {
 protected:
  PlayLatency() : TempFolderTest("play_latency_") {}
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    TempFolderTest::TearDown();
  }

  // The player's output devices as ALSA `jack` PCMs playing into the probe.
  void route_alsa_to(const std::string& probe) {
    const auto conf = dir_ / "jack.conf";
    std::ofstream out(conf);
    for (const char* pcm : {"default", "hw"})
      out << "pcm.!" << pcm << " {\n  type jack\n  playback_ports { 0 " << probe << ":in_1 1 " << probe
          << ":in_2 }\n}\n";
    out.close();
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  }

  struct Measured {
    std::vector<double> onsets_ms;  // per note heard
    std::string banner;
  };

  // `play` with `args`, its MIDI input on a probe's keys; the onsets of
  // kNotes notes.
  Measured measure(const std::vector<std::string>& args) {
    const std::uint64_t frames = 24000 + kNotes * kSpacing + 24000;
    JackProbe probe("latency-probe", frames);
    EXPECT_TRUE(probe.ok());
    route_alsa_to(probe.client_name());
    const auto err = dir_ / "err.txt";
    std::string line = "exec " + shell_quote(CANTIVA_CLI) + " play --midi-in " + probe.client_name() + ":keys";
    for (const auto& a : args) line += " " + shell_quote(a);
    line += " --duration 60 2>" + shell_quote(err.string());
    orvane::test::Spawned player({"sh", "-c", line});
    EXPECT_TRUE(player.started());
    // Fed and listening; then a moment for the start to settle.
    for (int i = 0; i < 1500 && !(probe.fed() && probe.keys_heard()); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(probe.fed() && probe.keys_heard()) << slurp_file(err);
    std::this_thread::sleep_for(300ms);

    std::vector<JackProbe::Note> notes;
    for (int i = 0; i < kNotes; ++i) {
      // Offsets all over the period, so the median is not one lucky phase.
      const std::uint64_t on = 24000 + static_cast<std::uint64_t>(i) * kSpacing + (i * 37) % kPeriod;
      notes.push_back({on, on + 4800, 60, 100});
    }
    probe.start(notes);
    for (int i = 0; i < 1000 && !probe.finished(frames); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(probe.finished(frames));

    Measured m;
    m.banner = slurp_file(err);
    for (const auto& note : notes) {
      // A note counts only where the one before has died away.
      if (probe.peak(note.on - 480, note.on) >= kOnset) continue;
      if (const auto at = probe.onset(note.on, kOnset, 12000))
        m.onsets_ms.push_back(static_cast<double>(*at) * 1000.0 / kRate);
    }
    return m;
  }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? -1.0 : v[v.size() / 2];
}

// The banner's delay in force and the device's share, in ms.
std::pair<double, double> delay_of(const std::string& banner) {
  std::smatch m;
  if (!std::regex_search(banner, m,
                         std::regex(R"(, ([0-9.]+)s in force \(floor [0-9.]+s\) and ([0-9.]+) ms in the device\n)")))
    return {-1.0, -1.0};
  return {1000.0 * std::stod(m[1]), std::stod(m[2])};
}

// The floors hold (20 ms shared, 15 ms exclusive, under 60 ms asked), so at
// --delay 0 a note sounds the floor after it is played, plus what the device
// holds and JACK's own cycle; each case's figure is printed beside the bar a
// player wants (25 ms shared, 10 ms exclusive). What is held to is that the
// player adds its delay in force and nothing of its own: every case's
// onset, less that delay, is the same within a period, so --delay 0.05
// adds exactly what it asks beyond the floor; and what remains is the
// device's buffer and at most three periods (JACK's MIDI cycle, the place in
// the period, the piano's own attack).
TEST_F(PlayLatency, KeyToSoundPerOutputAndDelay) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    double wanted_ms;  // the bar a player wants; 0: none of its own
  };
  const Case cases[] = {
      {"shared --delay 0", {"--delay", "0"}, 25.0},
      {"shared --delay 0.05", {"--delay", "0.05"}, 0.0},
      {"exclusive --delay 0", {"--exclusive", "--delay", "0"}, 10.0},
      {"exclusive --delay 0.05", {"--exclusive", "--delay", "0.05"}, 0.0},
  };
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up());
  std::optional<double> beyond_first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Measured m = measure(c.args);
    ASSERT_GE(m.onsets_ms.size(), static_cast<std::size_t>(kNotes * 3 / 4)) << m.banner;
    const double med = median(m.onsets_ms);
    const auto [lo, hi] = std::ranges::minmax(m.onsets_ms);
    const auto [in_force, device] = delay_of(m.banner);
    ASSERT_GT(in_force, 0.0) << m.banner;
    const double beyond = med - in_force;
    std::printf(
        "key to sound, %s: median %.2f ms of %zu notes (%.2f to %.2f); delay in force %.1f ms, the "
        "device's buffer %.1f ms, the rest %.2f ms",
        c.label, med, m.onsets_ms.size(), lo, hi, in_force, device, beyond - device);
    if (c.wanted_ms > 0.0) std::printf("; wanted %.0f ms: %s", c.wanted_ms, med <= c.wanted_ms ? "met" : "missed");
    std::printf("\n");
    if (!beyond_first) beyond_first = beyond;
    EXPECT_NEAR(beyond, *beyond_first, 1000.0 * kPeriod / kRate);
    EXPECT_LE(beyond - device, 3 * 1000.0 * kPeriod / kRate);
  }
}

// `--duration 2.5` counted from the moment the player's stream reaches the
// port to the moment its sound stops there: a note held from the start
// sounds to the very end.
TEST_F(PlayLatency, TheDurationAskedIsPlayedToAPeriod) {
  using orvane_core::EventKind;
  const std::vector<orvane_core::midi::Event> held = {
      {0.0, 0, EventKind::sustain(127)}, {0.0, 0, EventKind::note_on(48, 110)}, {0.1, 0, EventKind::note_off(48)}};
  std::ofstream(dir_ / "held.mid", std::ios::binary) << orvane_core::midi::to_smf(held);
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up());
  JackProbe probe("duration-probe", 48000 * 8);
  ASSERT_TRUE(probe.ok());
  probe.start({});
  route_alsa_to(probe.client_name());
  const auto r = orvane::test::cantiva({"play", "held.mid", "--duration", "2.5"}, dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto from = probe.fed_since();
  const auto to = probe.last_sound();
  ASSERT_TRUE(from && to) << r.err;
  const double played = static_cast<double>(*to + 1 - *from);
  const auto first = probe.onset(*from, 1e-6f, 48000);
  const auto gaps = probe.silent_runs(*from, *to + 1, 32);
  std::printf("--duration 2.5: %.0f frames at the port (%+.2f ms), first sound %lld after the feed, silent runs:",
              played, (played - 2.5 * kRate) * 1000.0 / kRate, first ? static_cast<long long>(*first) : -1LL);
  for (const auto& [at, n] : gaps)
    std::printf(" %llu+%llu", static_cast<unsigned long long>(at - *from), static_cast<unsigned long long>(n));
  std::printf("\n");
  // A sanitizer build renders slower than real time at first (the ring runs
  // dry and the held note has gaps), and its own wakes come late by its
  // slowness on a busy machine, so the period is judged in the plain build;
  // there it must still stop well before the next once-a-second status tick,
  // where it used to.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_LT(played, 2.75 * kRate) << r.err;
#else
  EXPECT_NEAR(played, 2.5 * kRate, static_cast<double>(kPeriod)) << r.err;
#endif
}

}  // namespace
