// Single notes of the default piano across the keyboard and the range of
// touch, measured by numpy (piano_touch.py) beside the recorded grand the
// tables come from, played by fluidsynth in the same run: a harder blow is
// brighter on every key, the strike's high band opens with it, the treble's
// knock stays under its fundamental, the prompt sound decays as the
// recording's does, and a released note's file ends in silence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 6.0;
constexpr double kRelease = 4.0;
constexpr int kVelocities[] = {20, 50, 80, 110, 127};

std::vector<int> keys() {
  std::vector<int> out;
  for (int k = 21; k <= 108; k += 3) out.push_back(k);
  return out;
}

struct Measured {
  double centroid = 0.0, high = 0.0, low = 0.0, t60 = 0.0, end = 0.0;
};

using Column = std::map<std::pair<int, int>, Measured>;

const Measured& at(const Column& c, int key, int velocity) { return c.at({key, velocity}); }

// Renders a note struck at frame 0 and released at kRelease, dry, until the
// engine falls idle (at most kSeconds), as raw stereo f32.
void render_note(const fs::path& folder, int key, int velocity) {
  pe::SynthEngine e(params_with({{"reverb_amount", 0.0}}), kRate, oc::QualityLevel::Final, 7);
  const auto k = static_cast<std::uint8_t>(key);
  const std::vector<oc::midi::Event> events{{0.0, 0, oc::EventKind::note_on(k, static_cast<std::uint8_t>(velocity))},
                                            {kRelease, 0, oc::EventKind::note_off(k)}};
  const auto take = oc::mix::render_offline_timed(e, events, kRate, kSeconds - kRelease, nullptr);
  std::vector<float> frames;
  frames.reserve(take.left.size() * 2);
  for (std::size_t i = 0; i < take.left.size(); ++i) {
    frames.push_back(static_cast<float>(take.left[i]));
    frames.push_back(static_cast<float>(take.right[i]));
  }
  EXPECT_GE(take.left.size(), static_cast<std::size_t>(kRelease * kRate)) << "key " << key << " velocity " << velocity;
  std::ofstream out(folder / (std::to_string(key) + "_" + std::to_string(velocity) + ".f32"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
  out.close();
  EXPECT_TRUE(out) << "key " << key << " velocity " << velocity;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

TEST(PianoTouch, NotesBesideTheRecordedGrand) {
  const fs::path folder = fs::path(testing::TempDir()) / ("piano_touch." + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<int> ks = keys();
  std::vector<std::pair<int, int>> jobs;
  for (const int k : ks)
    for (const int v : kVelocities) jobs.emplace_back(k, v);
  {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) render_note(folder, jobs[i].first, jobs[i].second);
      });
  }

  std::string key_list, velocity_list;
  for (const int k : ks) key_list += (key_list.empty() ? "" : ",") + std::to_string(k);
  for (const int v : kVelocities) velocity_list += (velocity_list.empty() ? "" : ",") + std::to_string(v);
  const fs::path script = fs::path(ORVANE_TEST_DATA).parent_path() / "piano" / "note" / "piano_touch.py";
  const fs::path recorded = fs::path(ORVANE_TEST_DATA).parent_path().parent_path() / "data" / "piano_recorded.json";
  // Debian's interpreter, where python3-numpy installs; the tables go to
  // stderr, straight into the test's log.
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' " +
                              std::to_string(static_cast<int>(kRate)) + " " + std::to_string(kSeconds) + " " +
                              key_list + " " + velocity_list + " '" + recorded.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Column ours, grand;
  std::map<int, double> want;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string who;
    int k = 0, v = 0;
    in >> who >> k;
    if (who == "want") {
      in >> want[k];
      continue;
    }
    Measured m;
    in >> v >> m.centroid >> m.high >> m.low >> m.t60 >> m.end;
    (who == "ours" ? ours : grand)[{k, v}] = m;
  }
  ASSERT_EQ(::pclose(pipe), 0) << command;
  fs::remove_all(folder);
  ASSERT_EQ(ours.size(), jobs.size());
  ASSERT_EQ(grand.size(), jobs.size());

  // Brightness rises with every step of touch on every key.
  std::vector<double> ratios, high_rise, top_rise;
  for (const int k : ks) {
    for (std::size_t i = 1; i < std::size(kVelocities); ++i)
      EXPECT_GT(at(ours, k, kVelocities[i]).centroid, at(ours, k, kVelocities[i - 1]).centroid)
          << "key " << k << " velocity " << kVelocities[i];
    const double ratio = at(ours, k, 127).centroid / at(ours, k, 20).centroid;
    ratios.push_back(ratio);
    if (k >= 75) {
      EXPECT_GE(ratio, 1.5) << "key " << k;
    }
    high_rise.push_back(at(ours, k, 127).high - at(ours, k, 20).high);
    top_rise.push_back(at(ours, k, 127).high - at(ours, k, 80).high);
  }
  std::printf("median centroid v127/v20 %.2f, above 5 kHz v20->v127 %+.1f dB, v80->v127 %+.1f dB\n", median(ratios),
              median(high_rise), median(top_rise));
  EXPECT_GE(median(ratios), 2.2);
  EXPECT_GE(median(high_rise), 35.0);
  EXPECT_GE(median(top_rise), 17.0);

  for (const int k : ks)
    for (const int v : kVelocities) {
      const Measured& m = at(ours, k, v);
      // The treble's knock stays well under its fundamental.
      if (k >= 87) {
        EXPECT_LE(m.low, -10.0) << "key " << k << " velocity " << v;
      }
      // The prompt sound decays as the recording's does.
      if (k >= 45 && k <= 84 && v >= 50) {
        ASSERT_TRUE(want.contains(k));
        EXPECT_GE(m.t60, 0.7 * want[k]) << "key " << k << " velocity " << v;
        EXPECT_LE(m.t60, 1.4 * want[k]) << "key " << k << " velocity " << v;
      }
      // A released note ends in silence, not mid-waveform.
      EXPECT_LE(m.end, -60.0) << "key " << k << " velocity " << v;
    }
}
