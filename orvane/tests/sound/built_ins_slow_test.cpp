// Every built-in preset sings: a phrase around its voice type's target note
// (chords for the choirs), rendered offline. Samples stay finite, true peaks
// under 0 dBTP and loudness (libebur128) within 6 LU of the presets' median.
// numpy (Debian's python3-numpy) then reads the WAVs and checks that the
// chosen voice values sound as their descriptions say.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/wav.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"
#include "voices/engine/voices_engine.hpp"

namespace oc = orvane_core;
namespace fs = std::filesystem;

namespace {

// Worker threads take presets off a shared counter, build an engine for each, render its phrase
// and measure the result into that preset's slot. Once they have joined, the test thread finds the
// median loudness and judges each slot against it. It then writes the renders as WAVs, passes
// their paths to a Python script and compares the figures it prints between pairs of presets. The
// engine, the render, the meter and the WAV headers share this one rate, so pitch, time and
// loudness agree.
constexpr double kRate = 48000.0;

// The middle of each voice type's range, two semitones down, as the level
// medley transposes to: bass, baritone, tenor, alto, mezzo, soprano, mixed,
// women's and men's choir.
constexpr int kTarget[] = {49, 53, 57, 62, 66, 70, 60, 67, 54};

// The voice type is clamped to 0..8 so that it cannot index past kTarget. Type 2 has target 57 and
// sings a line from 52 to 62; type 6 has target 60 and opens on the chord 48, 55, 60, 64.
std::vector<oc::midi::Event> phrase(int voice_type) {
  const int target = kTarget[std::clamp(voice_type, 0, 8)];
  std::vector<oc::midi::Event> events;
  const auto note = [&](double at, double length, int n, int velocity) {
    const auto key = static_cast<std::uint8_t>(n);
    events.push_back({at, 0, oc::EventKind::note_on(key, static_cast<std::uint8_t>(velocity))});
    events.push_back({at + length, 0, oc::EventKind::note_off(key)});
  };
  if (voice_type < 6) {
    // A single line whose median note is the target.
    const int steps[] = {-5, -3, 0, 2, 4, 2, 0, -1, 0, 5, 4, 0};
    const int velocities[] = {64, 70, 78, 84, 92, 86, 76, 70, 74, 96, 88, 72};
    // Notes start 0.45 s apart but last 0.5 s, so neighbours overlap by 0.05 s and the line is
    // sung legato.
    for (std::size_t i = 0; i < std::size(steps); ++i)
      note(0.45 * static_cast<double>(i), 0.5, target + steps[i], velocities[i]);
  } else {
    // Four-part chords around the target.
    const int chords[][4] = {{-12, -5, 0, 4}, {-10, -3, 2, 5}, {-7, -3, 0, 5}, {-12, -5, 0, 4}};
    // Here each chord ends 0.05 s before the next starts, so a key that two chords share is
    // released before it is struck again.
    for (std::size_t c = 0; c < std::size(chords); ++c)
      for (int step : chords[c]) note(1.5 * static_cast<double>(c), 1.45, target + step, 60);
  }
  // Notes were pushed as on, off, on, off, so in the line the second start (0.45) still stands
  // behind the first end (0.5). The stable sort keeps events of equal time in the order they were
  // pushed.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return events;
}

struct Sung {
  std::string name;
  oc::mix::Channels out;
  double lufs = 0, peak_dbtp = 0;
  bool finite = true;
};

void measure(Sung& s) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned>(kRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  std::vector<double> frames;
  frames.reserve(2 * s.out.left.size());
  for (std::size_t i = 0; i < s.out.left.size(); ++i) {
    s.finite = s.finite && std::isfinite(s.out.left[i]) && std::isfinite(s.out.right[i]);
    frames.push_back(s.out.left[i]);
    frames.push_back(s.out.right[i]);
  }
  ebur128_add_frames_double(st, frames.data(), s.out.left.size());
  ebur128_loudness_global(st, &s.lufs);
  double l = 0, r = 0;
  ebur128_true_peak(st, 0, &l);
  ebur128_true_peak(st, 1, &r);
  s.peak_dbtp = 20.0 * std::log10(std::max(l, r));
  ebur128_destroy(&st);
}

// The name goes into a single-quoted shell argument, where an apostrophe would end the quote:
// "Women's Choir Aah" becomes "Women_s_Choir_Aah.wav". The same name later looks up the script's
// figures.
std::string file_name(std::string_view preset) {
  std::string out;
  for (char c : preset) out += (c == ' ' || c == '\'') ? '_' : c;
  return out + ".wav";
}

}  // namespace

TEST(BuiltInsSung, EachPresetSingsItsPhraseAtALevelWithTheOthers) {
  const auto presets = orvane::sound::built_ins();
  // Sized before the threads start, so the vector never reallocates and each worker writes to
  // elements of its own without a lock.
  std::vector<Sung> sung(presets.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  // hardware_concurrency may return 0 when the count is unknown; that still gives one worker, and
  // 16 cores give 8.
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < presets.size();) {
        const auto read = orvane::sound::preset_layers(presets[i].file, presets[i].name, "default");
        // A failed ASSERT returns from this worker's lambda, not from the test; the slot then
        // stays empty and fails the length check below.
        ASSERT_TRUE(read) << read.error();
        const oc::Params& p = read->layers.front().params;
        oc::voices::VoicesEngine engine(p, kRate, oc::QualityLevel::Regular, 1);
        const auto events = phrase(static_cast<int>(std::lround(p.get("voice_type"))));
        sung[i].name = presets[i].name;
        sung[i].out = oc::mix::render_offline_watched(engine, events, kRate, 2.0, nullptr, [](double) { return true; });
        measure(sung[i]);
      }
    });
  // Destroying the jthreads joins them, so every slot is finished before it is read.
  workers.clear();

  std::vector<double> levels;
  for (const auto& s : sung) levels.push_back(s.lufs);
  // For 34 presets this is the 18th lowest level, with no averaging of the middle two. levels is a
  // copy, so sung keeps the preset order.
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  const double median = levels[levels.size() / 2];
  std::printf("%-20s %8s %8s\n", "preset", "LUFS", "dBTP");
  for (const auto& s : sung) {
    std::printf("%-20s %8.1f %8.1f\n", s.name.c_str(), s.lufs, s.peak_dbtp);
    EXPECT_TRUE(s.finite) << s.name;
    // The phrases last 5.45 s or 5.95 s, so a render of 4 s or less was cut short.
    EXPECT_GT(s.out.left.size(), static_cast<std::size_t>(4 * kRate)) << s.name;
    EXPECT_LT(s.peak_dbtp, 0.0) << s.name;
    EXPECT_NEAR(s.lufs, median, 6.0) << s.name;
  }

  const fs::path dir = fs::temp_directory_path() / ("cantiva-built-ins-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Debian's interpreter, where python3-numpy installs; the script lies
  // beside this file.
  std::string command =
      "/usr/bin/python3 '" + (fs::path(ORVANE_TEST_DATA).parent_path() / "sound" / "spectra.py").string() + "'";
  for (const auto& s : sung) {
    const fs::path path = dir / file_name(s.name);
    auto w = orvane::files::wav::Writer::create(path, 2, static_cast<std::uint32_t>(kRate), 16,
                                                orvane::files::wav::SampleFormat::Int);
    ASSERT_TRUE(w) << w.error();
    for (std::size_t i = 0; i < s.out.left.size(); ++i) {
      w->write(static_cast<float>(s.out.left[i]));
      w->write(static_cast<float>(s.out.right[i]));
    }
    ASSERT_TRUE(w->finish());
    command += " '" + path.string() + "'";
  }
  std::string printed;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) printed.append(buf, n);
  // A non-zero exit status ends the test before remove_all, which leaves the WAVs in place.
  ASSERT_EQ(::pclose(pipe), 0) << "numpy could not read the renders";
  fs::remove_all(dir);
  const auto shares = nlohmann::json::parse(printed);
  const auto of = [&](std::string_view preset, const char* what) {
    // at() throws on a missing file or measure, so a gap in the script's output cannot pass as a
    // zero.
    return shares.at(file_name(preset)).at(what).get<double>();
  };
  std::printf("%-20s %9s %9s %9s\n", "preset", ">4 kHz", "2.5-3.5k", "centroid");
  for (const auto& s : sung)
    std::printf("%-20s %9.4f %9.4f %9.0f\n", s.name.c_str(), of(s.name, "above_4k"), of(s.name, "ring_band"),
                of(s.name, "centroid"));
  // Only this pair differs in voice type, with targets 66 and 70; the other three pairs sing the
  // same notes, so the voice values alone set them apart.
  EXPECT_GT(of("Breathy Ooh", "above_4k"), of("Smooth Soprano", "above_4k"));
  EXPECT_GT(of("Opera Tenor Aah", "ring_band"), of("Smooth Tenor", "ring_band"));
  EXPECT_LT(of("Choir Hum", "centroid"), of("Mixed Choir Aah", "centroid"));
  EXPECT_LT(of("Velvet Crooner", "centroid"), of("Baritone Ballad", "centroid"));
}
