// Notes of the default model against the grand the tables were measured on:
// a harder blow is brighter, the fundamental's after-sound falls smoothly
// with pitch, and a note rendered additively from its partials decays in
// the two stages of the recording. The recordings' own figures come from
// piano_recorded.json, which the measuring tool writes beside the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "piano/note/model_note_helpers.hpp"
#include "piano/note/note_build.hpp"

namespace nb = orvane_core::piano::model::note_build;

namespace {

constexpr double kLn1000 = 6.907755278982137;

const nlohmann::json& recorded() {
  static const nlohmann::json figures = [] {
    std::ifstream in(ORVANE_TEST_DATA "/../../data/piano_recorded.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }();
  return figures;
}

// The magnitude-weighted mean frequency of a note's partials.
double centroid(const om::NoteSpec& n) {
  double sum = 0.0, weighted = 0.0;
  for (const auto& p : n.partials) {
    sum += p.amp;
    weighted += p.amp * p.freq;
  }
  return weighted / sum;
}

// The after-sound rate of the fundamental: its second-polarisation partial
// on the first string.
double after_rate(const om::NoteSpec& n) {
  for (std::size_t i = 0; i < n.partials.size(); ++i)
    if (n.strands[i] == 0 && n.sources[i] == 2) return n.partials[i].decay;
  return 0.0;
}

struct TwoStages {
  double prompt_t60 = 0.0, after_t60 = 0.0, knee_db = 0.0;
};

// Renders the fundamental's partials (every string, both polarisations) as
// one sum, takes its level every 10 ms and fits it as two straight lines in
// dB with the knee where they fit best. The running maximum over a quarter
// second keeps the notches of the unison beats out of the fit, as the
// measuring tool does with the recordings.
TwoStages fit_fundamental(const om::NoteSpec& n, double f0, double seconds) {
  constexpr double step = 0.01;
  const auto frames = static_cast<std::size_t>(seconds / step);
  std::vector<double> t(frames), level(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    t[j] = double(j) * step;
    std::complex<double> z{0.0, 0.0};
    for (std::size_t i = 0; i < n.partials.size(); ++i) {
      if (n.strands[i] != 0 || n.sources[i] == 0) continue;
      const auto& p = n.partials[i];
      z += std::polar(p.amp * std::exp(-p.decay * t[j]), 2.0 * std::numbers::pi * (p.freq - f0) * t[j] + p.phase);
    }
    level[j] = 20.0 * std::log10(std::max(std::abs(z), 1e-300));
  }
  std::vector<double> up(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const std::size_t a = j >= 12 ? j - 12 : 0, b = std::min(frames, j + 13);
    up[j] = *std::max_element(level.begin() + std::ptrdiff_t(a), level.begin() + std::ptrdiff_t(b));
  }
  const auto line = [&](std::size_t a, std::size_t b, double& slope, double& icpt) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = double(b - a);
    for (std::size_t j = a; j < b; ++j) sx += t[j], sy += up[j], sxx += t[j] * t[j], sxy += t[j] * up[j];
    slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    icpt = (sy - slope * sx) / m;
    double err = 0;
    for (std::size_t j = a; j < b; ++j) err += std::pow(up[j] - (icpt + slope * t[j]), 2);
    return err;
  };
  double best = 1e300, s2 = 0.0, c2 = 0.0;
  std::size_t knee = 0;
  for (std::size_t k = 10; k + 10 < frames; k += 5) {
    double a1, b1, a2, b2;
    const double err = line(0, k, a1, b1) + line(k, frames, a2, b2);
    if (err < best) best = err, knee = k, s2 = a2, c2 = b2;
  }
  // The prompt stage is what stands above the after-sound's line: near the
  // knee the two add up and a plain line through the sum would bend.
  const std::vector<double> sum = up;
  for (std::size_t j = 0; j < knee; ++j) {
    const double rest = std::pow(10.0, sum[j] / 10.0) - std::pow(10.0, (c2 + s2 * t[j]) / 10.0);
    up[j] = 10.0 * std::log10(std::max(rest, 1e-300));
  }
  std::size_t end = 0;
  while (end < knee && up[end] > c2 + s2 * t[end] + 3.0) ++end;
  double s1 = 0.0, c1 = 0.0;
  line(0, std::max<std::size_t>(end, 3), s1, c1);
  return {-60.0 / s1, -60.0 / s2, c2 - sum[0]};
}

// The recording's figure at a velocity between its two layers (log-linear,
// held outside), as the tables interpolate their layers.
double figure_at(const nlohmann::json& key, const char* name, double v) {
  const double lo = key["mf"][name], hi = key["ff"][name];
  const double t = std::clamp((v - 61.0) / 30.0, 0.0, 1.0);
  return std::exp(std::log(lo) + t * (std::log(hi) - std::log(lo)));
}

}  // namespace

TEST(MeasuredNotes, AHarderBlowIsBrighterAtEveryKey) {
  const om::Model m(Params{}, 48000, 11);
  for (int note = 21; note <= 108; ++note) {
    SCOPED_TRACE(note);
    const auto n8 = static_cast<std::uint8_t>(note);
    const double soft = centroid(m.note(n8, 20, false, kFinal, 99));
    const double mid = centroid(m.note(n8, 80, false, kFinal, 99));
    const double hard = centroid(m.note(n8, 127, false, kFinal, 99));
    EXPECT_LT(soft, mid);
    EXPECT_LT(mid, hard);
    if (note >= 48 && note <= 72) {
      EXPECT_GE(hard, 1.5 * soft);
    }
  }
}

TEST(MeasuredNotes, TheFundamentalsAfterSoundFallsSmoothlyWithPitch) {
  for (double bell : {0.4, 0.0}) {
    const om::Model m(with({{"bell", bell}}), 48000, 11);
    double last = 0.0;
    for (int note = 21; note <= 108; ++note) {
      const double t60 = kLn1000 / after_rate(m.note(static_cast<std::uint8_t>(note), 80, false, kFinal, 99));
      if (note > 21) {
        EXPECT_LE(t60, 1.25 * last) << note << " bell " << bell;
        EXPECT_GE(t60, last / 1.25) << note << " bell " << bell;
      }
      last = t60;
    }
  }
}

// At bell 0 (the registry's "as measured") a note rendered from its
// partials decays as the recording's figures say, prompt and after-sound,
// at every recorded key from 38 to 79. (Above, the neighbour floor of note
// building lifts the fundamental's late rate towards the faster after-sound
// of partials 2 to 4, as it is meant to; below 38 the recordings show no
// second stage of the fundamental above their noise.) Key 45 also
// at the default bell, which lengthens the fundamental's after-sound by
// 2^bell and must leave the two stages standing.
TEST(MeasuredNotes, RenderedFundamentalsDecayInTheRecordingsTwoStages) {
  const auto& keys = recorded()["keys"];
  const om::Model as_measured(with({{"bell", 0.0}}), 48000, 11);
  const om::Model standard(Params{}, 48000, 11);
  const double v = nb::curved_velocity(-0.6, 80);
  int compared = 0;
  for (const auto& [text, key] : keys.items()) {
    const int note = std::stoi(text);
    if (note < 38 || note > 79 || !key["mf"].contains("trend_after_t60")) continue;
    SCOPED_TRACE(note);
    const double want_after = figure_at(key, "trend_after_t60", v);
    const double want_prompt = figure_at(key, "trend_prompt_t60", v);
    const om::NoteSpec n = as_measured.note(static_cast<std::uint8_t>(note), 80, false, kFinal, 99);
    const double f0 = 440.0 * std::exp2((note - 69) / 12.0);
    const double seconds = std::clamp(0.8 * kLn1000 / after_rate(n), 6.0, 40.0);
    const TwoStages got = fit_fundamental(n, f0, seconds);
    EXPECT_NEAR(got.after_t60 / want_after, 1.0, 0.3) << got.after_t60 << " s against " << want_after;
    EXPECT_NEAR(got.prompt_t60 / want_prompt, 1.0, 0.3) << got.prompt_t60 << " s against " << want_prompt;
    EXPECT_GT(got.after_t60, 3.0 * got.prompt_t60);
    ++compared;
  }
  EXPECT_GE(compared, 15);

  const auto& k45 = keys["45"];
  const om::NoteSpec n = standard.note(45, 80, false, kFinal, 99);
  const TwoStages got = fit_fundamental(n, 110.0, 30.0);
  EXPECT_NEAR(got.prompt_t60 / figure_at(k45, "trend_prompt_t60", v), 1.0, 0.3) << got.prompt_t60;
  EXPECT_NEAR(got.after_t60 / (figure_at(k45, "trend_after_t60", v) * std::exp2(0.4)), 1.0, 0.3) << got.after_t60;
  EXPECT_GT(got.after_t60, 3.0 * got.prompt_t60);
  EXPECT_LT(got.knee_db, -10.0);
  EXPECT_GT(got.knee_db, -45.0);
}

// Draft leaves out the second polarisation and the third string, yet its
// fundamental decays in the same two stages as Final's.
TEST(MeasuredNotes, DraftKeepsFinalsTwoStages) {
  const om::Model m(Params{}, 48000, 11);
  for (const int note : {33, 45, 52, 60, 67, 74}) {
    SCOPED_TRACE(note);
    const auto n8 = static_cast<std::uint8_t>(note);
    const double f0 = 440.0 * std::exp2((note - 69) / 12.0);
    const om::NoteSpec fine = m.note(n8, 80, false, kFinal, 99);
    const double seconds = std::clamp(0.8 * kLn1000 / after_rate(fine), 6.0, 40.0);
    const TwoStages final_fit = fit_fundamental(fine, f0, seconds);
    const TwoStages draft_fit = fit_fundamental(m.note(n8, 80, false, kDraft, 99), f0, seconds);
    EXPECT_GT(final_fit.after_t60, 3.0 * final_fit.prompt_t60);
    EXPECT_NEAR(draft_fit.prompt_t60 / final_fit.prompt_t60, 1.0, 0.2)
        << draft_fit.prompt_t60 << " s against " << final_fit.prompt_t60;
    EXPECT_NEAR(draft_fit.after_t60 / final_fit.after_t60, 1.0, 0.2)
        << draft_fit.after_t60 << " s against " << final_fit.after_t60;
    EXPECT_NEAR(draft_fit.knee_db, final_fit.knee_db, 4.0);
  }
}
