#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "piano/engine/bank.hpp"
#include "piano/model/model.hpp"

namespace pe = orvane_core::piano::engine;
namespace sy = orvane_core::piano::sympathetic;
using orvane_core::Dampers;
using orvane_core::EventKind;
using orvane_core::Partial;

namespace {

constexpr double kRate = 48000.0;
const pe::LandingLaw kLaw{0.5F, static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * kRate)))};

const sy::StringTable& table() {
  static const orvane_core::piano::model::Model model(orvane_core::Params{}, kRate, 5);
  static const sy::StringTable t(model);
  return t;
}

pe::Bank new_bank(float strength = 1.0F) {
  std::array<float, orvane_core::kKeys> s{};
  s.fill(strength);
  return pe::Bank(table(), s);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
         });
}

// Dampers with the sustain pedal at `value` (the keys as given).
Dampers pedal_at(std::uint8_t value) {
  Dampers d;
  (void)d.apply(EventKind::sustain(value));
  return d;
}

// The random passages' moves between segments, by a draw `what` of 0 to 4
// (other draws move nothing): the pedal down or up, half way, a key struck
// or let go, the sostenuto pedal.
void move_dampers(Dampers& d, orvane_core::SplitMix64& r, int what) {
  if (what == 0) (void)d.apply(EventKind::sustain(r.uniform() < 0.5 ? 0 : 127));
  if (what == 1) (void)d.apply(EventKind::sustain(static_cast<std::uint8_t>(r.uniform() * 128)));
  if (what == 2) (void)d.apply(EventKind::note_on(static_cast<std::uint8_t>(21 + r.uniform() * 88), 80));
  if (what == 3) (void)d.apply(EventKind::note_off(static_cast<std::uint8_t>(21 + r.uniform() * 88)));
  if (what == 4) (void)d.apply(EventKind::sostenuto(r.uniform() < 0.5 ? 0 : 127));
}

// A ring's hold: free, the pedal, or a key, drawn from `kinds` (3: a key a
// third of the time; 4: half).
pe::Hold random_hold(orvane_core::SplitMix64& r, int kinds) {
  const int h = static_cast<int>(r.uniform() * kinds);
  return h == 0   ? pe::Hold::free()
         : h == 1 ? pe::Hold::pedal()
                  : pe::Hold::of_key(static_cast<unsigned>(r.uniform() * 88));
}

pe::Gains random_gains(orvane_core::SplitMix64& r) {
  return {static_cast<float>(r.uniform()), static_cast<float>(r.uniform()), static_cast<float>(r.uniform() - 0.5)};
}

}  // namespace

TEST(PedalDepth, FollowsTheCurve) {
  EXPECT_DOUBLE_EQ(pe::pedal_damper_depth(0), 1.0);
  EXPECT_DOUBLE_EQ(pe::pedal_damper_depth(127), 0.0);
  EXPECT_DOUBLE_EQ(pe::pedal_damper_depth(200), 0.0);
  EXPECT_NEAR(pe::pedal_damper_depth(64), (std::pow(1000.0, 63.0 / 127.0) - 1) / 999, 1e-15);
  EXPECT_NEAR(pe::pedal_damper_depth(64), 0.0295, 1e-3);
}

TEST(Bank, AddingTheSameFrequencyAndDecayMergesInPlace) {
  pe::Bank bank = new_bank();
  const Partial p{440.0, 0.3, 1.2, 20.0, 0.5};
  bank.add(p, pe::Hold::pedal(), {}, 0.0F, kRate);
  bank.add({440.0, 0.3, 1.3, 20.0, 0.5}, pe::Hold::pedal(), {}, 0.0F, kRate);  // another d1: its own item
  ASSERT_EQ(bank.size(), 2u);

  // Ring a while with the pedal down, then strike the same partial again
  // (another amplitude, phase and damping, which it ignores).
  const Dampers down = pedal_at(127);
  std::vector<float> l(1000), r(1000);
  bank.render_lanes(l, r, false, down, kLaw);
  const pe::C64 before = bank.items()[0].osc.z;
  bank.add({440.0, 0.2, 1.2, 99.0, -1.0}, pe::Hold::free(), {0.5F, 0.5F, 0.5F}, 0.0F, kRate);
  ASSERT_EQ(bank.size(), 2u);
  const auto& item = bank.items()[0];
  const pe::C64 want{before.re + 0.2 * std::cos(-1.0), before.im + 0.2 * std::sin(-1.0)};
  EXPECT_NEAR(item.osc.z.re, want.re, 1e-15);
  EXPECT_NEAR(item.osc.z.im, want.im, 1e-15);
  EXPECT_EQ(item.hold, pe::Hold::pedal());
  EXPECT_EQ(item.osc.left, 1.0F);
  EXPECT_EQ(item.osc.damped_step, pe::Osc::of(p, kRate, {}).damped_step);

  // Its next sample is Im of the merged phasor (beside the other item's).
  const pe::C64 merged = item.osc.z, other = bank.items()[1].osc.z;
  std::vector<float> one(1);
  bank.render_lanes(one, {}, false, down, kLaw);
  EXPECT_EQ(one[0], static_cast<float>(merged.im) + static_cast<float>(other.im));
  EXPECT_NEAR(one[0], want.im + other.im, 1e-7);
}

// A reserved bank keeps to its room: new items past it are left out and
// counted, while items it holds are still re-excited in place; reserving
// keeps what it holds.
TEST(Bank, AReservedBankNeverGrowsPastItsRoom) {
  pe::Bank bank = new_bank();
  bank.add({100.0, 0.3, 1.0, 20.0, 0.0}, pe::Hold::free(), {}, 0.0F, kRate);
  bank.reserve(16);
  ASSERT_EQ(bank.size(), 1u);
  const auto* storage = bank.items().data();
  for (int i = 0; i < 40; ++i) bank.add({200.0 + i, 0.3, 1.0, 20.0, 0.0}, pe::Hold::free(), {}, 0.0F, kRate);
  EXPECT_EQ(bank.size(), 16u);
  EXPECT_EQ(bank.left_out(), 25u);
  EXPECT_EQ(bank.items().data(), storage);  // never moved, so never grown
  const pe::C64 before = bank.items()[3].osc.z;
  bank.add({202.0, 0.1, 1.0, 20.0, 0.0}, pe::Hold::free(), {}, 0.0F, kRate);
  EXPECT_EQ(bank.size(), 16u);
  EXPECT_EQ(bank.left_out(), 25u);
  EXPECT_NE(bank.items()[3].osc.z, before);
  EXPECT_EQ(bank.items()[0].osc.free_step, pe::Osc::of({100.0, 0.3, 1.0, 20.0, 0.0}, kRate, {}).free_step);
}

TEST(Bank, AMergeFoldsAPendingLandingGain) {
  pe::Bank bank = new_bank();
  const Partial p{300.0, 0.5, 0.5, 10.0, 0.0};
  bank.add(p, pe::Hold::of_key(30), {}, 0.0F, kRate);
  // Pedal up, key not held: the damper lands fully, the target drops by the law.
  std::vector<float> out(256);
  bank.render_lanes(out, {}, false, pedal_at(0), kLaw);
  const auto landed = bank.items()[0];
  EXPECT_EQ(landed.landing.target, 0.5F);
  EXPECT_EQ(landed.landing.depth, 1.0F);
  EXPECT_LT(landed.landing.gain, 1.0F);
  EXPECT_GT(landed.landing.gain, 0.5F);
  bank.add(p, pe::Hold::of_key(30), {}, 0.25F, kRate);
  const auto& merged = bank.items()[0];
  EXPECT_NEAR(merged.osc.z.re, landed.osc.z.re * landed.landing.gain + 0.5, 1e-15);
  EXPECT_NEAR(merged.osc.z.im, landed.osc.z.im * landed.landing.gain, 1e-15);
  EXPECT_EQ(merged.landing.gain, 1.0F);
  EXPECT_EQ(merged.landing.target, 1.0F);
  EXPECT_EQ(merged.landing.depth, 0.25F);
  EXPECT_EQ(merged.landing.slot, pe::Landing::kNoRamp);
}

// One landing item against its ramp made here: out = unit render x g, with
// g <- g + c (target - g) per sample; once within 1e-4, or where the f32 ramp
// stops short of that (as it does at 48 kHz), the ramp folds into z.
TEST(Bank, LandingRampsAndFolds) {
  pe::Bank bank = new_bank(0.5F);
  pe::Osc o = pe::Osc::of({500.0, 0.4, 0.2, 2.0, 0.3}, kRate, {1.2F, 0.7F, 0.3F});
  bank.add({500.0, 0.4, 0.2, 2.0, 0.3}, pe::Hold::of_key(10), {1.2F, 0.7F, 0.3F}, 0.0F, kRate);
  const Dampers up = pedal_at(0);
  // strength 0.5: target = 0.5^(1 x 0.5).
  const float target = std::pow(0.5F, 0.5F);
  float g = 1.0F;
  bool folded = false;
  for (int block = 0; block < 120 && !folded; ++block) {
    constexpr std::size_t n = 1024;
    std::vector<float> l(n), r(n), ul(n), ur(n);
    bank.render_lanes(l, r, true, up, kLaw);
    const auto p = o.cache.powers(o.damped_step, n);
    o.z = pe::add_osc_stereo(o.z, o.damped_step, p.pow8, p.pown, o.gains(), ul, ur, n);
    for (std::size_t i = 0; i < n; ++i) {
      g = g + kLaw.ramp_coef * (target - g);
      ASSERT_EQ(l[i], g * ul[i]) << block << " " << i;
      ASSERT_EQ(r[i], g * ur[i]) << block << " " << i;
    }
    const auto& item = bank.items()[0];
    if (std::abs(g - target) < 1e-4F * target || g + kLaw.ramp_coef * (target - g) == g) {
      folded = true;
      EXPECT_EQ(item.landing.gain, 1.0F);
      EXPECT_EQ(item.landing.target, 1.0F);
      EXPECT_EQ(item.osc.z, o.z * static_cast<double>(target));
    } else {
      EXPECT_EQ(item.landing.gain, g);
      EXPECT_EQ(item.landing.target, target);
      EXPECT_EQ(item.osc.z, o.z);
    }
  }
  EXPECT_TRUE(folded);
  EXPECT_NEAR(g, target, 2e-4F * target);
}

// Sixty items landing at once on forty distinct ramps (more than the bank
// shares in one segment), two items on some of them: every item sounds as
// it would with a ramp of its own, summed in item order.
TEST(Bank, ManyLandingsAtOnceKeepEachItemsOwnRamp) {
  pe::Bank bank = new_bank(0.7F);
  std::vector<pe::Osc> alone;
  std::vector<float> gains, targets;
  for (unsigned i = 0; i < 60; ++i) {
    const unsigned ramp = i % 40;  // items 40 to 59 share the ramps of 0 to 19
    const Partial p{110.0 + 37.0 * i, 0.1 + 0.01 * (i % 7), 0.5, 3.0, 0.1 * i};
    const pe::Gains g{0.9F, 0.8F, 0.1F * static_cast<float>(i % 5)};
    const float depth = 0.01F * static_cast<float>(ramp);
    bank.add(p, pe::Hold::of_key(ramp), g, depth, kRate);
    alone.push_back(pe::Osc::of(p, kRate, g));
    gains.push_back(1.0F);
    targets.push_back(std::pow(kLaw.drop_gain, (1.0F - depth) * 0.7F));
  }
  const Dampers up = pedal_at(0);
  for (const std::size_t n : {std::size_t{1024}, std::size_t{300}, std::size_t{7}}) {
    std::vector<float> l(n), r(n), el(n), er(n);
    bank.render_lanes(l, r, true, up, kLaw);
    for (std::size_t i = 0; i < alone.size(); ++i) {
      pe::Osc& o = alone[i];
      std::vector<float> row(n);
      for (float& x : row) x = gains[i] = gains[i] + kLaw.ramp_coef * (targets[i] - gains[i]);
      const auto p = o.cache.powers(o.damped_step, n);
      o.z = pe::add_osc_land(o.z, o.damped_step, p.pow8, p.pown, true, o.gains(), row, el, er, n, pe::scalar_kernels());
    }
    ASSERT_EQ(bank.size(), alone.size());
    EXPECT_TRUE(same_bits(l, el)) << n;
    EXPECT_TRUE(same_bits(r, er)) << n;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(bank.items()[i].landing.gain, gains[i]) << i;
      EXPECT_EQ(bank.items()[i].osc.z, alone[i].z) << i;
    }
  }
}

TEST(Bank, HoldsChooseSteps) {
  pe::Bank bank = new_bank();
  const Partial p{220.0, 0.3, 1.0, 30.0, 0.0};
  struct Case {
    pe::Hold hold;
    std::uint8_t pedal;
    bool key_down;
    bool damped;  // takes the fully damped step and lands
  };
  const Case cases[] = {
      {pe::Hold::free(), 0, false, false},     {pe::Hold::pedal(), 127, false, false},
      {pe::Hold::pedal(), 0, false, true},     {pe::Hold::of_key(40), 0, false, true},
      {pe::Hold::of_key(40), 0, true, false},  {pe::Hold::of_key(40), 127, false, false},
      {pe::Hold::of_key(67), 0, false, true},  {pe::Hold::of_key(68), 0, false, false},
      {pe::Hold::of_key(87), 0, false, false},
  };
  for (const Case& c : cases) {
    pe::Bank b = new_bank();
    b.add(p, c.hold, {}, 0.0F, kRate);
    Dampers d = pedal_at(c.pedal);
    if (c.key_down) (void)d.apply(EventKind::note_on(static_cast<std::uint8_t>(21 + c.hold.key), 90));
    std::vector<float> l(512);
    for (int i = 0; i < 3; ++i) b.render_lanes(l, {}, false, d, kLaw);
    const auto& item = b.items()[0];
    const pe::Osc o = pe::Osc::of(p, kRate, {});
    EXPECT_EQ(item.landing.step, c.damped ? o.damped_step : o.free_step) << static_cast<int>(c.hold.key);
    const bool lands = c.damped && c.hold.kind == pe::Hold::Kind::key;
    EXPECT_EQ(item.landing.target, lands ? 0.5F : 1.0F) << static_cast<int>(c.hold.key);
    EXPECT_EQ(item.landing.depth, lands ? 1.0F : 0.0F);
  }
  // Half pedal: between the two steps, by the pedal curve.
  bank.add(p, pe::Hold::pedal(), {}, 0.0F, kRate);
  std::vector<float> l(64);
  bank.render_lanes(l, {}, false, pedal_at(64), kLaw);
  const pe::Osc o = pe::Osc::of(p, kRate, {});
  const double u = pe::pedal_damper_depth(64);
  EXPECT_NEAR(std::sqrt(bank.items()[0].landing.step.norm()), std::exp(-(1.0 + 30.0 * u) / kRate), 1e-15);
  EXPECT_NE(bank.items()[0].landing.step, o.free_step);
}

// An item that falls silent goes in the segment it falls silent; the last
// item takes its place and still sounds in that segment.
TEST(Bank, SilentItemsAreSwappedOutAndTheLastRendersInTheirPlace) {
  pe::Bank bank = new_bank();
  const Partial quiet{1000.0, 1e-6, 1.0, 0.0, 0.2}, loud1{1500.0, 0.5, 1.0, 0.0, 0.4},
      loud2{2500.0, 0.3, 1.0, 0.0, 0.9};
  for (const Partial& p : {quiet, loud1, loud2}) bank.add(p, pe::Hold::free(), {}, 0.0F, kRate);
  constexpr std::size_t n = 333;
  std::vector<float> out(n);
  bank.render_lanes(out, {}, false, pedal_at(0), kLaw);
  ASSERT_EQ(bank.size(), 2u);
  EXPECT_EQ(bank.keys()[0].first, std::bit_cast<std::uint64_t>(2500.0));
  EXPECT_EQ(bank.keys()[1].first, std::bit_cast<std::uint64_t>(1500.0));

  // The same sums as rendering the three alone in that order.
  std::vector<float> want(n);
  for (const Partial& p : {quiet, loud2, loud1}) {
    pe::Osc o = pe::Osc::of(p, kRate, {});
    pe::run_osc(o, o.free_step, false, {want, {}, {}, {}}, n);
    const auto& items = bank.items();
    if (p.freq != quiet.freq) {
      EXPECT_EQ((p.freq == 2500.0 ? items[0] : items[1]).osc.z, o.z);
    }
  }
  EXPECT_TRUE(same_bits(out, want));

  // The index follows the move: re-adding merges, the dropped key is new again.
  bank.add(loud2, pe::Hold::free(), {}, 0.0F, kRate);
  EXPECT_EQ(bank.size(), 2u);
  bank.add(quiet, pe::Hold::free(), {}, 0.0F, kRate);
  EXPECT_EQ(bank.size(), 3u);
}

// A pedalled passage: rings added as notes come, held by the pedal, by keys
// and free, the pedal lifted and pressed, keys held and let go, segments of
// every length; the AVX2 path and the scalar twins keep the same items in the
// same order and give the same bits.
TEST(Bank, APedalledDampedPassageIsTheSameOnBothPaths) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  pe::Bank fast = new_bank(0.8F), twin = new_bank(0.8F);
  orvane_core::SplitMix64 r(2024);
  Dampers d;
  std::size_t removed = 0, most = 0;
  bool ramped = false;
  const std::size_t lengths[] = {1024, 1024, 300, 7, 1, 128, 1024, 513, 8, 1023};
  for (int step = 0; step < 160; ++step) {
    // Events between segments.
    const int what = static_cast<int>(r.uniform() * 10);
    move_dampers(d, r, what);
    if (what >= 5 && step < 120) {
      const std::size_t count = 5 + static_cast<std::size_t>(r.uniform() * 40);
      for (std::size_t i = 0; i < count; ++i) {
        // Some frequencies repeat, so some adds merge.
        const double f = 30.0 * std::round(1.0 + r.uniform() * 200.0);
        const double amp = std::pow(10.0, -6.0 * r.uniform());
        const double d1 = std::round(r.uniform() * 4.0) * 2.0;
        const double d2 = r.uniform() < 0.2 ? 0.0 : 5.0 + r.uniform() * 40.0;
        const pe::Hold hold = random_hold(r, 3);
        const pe::Gains g = random_gains(r);
        const Partial p{f, amp, d1, d2, r.uniform() * 6.0};
        const float depth = static_cast<float>(r.uniform() * 0.5);
        fast.add(p, hold, g, depth, kRate);
        twin.add(p, hold, g, depth, kRate);
      }
    }
    const std::size_t n = lengths[static_cast<std::size_t>(step) % std::size(lengths)];
    const bool stereo = step % 7 != 3;
    std::vector<float> fl(n), fr(n), tl(n), tr(n);
    const std::size_t before = fast.size();
    for (const auto& item : fast.items()) ramped = ramped || item.landing.gain != item.landing.target;
    fast.render_lanes(fl, fr, stereo, d, kLaw, pe::avx2_kernels());
    twin.render_lanes(tl, tr, stereo, d, kLaw, pe::scalar_kernels());
    ASSERT_TRUE(same_bits(fl, tl)) << "left, step " << step;
    ASSERT_TRUE(same_bits(fr, tr)) << "right, step " << step;
    ASSERT_EQ(fast.size(), twin.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast.keys()[i], twin.keys()[i]) << "item " << i << ", step " << step;
      ASSERT_EQ(fast.items()[i].osc.z, twin.items()[i].osc.z);
      ASSERT_EQ(fast.items()[i].landing.gain, twin.items()[i].landing.gain);
    }
    removed += before > fast.size() ? before - fast.size() : 0;
    most = std::max(most, fast.size());
  }
  // The passage did what it is for.
  EXPECT_GT(removed, 100u);
  EXPECT_GT(most, 200u);
  EXPECT_TRUE(ramped);
}

namespace {

// The bank's rules applied one item at a time through the single-oscillator
// loops, each item with its own step cache and its own ramp: what the bank's
// gathered groups, shared ramp rows and shared powers must add up to, to the
// bit, with the same items in the same order.
class OneAtATime {
 public:
  explicit OneAtATime(float strength) { strength_.fill(strength); }

  void add(const Partial& p, pe::Hold hold, pe::Gains g, float depth) {
    const pe::Bank::Key key{std::bit_cast<std::uint64_t>(p.freq), std::bit_cast<std::uint64_t>(p.decay)};
    for (Item& it : items_) {
      if (it.key != key) continue;
      it.osc.z =
          it.osc.z * static_cast<double>(it.gain) + pe::C64{p.amp * std::cos(p.phase), p.amp * std::sin(p.phase)};
      it.depth = depth;
      it.gain = it.target = 1.0F;
      return;
    }
    items_.push_back({pe::Osc::of(p, kRate, g), hold, depth, 1.0F, 1.0F, key});
  }

  void render(std::vector<float>& l, std::vector<float>& r, bool stereo, const Dampers& d) {
    const std::size_t n = l.size();
    const double u = pe::pedal_damper_depth(d.sustain_value);
    const auto at_depth = [](const pe::Osc& o, double e) {
      return e <= 0.0 ? o.free_step : e >= 1.0 ? o.damped_step : o.free_step * std::exp(e * o.damping);
    };
    const auto& k = pe::scalar_kernels();
    for (std::size_t i = 0; i < items_.size();) {
      Item& it = items_[i];
      pe::C64 step = it.osc.free_step;
      if (it.hold.kind == pe::Hold::Kind::pedal) step = at_depth(it.osc, u);
      if (it.hold.kind == pe::Hold::Kind::key) {
        const unsigned key = it.hold.key;
        const bool open = key >= sy::kFirstUndamped || d.held[key] != 0 || d.sostenuto_held[key];
        const double e = open ? 0.0 : u;
        if (e > static_cast<double>(it.depth)) {
          it.target *= std::pow(kLaw.drop_gain, static_cast<float>(e - static_cast<double>(it.depth)) * strength_[key]);
          it.depth = static_cast<float>(e);
        }
        if (!open) step = at_depth(it.osc, u);
      }
      const bool ramp = it.gain != it.target;
      std::vector<float> row;
      if (ramp) {
        row.resize(n);
        for (float& x : row) x = it.gain = it.gain + kLaw.ramp_coef * (it.target - it.gain);
      }
      const auto p = it.osc.cache.powers(step, n);
      pe::Osc& o = it.osc;
      if (ramp)
        o.z = pe::add_osc_land(o.z, step, p.pow8, p.pown, stereo, o.gains(), row, l, r, n, k);
      else if (stereo)
        o.z = pe::add_osc_stereo(o.z, step, p.pow8, p.pown, o.gains(), l, r, n, k);
      else
        o.z = pe::add_osc(o.z, step, p.pow8, p.pown, l, n, k);
      if (ramp && (std::abs(it.gain - it.target) < 1e-4F * it.target ||
                   it.gain + kLaw.ramp_coef * (it.target - it.gain) == it.gain)) {
        o.z = o.z * static_cast<double>(it.target);
        it.gain = it.target = 1.0F;
      }
      const double g = static_cast<double>(it.gain);
      if (g * g * o.z.norm() < 1e-10) {
        items_[i] = items_.back();
        items_.pop_back();
        continue;
      }
      ++i;
    }
  }

  struct Item {
    pe::Osc osc;
    pe::Hold hold;
    float depth, gain, target;
    pe::Bank::Key key;
  };
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  std::array<float, orvane_core::kKeys> strength_{};
};

}  // namespace

// A passage of rings added in bursts (some merging into ringing items),
// dampers and pedal moving between segments of every length, many items
// falling silent and many landing at once on more ramps than the bank
// shares: the bank renders what the same rules give one item at a time.
TEST(Bank, RendersWhatItsItemsGiveOneAtATime) {
  pe::Bank bank = new_bank(0.6F);
  OneAtATime want(0.6F);
  orvane_core::SplitMix64 r(77);
  Dampers d;
  std::size_t removed = 0, merged = 0, most = 0, most_ramps = 0;
  const std::size_t lengths[] = {1024, 300, 724, 1024, 7, 1017, 1, 512, 1023, 64};
  for (int step = 0; step < 120; ++step) {
    const int what = static_cast<int>(r.uniform() * 8);
    move_dampers(d, r, what);
    if (what >= 5 && step < 90) {
      const std::size_t count = 20 + static_cast<std::size_t>(r.uniform() * 80);
      const std::size_t before = bank.size();
      for (std::size_t i = 0; i < count; ++i) {
        const double f = 25.0 * std::round(1.0 + r.uniform() * 300.0);
        const double amp = std::pow(10.0, -5.5 * r.uniform());
        const double d1 = std::round(r.uniform() * 3.0) * 3.0;
        const double d2 = r.uniform() < 0.1 ? 0.0 : 5.0 + r.uniform() * 60.0;
        const pe::Hold hold = random_hold(r, 4);
        const pe::Gains g = random_gains(r);
        const Partial p{f, amp, d1, d2, r.uniform() * 6.0};
        const float depth = static_cast<float>(r.uniform() * 0.5);
        bank.add(p, hold, g, depth, kRate);
        want.add(p, hold, g, depth);
      }
      merged += before + count - bank.size();
    }
    const std::size_t n = lengths[static_cast<std::size_t>(step) % std::size(lengths)];
    const bool stereo = step % 5 != 2;
    std::vector<float> bl(n), br(n), wl(n), wr(n);
    const std::size_t before = bank.size();
    bank.render_lanes(bl, br, stereo, d, kLaw);
    want.render(wl, wr, stereo, d);
    std::size_t ramps = 0;
    for (const auto& item : bank.items()) ramps += item.landing.gain != 1.0F ? 1 : 0;
    ASSERT_TRUE(same_bits(bl, wl)) << "left, step " << step;
    ASSERT_TRUE(same_bits(br, wr)) << "right, step " << step;
    ASSERT_EQ(bank.size(), want.items().size()) << "step " << step;
    for (std::size_t i = 0; i < bank.size(); ++i) {
      ASSERT_EQ(bank.keys()[i], want.items()[i].key) << "item " << i << ", step " << step;
      ASSERT_EQ(bank.items()[i].osc.z, want.items()[i].osc.z) << "item " << i << ", step " << step;
      ASSERT_EQ(bank.items()[i].landing.gain, want.items()[i].gain) << "item " << i << ", step " << step;
      ASSERT_EQ(bank.items()[i].landing.target, want.items()[i].target) << "item " << i << ", step " << step;
    }
    removed += before > bank.size() ? before - bank.size() : 0;
    most = std::max(most, bank.size());
    most_ramps = std::max(most_ramps, ramps);
  }
  // The passage did what it is for.
  EXPECT_GT(removed, 300u);
  EXPECT_GT(merged, 20u);
  EXPECT_GT(most, 500u);
  EXPECT_GT(most_ramps, 40u);
}

// A bank in eight parts renders what its parts give as banks of their own,
// each holding the items its part takes, summed in part order: whichever
// order the parts render in (as threads take them), with only the parts
// that hold items rendered (as the pool is handed them), the same bits as
// rendering the whole bank at once. The passage ends with every item
// falling silent, parts emptying one by one (an emptied part adds nothing).
TEST(Bank, PartsRenderWhatTheirItemsGiveAsBanksOfTheirOwn) {
  constexpr std::size_t kParts = 8;
  std::array<float, orvane_core::kKeys> s{};
  s.fill(0.7F);
  pe::Bank parted(table(), s, kParts), whole(table(), s, kParts);
  std::vector<pe::Bank> alone;
  for (std::size_t p = 0; p < kParts; ++p) alone.push_back(new_bank(0.7F));
  ASSERT_EQ(parted.parts(), kParts);
  orvane_core::SplitMix64 r(4242);
  Dampers d;
  std::array<std::size_t, kParts> most{};
  std::size_t emptied = 0;
  const std::size_t lengths[] = {1024, 300, 1, 724, 1024, 7, 512, 1023};
  for (int step = 0; step < 140; ++step) {
    const int what = static_cast<int>(r.uniform() * 8);
    move_dampers(d, r, what);
    if (what >= 5 && step < 80) {
      const std::size_t count = 20 + static_cast<std::size_t>(r.uniform() * 60);
      for (std::size_t i = 0; i < count; ++i) {
        // Every item decays, so the parts empty once the adds stop.
        const Partial p{25.0 * std::round(1.0 + r.uniform() * 300.0), std::pow(10.0, -5.0 * r.uniform()),
                        20.0 + std::round(r.uniform() * 3.0) * 10.0, 10.0 + r.uniform() * 60.0, r.uniform() * 6.0};
        const pe::Hold hold = random_hold(r, 4);
        const pe::Gains g = random_gains(r);
        const float depth = static_cast<float>(r.uniform() * 0.5);
        parted.add(p, hold, g, depth, kRate);
        whole.add(p, hold, g, depth, kRate);
        const pe::Bank::Key key{std::bit_cast<std::uint64_t>(p.freq), std::bit_cast<std::uint64_t>(p.decay)};
        alone[parted.part_of(key)].add(p, hold, g, depth, kRate);
      }
    }
    const std::size_t n = lengths[static_cast<std::size_t>(step) % std::size(lengths)];
    const bool stereo = step % 5 != 2;
    // The parts that hold items, in an order drawn afresh each segment.
    std::vector<std::size_t> order;
    for (std::size_t p = 0; p < kParts; ++p)
      if (!parted.items(p).empty()) order.push_back(p);
    for (std::size_t i = order.size(); i > 1; --i)
      std::swap(order[i - 1], order[static_cast<std::size_t>(r.uniform() * static_cast<double>(i))]);
    std::vector<float> pl(n, 0.25F), pr(n, -0.5F), wl = pl, wr = pr, al = pl, ar = pr;
    for (const std::size_t p : order) parted.render_part(p, n, stereo, d, kLaw);
    parted.add_parts(pl, pr, stereo);
    whole.render_lanes(wl, wr, stereo, d, kLaw);
    for (std::size_t p = 0; p < kParts; ++p) {
      std::vector<float> l(n, 0.0F), rr(n, 0.0F);
      if (alone[p].size() == 0) continue;
      alone[p].render_lanes(l, rr, stereo, d, kLaw);
      for (std::size_t i = 0; i < n; ++i) {
        al[i] += l[i];
        if (stereo) ar[i] += rr[i];
      }
    }
    ASSERT_TRUE(same_bits(pl, al)) << "left, step " << step;
    ASSERT_TRUE(same_bits(pr, ar)) << "right, step " << step;
    ASSERT_TRUE(same_bits(wl, al)) << "left at once, step " << step;
    ASSERT_TRUE(same_bits(wr, ar)) << "right at once, step " << step;
    for (std::size_t p = 0; p < kParts; ++p) {
      ASSERT_EQ(parted.items(p).size(), alone[p].size()) << "part " << p << ", step " << step;
      for (std::size_t i = 0; i < alone[p].size(); ++i) {
        ASSERT_EQ(parted.keys(p)[i], alone[p].keys()[i]) << "part " << p << ", step " << step;
        ASSERT_EQ(parted.items(p)[i].osc.z, alone[p].items()[i].osc.z) << "part " << p << ", step " << step;
      }
      if (most[p] > 0 && parted.items(p).empty() && order.end() != std::find(order.begin(), order.end(), p)) ++emptied;
      most[p] = std::max(most[p], parted.items(p).size());
    }
  }
  // Every part took a share of the items, and parts emptied while others rang.
  for (std::size_t p = 0; p < kParts; ++p) EXPECT_GT(most[p], 20u) << "part " << p;
  EXPECT_GE(emptied, 2u);
  EXPECT_EQ(parted.size(), 0u);
}
