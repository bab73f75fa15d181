// Auto-level in the live App on a silent player, with the clock stepped and
// every measurement made for real on the level medley at final quality: a
// target chosen when the layers change, tone changes corrected on every slot
// that is on, the rebuild held for the correction, the Gain's limits, the
// voice type's new test music, the switch, and the compared sound heard.
// The loudness kept is judged by ffmpeg's EBU R128 meter on the medley
// rendered offline.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "band_rig.hpp"
#include "child_process.hpp"
#include "frame/ear.hpp"
#include "live/auto_level.hpp"
#include "live/preset_ids.hpp"
#include "sound/level.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::LevelKey;
using orvane::test::BandTest;
using orvane::test::tick_until;
using orvane_core::Params;
namespace level = orvane::sound::level;

constexpr auto kFrame = std::chrono::microseconds(16'667);
const orvane::sound::EngineSpec kMeasuring{1, 18, orvane::sound::Quality::Final};

// The integrated loudness ffmpeg's ebur128 filter reads from the medley
// played through the layers, the pieces one after another.
double ffmpeg_lufs(const std::vector<orvane::sound::LayerPreset>& layers, const std::filesystem::path& file) {
  const auto medley = level::medley_for(layers.front().params);
  std::vector<float> interleaved;
  for (const auto& piece : medley.pieces) {
    auto take = level::piece_take_on(level::prepared(piece.bytes, medley.target), layers, kMeasuring);
    EXPECT_TRUE(take) << (take ? "" : take.error());
    if (!take) return NAN;
    for (std::size_t i = 0; i < take->left.size(); ++i) {
      interleaved.push_back(take->left[i]);
      interleaved.push_back(take->right[i]);
    }
  }
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(interleaved.data()),
             static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  const auto run =
      orvane::test::run_child({"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-f", "f32le", "-ar", "48000", "-ac", "2",
                               "-i", file.string(), "-af", "ebur128", "-f", "null", "-"},
                              orvane::test::environment_without({}));
  const auto summary = run.out.rfind("Summary:");
  EXPECT_EQ(run.code, 0) << run.out;
  if (summary == std::string::npos) return NAN;
  const auto i = run.out.find("I:", summary);
  return i == std::string::npos ? NAN : std::stod(run.out.substr(i + 2));
}

class AutoLevel : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    app().auto_level.enabled = true;
  }
  // Ticks frame by frame until the sound heard is levelled: a target
  // taken, nothing measuring, nothing to rebuild or build.
  bool levelled() {
    return tick_until(app(), [&] {
      const auto& al = app().auto_level;
      return al.levelled && !al.measuring && !app().rebuild_at && app().builds.empty() &&
             orvane::live::same_sound(al.levelled->first, app().level_key());
    });
  }
  std::vector<double> gains() {
    std::vector<double> g;
    for (const std::size_t s : app().level_slots()) g.push_back(app().sound_of(s).get("gain"));
    return g;
  }
  // Ticks one frame at a time (the clock stepped by a frame), up to n. With
  // measuring_takes_no_time the clock stands while a measurement runs, so
  // that what is held to the program's own times is the order of its steps,
  // not how fast this machine renders the medley (the 3-s hold is a test of
  // its own).
  template <class Stop>
  int frames_until(int n, Stop stop, bool measuring_takes_no_time = false) {
    for (int f = 1; f <= n; ++f) {
      std::this_thread::sleep_for(kFrame);
      if (!measuring_takes_no_time || !app().auto_level.measuring) clock->step(kFrame);
      app().tick();
      if (stop()) return f;
    }
    return -1;
  }
};

TEST_F(AutoLevel, NoSlotOnNotesMeasuresAndHoldsNothing) {
  auto& a = app();
  a.on.fill(false);
  ASSERT_TRUE(a.params.set("voice_nasal", 1.0));
  a.rebuild_at = clock->now() + 250ms;
  const auto started = a.builds_started;
  frames_until(90, [] { return false; });
  EXPECT_FALSE(a.auto_level.next);
  EXPECT_FALSE(a.auto_level.measuring);
  EXPECT_FALSE(a.auto_level.seen);
  EXPECT_FALSE(a.auto_level.levelled);
  EXPECT_FALSE(a.rebuild_at);  // went ahead when due
  EXPECT_EQ(a.builds_started, started + 1);
}

TEST_F(AutoLevel, AToneChangeMovesEverySlotsGainAndKeepsTheLoudness) {
  auto& a = app();
  a.toggle_layer(1);  // slots A and B, both Smooth Tenor
  ASSERT_TRUE(levelled());
  const auto before_layers = a.level_layers();
  const auto before = gains();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FALSE(a.auto_level.last_gain);  // choosing a target changes nothing

  // Nasal at its top makes the tenor about 6 LU quieter on the medley
  // (breath at its top moves it by only 1.2 LU).
  a.set_knob_to("voice_nasal", 1.0, false);
  const auto changed = clock->now();
  const auto builds_before = a.builds_started;
  std::optional<std::chrono::nanoseconds> measured_at, corrected_at, rebuilt_at;
  int measurements = 0;
  std::string said;
  frames_until(
      2000,
      [&] {
        const auto t = clock->now() - changed;
        if (a.auto_level.measuring && !measured_at) {
          measured_at = t;
          ++measurements;
        }
        if (!corrected_at && a.auto_level.last_gain) {
          corrected_at = t;
          said = a.status;  // until the rebuild lands and empties the line
        }
        if (!rebuilt_at && a.builds_started > builds_before) rebuilt_at = t;
        return corrected_at && rebuilt_at && !a.auto_level.measuring;
      },
      true);
  ASSERT_TRUE(measured_at && corrected_at && rebuilt_at);
  // Nothing more is measured once the sound is levelled.
  if (frames_until(60, [&] { return a.auto_level.measuring.has_value(); }) > 0) ++measurements;
  EXPECT_GE(*measured_at, 500ms);
  EXPECT_LT(*measured_at, 500ms + 2 * kFrame);
  EXPECT_EQ(measurements, 1);
  // The rebuild due 250 ms after the change waited for the correction.
  EXPECT_GE(*rebuilt_at, *corrected_at);
  EXPECT_LT(*rebuilt_at, 3s);

  const double c = *a.auto_level.last_gain;
  const auto after = gains();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(after[i], before[i] + c) << i;
  EXPECT_EQ(said, fmt::format("Auto level: Gain {:+.1f} dB, the sound kept at its level.", c));
  EXPECT_GT(c, 3.0);
  EXPECT_TRUE(orvane::live::same_sound(a.auto_level.levelled->first, a.level_key()));

  // The independent judge: the band's medley before, changed, and corrected.
  auto uncorrected = a.level_layers();
  for (auto& layer : uncorrected) ASSERT_TRUE(layer.params.set("gain", before[0]));
  const double lufs_before = ffmpeg_lufs(before_layers, dir_ / "before.f32");
  const double lufs_changed = ffmpeg_lufs(uncorrected, dir_ / "changed.f32");
  const double lufs_kept = ffmpeg_lufs(a.level_layers(), dir_ / "kept.f32");
  std::printf("ebur128: before %.2f LUFS, changed %.2f, corrected %.2f (correction %+.2f dB)\n", lufs_before,
              lufs_changed, lufs_kept, c);
  EXPECT_GE(std::fabs(lufs_changed - lufs_before), 4.0);
  EXPECT_LT(std::fabs(lufs_kept - lufs_before), 1.5);
}

TEST_F(AutoLevel, ChangingTheLayersMakesTheNewSoundTheTarget) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  struct Case {
    const char* what;
    std::function<void(App&)> change;
  };
  const Case cases[] = {
      {"a preset opened", [](App& app) { app.open_preset(*orvane::live::list_preset_id("set:Husky Mezzo")); }},
      {"the Gain", [](App& app) { app.set_knob_to("gain", -3.0, false); }},
      {"the routing",
       [](App& app) {
         app.routing[app.edited].level_db = -4.0f;
         app.push_mix(app.edited);
       }},
      {"a slot on", [](App& app) { app.toggle_layer(2); }},
      {"a slot off", [](App& app) { app.toggle_layer(2); }},
  };
  for (const auto& c : cases) {
    const LevelKey old_key = a.auto_level.levelled->first;
    c.change(a);
    const auto kept = gains();
    ASSERT_TRUE(levelled()) << c.what;
    EXPECT_FALSE(orvane::live::same_layers(old_key, a.auto_level.levelled->first)) << c.what;
    const auto now = gains();
    ASSERT_EQ(now.size(), kept.size()) << c.what;
    for (std::size_t i = 0; i < now.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(now[i]), std::bit_cast<std::uint64_t>(kept[i])) << c.what;
    EXPECT_FALSE(a.auto_level.last_gain) << c.what;
    EXPECT_EQ(a.status.find("Auto level"), std::string::npos) << c.what;
  }
}

TEST_F(AutoLevel, TheGainStopsAtItsLimits) {
  struct Case {
    double gain;
    double nasal_from, nasal_to;  // quieter: corrected up; louder: down
    double limit;
  };
  const Case cases[] = {{11.0, 0.0, 1.0, 12.0}, {-38.0, 1.0, 0.0, -40.0}};
  auto& a = app();
  for (const auto& c : cases) {
    a.set_knob_to("voice_nasal", c.nasal_from, false);
    a.set_knob_to("gain", c.gain, false);
    ASSERT_TRUE(levelled()) << c.limit;
    a.auto_level.last_gain.reset();
    a.set_knob_to("voice_nasal", c.nasal_to, false);
    ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.last_gain.has_value(); })) << c.limit;
    EXPECT_EQ(a.params.get("gain"), c.limit);
    EXPECT_GT(std::fabs(*a.auto_level.last_gain), std::fabs(c.limit - c.gain)) << *a.auto_level.last_gain;
  }
}

TEST_F(AutoLevel, ARebuildHeldForACorrectionThatNeverLandsGoesAheadAfterThreeSeconds) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  a.set_knob_to("voice_nasal", 1.0, false);
  const auto due = *a.rebuild_at;
  ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.measuring.has_value(); }));
  // A measurement that never answers: its sender is kept and never sends.
  auto [sender, receiver] = orvane_core::make_channel<orvane::live::LevelResult>();
  a.auto_level.measuring->result = std::move(receiver);
  const auto builds_before = a.builds_started;
  ASSERT_GT(frames_until(400, [&] { return !a.rebuild_at; }), 0);
  EXPECT_EQ(a.builds_started, builds_before + 1);
  EXPECT_GE(clock->now() - due, 3s);
  EXPECT_LT(clock->now() - due, 3s + 2 * kFrame);
  EXPECT_FALSE(a.auto_level.last_gain);
}

TEST_F(AutoLevel, ATonesCurveCountsAndAGainOrRoomCurveDoesNot) {
  auto& a = app();
  const LevelKey plain = a.level_key();
  const auto with_curve = [&](std::string_view name) {
    orvane::live::App& app = a;
    const Params kept = app.params;
    app.params.curves.push_back(orvane_core::params::Curve{*Params::index(name), {0.1, 0, 0, 0, 0, 0, 0, 0}});
    LevelKey key = app.level_key();
    app.params = kept;
    return key;
  };
  struct Case {
    const char* name;
    bool tone;
  };
  for (const Case c : {Case{"hardness", true}, Case{"knock", true}, Case{"gain", false}, Case{"reverb_decay", false},
                       Case{"reverb_amount", false}}) {
    const LevelKey key = with_curve(c.name);
    EXPECT_TRUE(orvane::live::same_layers(plain, key)) << c.name;
    EXPECT_EQ(orvane::live::same_sound(plain, key), !c.tone) << c.name;
  }
}

TEST_F(AutoLevel, ANewVoiceTypeMeasuresBothOnItsOwnMusic) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  const int old_type = a.auto_level.target_layers->second;
  const auto old_layers = a.auto_level.target_layers->first;
  const int new_type = old_type == 1 ? 4 : 1;  // both solo types, another medley note
  a.set_knob_to("voice_type", new_type, false);
  const auto now_layers = a.level_layers();
  ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.last_gain.has_value(); }));
  EXPECT_EQ(a.auto_level.target_layers->second, new_type);
  // Both sounds measured on the new type's medley, as the App must have.
  const auto& voice = now_layers.front().params;
  const auto fresh = level::medley_bands_on(now_layers, kMeasuring, voice);
  const auto target = level::medley_bands_on(old_layers, kMeasuring, voice);
  ASSERT_TRUE(fresh && target);
  const double expected = orvane_core::ear::gain_to_match_exact(*fresh, *target);
  EXPECT_EQ(*a.auto_level.last_gain, expected);
  // On the old type's music the correction would be another.
  const auto old_music = level::medley_bands_on(old_layers, kMeasuring, old_layers.front().params);
  ASSERT_TRUE(old_music);
  EXPECT_NE(orvane_core::ear::gain_to_match_exact(*fresh, *old_music), expected);
}

// A knob turned while its sound is measured leaves a result for a sound no
// longer heard: turned back to where the level was taken, the Gain stays
// as it was and nothing more is measured; turned on to another sound, that
// sound is measured once it has settled and corrected on its own.
TEST_F(AutoLevel, AToneTurnedDuringAMeasurementDropsItsResult) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  const auto before = gains();
  const double nasal = a.params.get("voice_nasal");
  const auto measuring = [&] { return a.auto_level.measuring.has_value(); };

  a.set_knob_to("voice_nasal", 1.0, false);
  ASSERT_TRUE(tick_until(a, measuring));
  a.set_knob_to("voice_nasal", nasal, false);  // Reset slider while it runs
  ASSERT_TRUE(tick_until(a, [&] { return !measuring(); }));
  EXPECT_EQ(gains(), before);
  EXPECT_FALSE(a.auto_level.last_gain);
  EXPECT_LT(frames_until(90, measuring), 0);
  EXPECT_TRUE(orvane::live::same_sound(a.auto_level.levelled->first, a.level_key()));

  a.set_knob_to("voice_nasal", 1.0, false);
  ASSERT_TRUE(tick_until(a, measuring));
  a.set_knob_to("voice_bright", 1.0, false);  // the layers stay
  ASSERT_TRUE(tick_until(a, [&] { return !measuring(); }));
  EXPECT_EQ(gains(), before);
  ASSERT_TRUE(levelled());  // the sound of now, measured and corrected
  ASSERT_TRUE(a.auto_level.last_gain);
  const auto after = gains();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_DOUBLE_EQ(after[0], before[0] + *a.auto_level.last_gain);
}

TEST_F(AutoLevel, SwitchingOffAndOnTakesTheSoundOfThatMomentAsTarget) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  a.set_auto_level(false);
  EXPECT_EQ(a.status, "Auto level off: the Gain stays where it is set.");
  EXPECT_FALSE(a.auto_level.levelled || a.auto_level.target_layers || a.auto_level.next);
  EXPECT_EQ(orvane::test::python_reads(settings()).find("'auto_level': 'off'") != std::string::npos, true);
  a.set_knob_to("voice_nasal", 1.0, false);
  EXPECT_LT(frames_until(60, [&] { return a.auto_level.measuring.has_value() || a.auto_level.next.has_value(); }), 0);
  const auto kept = gains();
  a.set_auto_level(true);
  EXPECT_EQ(a.status, "Auto level on: a slider let go keeps the voice at its level.");
  EXPECT_NE(orvane::test::python_reads(settings()).find("'auto_level': 'on'"), std::string::npos);
  const auto on_at = clock->now();
  ASSERT_GT(frames_until(120, [&] { return a.auto_level.measuring.has_value(); }), 0);
  EXPECT_GE(clock->now() - on_at, 500ms);
  ASSERT_TRUE(levelled());
  EXPECT_EQ(gains(), kept);
  EXPECT_FALSE(a.auto_level.last_gain);
}

TEST_F(AutoLevel, WhileTheirsIsHeardNothingIsMeasuredOrHeldButResultsLand) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  // A measurement in flight when the compared sound comes in still lands.
  a.set_knob_to("voice_nasal", 1.0, false);
  ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.measuring.has_value(); }));
  a.compare = orvane::live::Compare{.theirs = a.params, .hearing_theirs = true};
  ASSERT_TRUE(tick_until(a, [&] { return !a.auto_level.measuring; }));
  EXPECT_TRUE(a.auto_level.last_gain);
  ASSERT_TRUE(tick_until(a, [&] { return !a.rebuild_at && a.builds.empty(); }));
  // A tone change now is neither measured nor holds its rebuild.
  a.set_knob_to("voice_bright", 1.0, false);
  const auto due = *a.rebuild_at;
  ASSERT_GT(frames_until(60, [&] { return !a.rebuild_at; }), 0);
  EXPECT_LT(clock->now() - due, 2 * kFrame);
  EXPECT_LT(frames_until(60, [&] { return a.auto_level.measuring.has_value(); }), 0);
  // A layer change is still noted.
  a.set_knob_to("gain", -2.0, false);
  a.tick();
  ASSERT_TRUE(a.auto_level.next);
  EXPECT_TRUE(orvane::live::same_layers(a.auto_level.next->first, a.level_key()));
}

TEST_F(AutoLevel, AMeasurementThatFailedIsTriedAgainOnlyForAChangedSound) {
  auto& a = app();
  ASSERT_TRUE(levelled());
  a.set_knob_to("voice_nasal", 1.0, false);
  ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.measuring.has_value(); }));
  // The measuring thread's result goes nowhere; in its place, one that
  // ended without a word.
  {
    auto [sender, receiver] = orvane_core::make_channel<orvane::live::LevelResult>();
    a.auto_level.measuring->result = std::move(receiver);
  }
  a.tick();
  EXPECT_FALSE(a.auto_level.measuring);
  EXPECT_FALSE(a.auto_level.last_gain);
  const std::string said = a.status;
  EXPECT_LT(frames_until(90, [&] { return a.auto_level.measuring.has_value(); }), 0);
  EXPECT_EQ(a.status, said);
  a.set_knob_to("voice_nasal", 0.9, false);
  EXPECT_GT(frames_until(90, [&] { return a.auto_level.measuring.has_value(); }), 0);
  ASSERT_TRUE(tick_until(a, [&] { return a.auto_level.last_gain.has_value(); }));
}

}  // namespace
