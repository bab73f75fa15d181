// The dynamics tables of real pianos: a Draft piano's table against the
// loudness of its own phrase as libebur128 reads it, a piano whose
// `dynamics` spreads velocity 1 to 24 dB under velocity 127, and a second
// process that finds the table the first one kept.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/cache_files.hpp"
#include "mix/dynamics.hpp"
#include "mix/offline.hpp"
#include "mix/piano.hpp"

#include "../../orvane/tests/child_process.hpp"

namespace fs = std::filesystem;
namespace oc = orvane_core;
namespace dyn = orvane_core::mix::dynamics;
using oc::QualityLevel;

namespace {

constexpr double kRate = 48000.0;

// Each note's loudest 0.4-s window (ending every 10 ms, starting at or after
// its onset, within 0.6 s of it) by libebur128's window loudness; its
// K-weighted power sum is the loudness plus 0.691 dB.
std::array<double, 9> ebur_levels(const oc::mix::Channels& out) {
  ebur128_state* s = ebur128_init(2, static_cast<unsigned>(kRate), EBUR128_MODE_M);
  std::array<double, 9> best;
  best.fill(-HUGE_VAL);
  const std::size_t hop = 480, n = 19200, length = out.left.size();
  std::vector<float> frames(2 * hop);
  for (std::size_t at = 0; at + hop <= length; at += hop) {
    for (std::size_t i = 0; i < hop; ++i) {
      frames[2 * i] = static_cast<float>(out.left[at + i]);
      frames[2 * i + 1] = static_cast<float>(out.right[at + i]);
    }
    ebur128_add_frames_float(s, frames.data(), hop);
    const std::size_t end = at + hop;
    for (std::size_t k = 0; k < 9; ++k) {
      const std::size_t onset = 38400 * k, limit = std::min(length, onset + 28800);
      if (end < onset + n || end > limit) continue;
      double l = 0.0;
      ebur128_loudness_window(s, 400, &l);
      best[k] = std::max(best[k], l + 0.691);
    }
  }
  ebur128_destroy(&s);
  return best;
}

oc::mix::Channels phrase_of(std::uint8_t key, const oc::Params& p, QualityLevel quality, std::uint64_t seed) {
  std::vector<oc::midi::Event> events;
  for (std::size_t k = 0; k < 9; ++k) {
    const double on = 0.8 * static_cast<double>(k);
    events.push_back({on, 0, oc::EventKind::note_on(key, static_cast<std::uint8_t>(dyn::kVelocities[k]))});
    events.push_back({on + 0.45, 0, oc::EventKind::note_off(key)});
  }
  auto e = oc::mix::make_piano(p, kRate, quality, seed);
  (void)e->take_room();
  return oc::mix::render_offline_watched(*e, events, kRate, 0.6, nullptr, {});
}

}  // namespace

TEST(DynamicsMeasured, ADraftPianosTableIsItsPhrasesLoudness) {
  const oc::Params p = dyn::neutral(oc::Params{});
  const dyn::Levels t = dyn::measure(p, kRate, QualityLevel::Draft, 11);
  EXPECT_TRUE(dyn::well_formed(t));
  EXPECT_EQ(t[127], 0.0);
  EXPECT_EQ(t[0], t[1]);
  EXPECT_DOUBLE_EQ(t[6], t[1] + (t[12] - t[1]) * 5.0 / 11.0);
  for (std::size_t v = 1; v < 128; ++v) EXPECT_GE(t[v], t[v - 1]) << v;
  EXPECT_LT(t[1], -10.0);  // a piano's softest note is far under its loudest

  // The same three phrases read by libebur128.
  std::array<double, 9> rel{};
  for (const std::uint8_t key : dyn::kKeys) {
    const std::array<double, 9> l = ebur_levels(phrase_of(key, p, QualityLevel::Draft, 11));
    for (std::size_t k = 0; k < 9; ++k) rel[k] += (l[k] - l[8]) / 3.0;
  }
  for (std::size_t k = 8; k-- > 0;) rel[k] = std::min(rel[k], rel[k + 1]);
  for (std::size_t k = 0; k < 9; ++k) {
    const auto v = static_cast<std::size_t>(dyn::kVelocities[k]);
    EXPECT_NEAR(t[v], rel[k], 0.01) << "velocity " << v;  // entry 12 is the measured velocity-12 level
  }
}

TEST(DynamicsMeasured, Dynamics24PutsVelocity1At24DbUnder127) {
  const dyn::Levels own = *dyn::levels(oc::Params{}, kRate, QualityLevel::Draft, 12);
  oc::Params p;
  ASSERT_TRUE(p.set("dynamics", 24));
  // The engine built with dynamics asks for the table it was just given.
  const auto piano = oc::mix::make_piano(p, kRate, QualityLevel::Draft, 12);
  ASSERT_TRUE(piano->velocity_gain.has_value());
  EXPECT_EQ(*piano->velocity_gain, oc::piano::engine::velocity_gains(own, 24));
  const dyn::Levels spread = dyn::measure(p, kRate, QualityLevel::Draft, 12);
  std::printf("velocity 1: %.2f dB of its own, %.2f dB at dynamics 24\n", own[1], spread[1]);
  EXPECT_NEAR(spread[1], -24.0, 1.0);
  EXPECT_NEAR(spread[64], own[64] * 24.0 / -own[1], 1.0);
}

// Run by the next case in a process of its own.
TEST(DynamicsMeasured, DISABLED_KeepsItsTable) {
  const auto t = dyn::levels(oc::Params{}, kRate, QualityLevel::Draft, 13);
  EXPECT_TRUE(dyn::well_formed(*t));
}

TEST(DynamicsMeasured, ASecondProcessFindsTheFirstOnesFile) {
  std::string tmpl = (fs::temp_directory_path() / "cantiva-dynamics-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const std::string cache = "XDG_CACHE_HOME=" + dir.string();
  const auto child = orvane::test::run_case("DynamicsMeasured.DISABLED_KeepsItsTable", {cache}, {"XDG_CACHE_HOME"});
  ASSERT_EQ(child.code, 0) << child.out;

  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> kept_old = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  const oc::Params p;
  const std::string key = dyn::key_text(dyn::neutral(p), kRate, QualityLevel::Draft, 13);
  const auto file = oc::kept::kept_file(key);
  int measured = 0;
  const auto t =
      dyn::levels_with(p, kRate, QualityLevel::Draft, 13, [&](const oc::Params&, double, QualityLevel, std::uint64_t) {
        ++measured;
        return dyn::Levels{};
      });
  if (kept_old)
    ::setenv("XDG_CACHE_HOME", kept_old->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(measured, 0);
  const auto bytes = oc::read_file(*file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(dyn::decode(key, *bytes), *t);
  EXPECT_TRUE(dyn::well_formed(*t));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
