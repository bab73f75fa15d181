#include "compare/load.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <utility>

#include "base/convert.hpp"
#include "clips/a_weighted.hpp"
#include "files/audio.hpp"

namespace orvane::compare {
namespace {

using clips::Clip;

class Stopwatch {
 public:
  explicit Stopwatch(LoadTimes* times) : on_(times != nullptr) {}
  // Seconds since the last lap (or the start), into `into` when timing.
  void lap(double LoadTimes::*into, LoadTimes* times) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    times->*into += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

double squares(std::span<const float> x) {
  double s = 0.0;
  for (const float v : x) s += static_cast<double>(v) * static_cast<double>(v);
  return s;
}

// The clip's RMS over both channels, never below 1e-12.
double rms_of(const Clip& c) {
  const double frames = static_cast<double>(std::max<std::size_t>(c.left.size(), 1));
  return std::max(std::sqrt((squares(c.left) + squares(c.right)) / (2.0 * frames)), 1e-12);
}

float peak_of(const Clip& c) {
  float peak = 0.0f;
  for (const auto* side : {&c.left, &c.right})
    for (const float v : *side)
      if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
  return peak;
}

// Column c of `frames` covers frames s .. e-1, at least one frame. (Frames
// held in memory are far below 2^54, so the products stay in range.)
std::pair<std::size_t, std::size_t> column(std::size_t c, std::size_t frames) {
  const std::size_t s = c * frames / kOverviewColumns;
  const std::size_t e0 = (c + 1) * frames / kOverviewColumns;
  return {s, std::min(std::max(e0, s + 1), frames)};
}

// The overview of clips taken together over their first `frames` frames.
Overview overview_of(std::span<const Clip* const> clips, std::size_t frames) {
  Overview o{};
  for (std::size_t c = 0; c < kOverviewColumns; ++c) {
    const auto [s, e] = column(c, frames);
    double sum = 0.0;
    for (const Clip* clip : clips)
      for (std::size_t f = s; f < e; ++f) {
        const double l = clip->left[f], r = clip->right[f];
        sum += l * l + r * r;
      }
    const double count = 2.0 * static_cast<double>(clips.size()) * static_cast<double>(e - s);
    o[c] = static_cast<float>(std::sqrt(sum / count));
  }
  return o;
}

}  // namespace

std::expected<Loaded, std::string> load(const Set& set, double rate, bool match, LoadTimes* times) {
  Stopwatch watch(times);
  // 1. Decode every version but the "MIDI out" one.
  const auto frame_rate = orvane_core::saturating_cast<std::uint32_t>(rate);
  std::vector<Clip> clips;
  for (const auto& v : set.versions) {
    if (set.midi && v.path == *set.midi) continue;
    auto decoded = files::audio::load_audio(v.path, frame_rate);
    if (!decoded) return std::unexpected(decoded.error());
    clips.push_back({std::move(decoded->first), std::move(decoded->second)});
  }
  watch.lap(&LoadTimes::decode, times);

  // 2. The loop's length: the shortest version.
  std::size_t length = clips.empty() ? 0 : clips[0].left.size();
  for (const auto& c : clips) length = std::min(length, c.left.size());
  if (length == 0) return std::unexpected(set.name + ": an audio file is empty");

  // 3. The level before gain.
  std::vector<double> before;
  for (const auto& c : clips) before.push_back(rms_of(c));

  std::vector<double> gains_db(clips.size(), 0.0);
  if (match) {
    // 4. Each to -26 dB A-weighted, then all by one factor so that the
    // loudest peak of any is at -1 dBFS: raised or lowered together, their
    // loudness stays matched.
    std::vector<double> gains;
    for (const auto& c : clips) gains.push_back(std::pow(10.0, (kMatchedDb - clips::a_weighted_db(c, rate)) / 20.0));
    watch.lap(&LoadTimes::measure, times);
    double peak = 0.0;
    for (std::size_t i = 0; i < clips.size(); ++i)
      peak = std::max(peak, gains[i] * static_cast<double>(peak_of(clips[i])));
    if (peak > 0.0)
      for (double& g : gains) g *= kPeakAfterGain / peak;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const auto g = static_cast<float>(gains[i]);
      for (float& x : clips[i].left) x *= g;
      for (float& x : clips[i].right) x *= g;
    }
    // 5. The gain shown is what the level moved by.
    for (std::size_t i = 0; i < clips.size(); ++i)
      gains_db[i] = 20.0 * std::log10(std::max(rms_of(clips[i]), 1e-12) / before[i]);
    watch.lap(&LoadTimes::gain, times);
  }

  // 6. The overviews over the loop's frames.
  Loaded loaded;
  for (const auto& c : clips) {
    const Clip* one[] = {&c};
    loaded.overviews.push_back(overview_of(one, length));
  }
  // 7. The "MIDI out" version: silence to play, every render's level to show.
  if (set.midi) {
    std::vector<const Clip*> all;
    for (const auto& c : clips) all.push_back(&c);
    loaded.overviews.push_back(overview_of(all, length));
    clips.push_back({std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)});
    gains_db.push_back(0.0);
  }
  watch.lap(&LoadTimes::overview, times);

  // 8. The engine and its control.
  loaded.control.length = length;
  loaded.control.gap = orvane_core::count_of(rate * 0.5);
  loaded.engine = std::make_unique<clips::ClipEngine>(std::move(clips), loaded.control.cells, loaded.control.gap);
  loaded.gains_db = std::move(gains_db);
  return loaded;
}

}  // namespace orvane::compare
