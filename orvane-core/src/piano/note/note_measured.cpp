// Note building, second stage: what the measured voicing tables say about
// each mode (level and two-stage decay), corrected in a fixed sequence
// (evening, ring tables, soft touch, piano size, decay floors, purity, voice
// character), and the mode amplitudes reshaped towards those levels.
#include <cmath>
#include <limits>
#include <numbers>

#include "piano/note/note_build.hpp"
#include "piano/tables/ring.hpp"
#include "piano/tables/tonematch.hpp"
#include "piano/tables/voicing.hpp"

namespace orvane_core::piano::model::note_build {
namespace {

using piano::voicing::Voicing;

// The tables one note reads. every and row are set together or not at all; the other four pointers
// are filled in either case, so a note without an every-key row can still be looked up in them.
struct Sources {
  const Voicing* every = nullptr;  // the every-key table, when its row serves
  const piano::voicing::NoteData* row = nullptr;
  const Voicing* base = nullptr;
  const Voicing* top = nullptr;
  const Voicing* evened = nullptr;
  const Voicing* top_evened = nullptr;
  // Set when a table is read at its closest key and transposed, instead of at the note itself.
  bool nearest = false;
};

// Turns `between_keys` into a choice of tables: below 0.5 the plain ones, from 0.5 to 2.5 the
// clean ones (read at the nearest key from 1.5 up), and from 2.5 the every-key row. If that table
// or its row for this note is absent, the plain ones serve, and `top_balance` picks their top
// pair.
Sources choose(const Params& P, std::uint8_t note) {
  Sources s;
  const double bk = get<"between_keys">(P);
  const bool clean = bk >= 0.5 && bk < 2.5;
  if (bk >= 2.5) {
    if (const Voicing* every = Voicing::every_key()) {
      if (const auto* row = every->note(note)) {
        s.every = every;
        s.row = row;
      }
    }
  }
  s.nearest = bk >= 1.5 && bk < 2.5;
  if (clean) {
    s.base = Voicing::c5_clean();
    s.top = Voicing::c5_top_clean();
    s.evened = Voicing::c5_clean_evened();
    s.top_evened = Voicing::c5_top_clean_evened();
  } else {
    const bool b = get<"top_balance">(P) >= 0.5;
    s.base = Voicing::c5();
    s.top = b ? Voicing::c5_top_b() : Voicing::c5_top();
    s.evened = Voicing::c5_evened();
    s.top_evened = b ? Voicing::c5_top_b_evened() : Voicing::c5_top_evened();
  }
  return s;
}

std::optional<Entry> from_measured(const std::optional<piano::voicing::Measured>& r) {
  if (!r) return std::nullopt;
  return Entry{r->db, r->sigma_after, r->prompt_ratio, r->after_db};
}

// Partial n at frequency f from a table, at the note or, with `nearest`, at
// the measured key nearest to it, moved in frequency and late rate.
std::optional<Entry> look_up(const Voicing& t, bool nearest, std::uint8_t note, double v, unsigned n, double f) {
  if (!nearest) return from_measured(Voicing::partial(t, note, v, n, f));
  // The search starts from the first key, so the table must hold at least one.
  std::uint8_t m = t.notes.front().first;
  int best = std::abs(int(m) - int(note));
  for (const auto& [key, data] : t.notes) {
    const int dist = std::abs(int(key) - int(note));
    if (dist < best) best = dist, m = key;  // keys ascend, so a tie keeps the lower key
  }
  // Frequency ratio from key m to the note. With note 62 and nearest key 60, g is about 1.122: a
  // partial at 587 Hz is looked up near 523 Hz, and a late rate of 1.0 comes back as 1.122. The
  // prompt ratio stays, so the prompt rate scales by g too.
  const double g = std::exp2((double(note) - double(m)) / 12.0);
  auto r = from_measured(Voicing::partial(t, m, v, n, f / g));
  if (r) r->sigma *= g;
  return r;
}

// The level goes by partial number and the decay by frequency; an entry needs both. Call it only
// when s.row is set, since s.every is then set as well.
std::optional<Entry> look_up_row(const Sources& s, double v, unsigned n, double f) {
  const auto level = Voicing::amp(s.row->amp_db, s.every->velocities, v, n);
  if (!level) return std::nullopt;
  const auto decay = Voicing::decay_at(*s.row, s.every->velocities, v, f);
  if (!decay) return std::nullopt;
  return Entry{*level, decay->sigma_after, decay->prompt_ratio, decay->after_db};
}

// The decay of `a` moved towards `b` by t (rates geometrically, the after
// level linearly); the level stays.
std::optional<Entry> even_towards(const std::optional<Entry>& a, const std::optional<Entry>& b, double t) {
  // Without a partner to move towards, `a` is returned as it is, so a partial found only in `b`
  // stays missing.
  if (!a || !b) return a;
  Entry e = *a;
  // Halfway between rates 1 and 4 this gives 2, not 2.5. The ratio form needs rates above zero.
  e.sigma = a->sigma * std::pow(b->sigma / a->sigma, t);
  e.p = a->p * std::pow(b->p / a->p, t);
  e.alpha = a->alpha + t * (b->alpha - a->alpha);
  return e;
}

// Sorts its own copy, so the caller's order survives. The list must not be empty; the caller asks
// for three or more values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// For an even count this takes the higher of the two middle values: 1, 2, 3, 4 gives 3. The list
// must not be empty; callers check for at least two.
double upper_middle(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool any_present(const MeasuredList& list) {
  return std::any_of(list.begin(), list.end(), [](const auto& e) { return e.has_value(); });
}

// The four values purity smooths: level, log late rate, log prompt ratio,
// after level.
double value_of(const Entry& e, int which) {
  switch (which) {
    case 0:
      return e.l;
    case 1:
      // The floor keeps the logarithm finite for a zero rate. Working in logs makes the smoothing
      // average rates geometrically.
      return std::log(std::max(e.sigma, 1e-9));
    case 2:
      return std::log(std::max(e.p, 1e-9));
    default:
      return e.alpha;
  }
}
// Inverse of value_of: the two rate values come in as logs and leave through exp, so they are
// always written back positive.
void set_value(Entry& e, int which, double y) {
  switch (which) {
    case 0:
      e.l = y;
      break;
    case 1:
      e.sigma = std::exp(y);
      break;
    case 2:
      e.p = std::exp(y);
      break;
    default:
      e.alpha = y;
      break;
  }
}

// Moves each value by the share u towards a weighted mean of its neighbours, in one of two ways
// chosen by `purity_model`. Modes without an entry stay without one.
void purity(const Setup& s, const Params& P, MeasuredList& list, double u) {
  // All reading is from this copy and all writing goes to `list`. Smoothing in place would feed
  // already smoothed partials into the next ones and make the result depend on direction.
  const MeasuredList before = list;
  const std::size_t N = list.size();
  constexpr double kWeights[] = {1, 2, 3, 2, 1};
  if (get<"purity_model">(P) >= 0.5) {
    // Smooth each value's deviation from a straight line over log frequency,
    // using only the partials within 40 dB of the strongest.
    double top = -std::numeric_limits<double>::infinity();
    for (const auto& e : before)
      if (e) top = std::max(top, e->l);
    const double theta = top - 40.0;
    std::vector<char> ok(N, 0);
    std::vector<double> x(N, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
      ok[i] = before[i] && before[i]->l >= theta;
      // Octaves above f0, held at 0 for a mode that lies below it.
      x[i] = std::log2(std::max(s.modes[i].f / s.f0, 1.0));
    }
    for (int which = 0; which < 4; ++which) {
      double mx = 0.0, my = 0.0;
      std::size_t count = 0;
      // The fit and the smoothing both start at index 1, so the fundamental is not changed here
      // and does not tilt the line, though its level counts in the 40 dB threshold.
      for (std::size_t i = 1; i < N; ++i) {
        if (!ok[i]) continue;
        mx += x[i];
        my += value_of(*before[i], which);
        ++count;
      }
      if (count == 0) continue;
      mx /= double(count);
      my /= double(count);
      double sxx = 0.0, sxy = 0.0;
      for (std::size_t i = 1; i < N; ++i) {
        if (!ok[i]) continue;
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (value_of(*before[i], which) - my);
      }
      // Two points would lie exactly on a sloped line and leave nothing to smooth, so fewer than
      // three fall back to a flat line through the mean.
      const double c = count > 2 && sxx > 1e-9 ? sxy / sxx : 0.0;
      // Slot 0 stays at zero, so a fundamental that passes the threshold enters its neighbours'
      // averages as a point on the line.
      std::vector<double> r(N, 0.0);
      for (std::size_t i = 1; i < N; ++i)
        if (ok[i]) r[i] = value_of(*before[i], which) - (my + c * (x[i] - mx));
      for (std::size_t i = 1; i < N; ++i) {
        if (!ok[i]) continue;
        double sum = 0.0, weight = 0.0;
        for (int d = -2; d <= 2; ++d) {
          const std::ptrdiff_t j = std::ptrdiff_t(i) + d;
          if (j < 0 || j >= std::ptrdiff_t(N) || !ok[j]) continue;
          sum += kWeights[d + 2] * r[j];
          weight += kWeights[d + 2];
        }
        // The weight is at least 3, because partial i itself always passes the test, so the
        // division is sound.
        const double rho = sum / weight;
        // Only the deviation is smoothed; the line keeps its slope. With u = 1, a deviation of 6
        // dB among neighbours averaging 2 dB becomes 2 dB.
        set_value(*list[i], which, value_of(*before[i], which) + u * (rho - r[i]));
      }
    }
    return;
  }
  // Plain neighbour smoothing; near the bottom the far neighbours count less
  // when the note has few modes.
  const double c = std::clamp((double(N) - 12.0) / 12.0, 0.0, 1.0);
  for (std::size_t i = 0; i < N; ++i) {
    if (!before[i]) continue;
    const std::size_t n = i + 1;
    // How far neighbours count in full: 0 for the fundamental, 1 for the second partial, 2 from
    // the third up. Those beyond are scaled by c, which is 0 up to 12 modes, 0.5 at 18 and 1 from
    // 24, so with 12 modes the fundamental is left alone.
    const std::size_t near = std::min<std::size_t>(n - 1, 2);
    double mean[4] = {0, 0, 0, 0};
    double weight = 0.0;
    for (int d = -2; d <= 2; ++d) {
      const std::ptrdiff_t j = std::ptrdiff_t(i) + d;
      if (j < 0 || j >= std::ptrdiff_t(N) || !before[j]) continue;
      double w = kWeights[d + 2];
      if (std::size_t(std::abs(d)) > near) w *= c;
      if (!(w > 0.0)) continue;
      for (int which = 0; which < 4; ++which) mean[which] += w * value_of(*before[j], which);
      weight += w;
    }
    for (int which = 0; which < 4; ++which) {
      const double y = value_of(*before[i], which);
      set_value(*list[i], which, y + u * (mean[which] / weight - y));
    }
  }
}

}  // namespace

// Builds the entry list, corrects it in place, then derives the mode amplitudes from the final
// values, so a level correction must come before the amplitude block to be heard in s.modes. The
// returned list is either empty or has one slot per mode with at least one filled. With s.tm at 0
// the list is empty and the modes are untouched.
MeasuredList measure(const Model& m, Setup& s) {
  const Params& P = *s.P;
  const std::uint8_t note = s.note;
  const double v = s.v;
  const std::size_t N = s.modes.size();
  const Sources src = choose(P, note);
  MeasuredList list;

  // Look-ups, evening and the top blend.
  if (s.tm > 0.0 && (src.row || src.base) && N > 0) {
    const double eps = std::clamp(get<"even_keys">(P), 0.0, 1.0);
    const double tau = get<"treble_fall">(P);
    // An every-key row is used alone; the top tables are blended only with the base tables.
    const bool use_top = !src.row && src.top && tau > 0.0;
    list.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
      const unsigned n = static_cast<unsigned>(i + 1);
      const double f = s.modes[i].f;
      // Does not check its table pointer; each use below is guarded by a test that the table
      // exists.
      const auto Q = [&](const Voicing* t) { return look_up(*t, src.nearest, note, v, n, f); };
      std::optional<Entry> base;
      if (src.row) {
        base = look_up_row(src, v, n, f);
      } else if (eps <= 0.0 || eps >= 1.0 || !src.evened) {
        // At 1 the evened table replaces the whole entry, level included, whereas values between 0
        // and 1 move only the decay and keep the base level.
        base = (eps >= 1.0 && src.evened) ? Q(src.evened) : Q(src.base);
      } else {
        base = even_towards(Q(src.base), Q(src.evened), eps);
      }
      if (!use_top) {
        list[i] = base;
        continue;
      }
      std::optional<Entry> top;
      if (eps >= 1.0 || eps <= 0.0 || !src.top_evened)
        top = (src.top_evened && eps > 0.0) ? Q(src.top_evened) : Q(src.top);
      else
        top = even_towards(Q(src.top), Q(src.top_evened), eps);
      if (base && top) {
        Entry e = *base;
        // With tau = 0.5, levels of -20 and -30 dB give -25, and late rates of 1 and 4 give 2.
        e.l = base->l + tau * (top->l - base->l);
        e.alpha = base->alpha + tau * (top->alpha - base->alpha);
        e.sigma = base->sigma * std::pow(top->sigma / base->sigma, tau);
        e.p = base->p * std::pow(top->p / base->p, tau);
        list[i] = e;
      } else {
        // With only one side present there is nothing to blend, so tau picks a side, and the
        // picked side may be the missing one.
        list[i] = tau >= 0.5 ? top : base;
      }
    }
    // An empty list is the signal for no measured data and sends the note to the tone-match branch
    // below.
    if (!any_present(list)) list.clear();
  }

  if (!list.empty()) {
    // Ring evening. An every-key partial whose prompt rate stands far
    // from its neighbours' is brought to their median.
    if (src.row && get<"ring_even">(P) >= 0.5) {
      // Only the first four partials are compared, each with the same partial of the keys up to
      // two semitones away, at its frequency moved by the same interval.
      for (std::size_t i = 0; i < std::min<std::size_t>(4, N); ++i) {
        if (!list[i]) continue;
        Entry& e = *list[i];
        const unsigned n = static_cast<unsigned>(i + 1);
        std::vector<double> rates;
        for (int d : {-2, -1, 1, 2}) {
          const int other = int(note) + d;
          if (other < 0 || other > 255) continue;
          const auto* row = src.every->note(static_cast<std::uint8_t>(other));
          if (!row || !Voicing::amp(row->amp_db, src.every->velocities, v, n)) continue;
          if (const auto dec = Voicing::decay_at(*row, src.every->velocities, v, s.modes[i].f * std::exp2(d / 12.0)))
            rates.push_back(dec->sigma_after * dec->prompt_ratio);
        }
        if (rates.size() >= 3 && e.sigma > 0.0) {
          const double mu = median(rates);
          // Only the prompt ratio moves; the late rate stays. With a median of 4 the accepted band
          // is 1.6 to 10: sigma 0.5 with p 30 gives 15, so p becomes 8 and the prompt rate 4.
          // Three of the four neighbours must have data.
          if (mu / 2.5 > e.sigma * e.p || e.sigma * e.p > 2.5 * mu) e.p = std::max(mu / e.sigma, 1.0);
        }
      }
    }

    // Soft touch (measured below the softest layer; not the soft pedal).
    if (get<"soft_model">(P) >= 0.5) {
      if (const auto* touch = piano::voicing::Touch::table())
        for (std::size_t i = 0; i < N; ++i)
          if (list[i]) list[i]->l += piano::voicing::db(*touch, note, v, static_cast<unsigned>(i + 1));
    }

    // Ring tables. The late rate moves towards the table, never above the
    // prompt rate, which stays.
    const double r = std::clamp(get<"ring_model">(P), 0.0, 1.0);
    if (r > 0.0) {
      const piano::ring::RingTable* table = piano::ring::RingTable::grands();
      if (get<"ring_even">(P) >= 0.5 && piano::ring::RingTable::grands_b()) table = piano::ring::RingTable::grands_b();
      if (table) {
        const double A = piano::ring::RingTable::after_db(*table, note, v) * r;
        // Declared outside the loop on purpose of carrying over: a partial the table has no rate
        // for reuses the factor of the last one that had.
        double w = 1.0;
        for (std::size_t i = 0; i < N; ++i) {
          if (!list[i]) continue;
          Entry& e = *list[i];
          const auto sig = piano::ring::RingTable::sigma(*table, note, v, static_cast<unsigned>(i + 1));
          if (sig && e.sigma > 0.0) w = std::pow(*sig / e.sigma, r);
          const double q = e.sigma * e.p;
          // Late rate capped at the prompt rate q. With sigma 1, p 3, a table rate of 5 and r = 1,
          // late is 3 and p becomes 1, so sigma x p is still 3.
          const double late = (e.sigma * w < q || std::isnan(q)) ? e.sigma * w : q;
          e.p = q / late;
          e.sigma = late;
          e.alpha += A;
        }
      }
    }

    // Ring tone; only cuts apply.
    const double g = std::clamp(get<"ring_tone">(P), 0.0, 1.0);
    if (g > 0.0) {
      if (const auto* tone = piano::ring::RingTone::table()) {
        for (std::size_t i = 0; i < N; ++i) {
          if (!list[i]) continue;
          double offset = 0.0;
          if (note >= 21 && note <= 108 && std::size_t(note - 21) < tone->partials.size()) {
            const auto& row = tone->partials[note - 21];
            if (i < row.size()) offset = row[i];
          }
          // Positive offsets are dropped. Notes outside 21 to 108 and partials past the end of a
          // row get 0.
          list[i]->alpha += std::min(offset, 0.0) * g;
        }
      }
    }

    // Piano size, strike position and hammer weight.
    if (get<"build_model">(P) >= 0.5) {
      constexpr std::pair<double, double> kRate[] = {{21, 1},   {46, 1},    {54, 0.6}, {60, 0.4},
                                                     {72, 0.3}, {84, 0.27}, {108, 0.3}};
      constexpr std::pair<double, double> kFund[] = {{21, -4.5}, {30, -7}, {40, -8.5}, {45, -5}, {49, 0}, {108, 0}};
      constexpr std::pair<double, double> kPos[] = {{21, 0.85}, {36, 0.75}, {48, 0.5}, {54, 0.4}, {108, 0.3}};
      const double size = get<"size">(P);
      const double c_r = piecewise(kRate, note), c_l = piecewise(kFund, note);
      // Divides the late rates below. At note 60 the base is 0.4: size 0.5 gives 0.63, so decay is
      // about 1.6 times faster, and size 1.5 gives 1.32, so it is slower. Size 1 gives exactly 1,
      // as do notes up to 46 at any size.
      const double D = size <= 1.0 ? std::pow(c_r, 1.0 - size) : std::pow(c_r, -0.6 * (size - 1.0));
      // Level change of the fundamental alone: at note 40, size 0.5 gives -4.25 dB and size 1.5
      // gives +4.25 dB. It is zero from note 49 up.
      const double delta = size <= 1.0 ? (1.0 - size) * c_l : -(size - 1.0) * c_l;
      const double c_h = 20.0 * piecewise(kPos, note);
      const double x = get<"strike_position">(P);
      std::vector<double> shift(N, 0.0);
      double before = 0.0, after = 0.0;
      for (std::size_t i = 0; i < N; ++i) {
        if (!list[i]) continue;
        const double n = double(i + 1);
        double e_n = 0.0, d_n = 0.0;
        if (x != 0.12) {
          // Compares the partial's strength at strike point x with that at 0.12. The 0.1 floor
          // keeps a partial struck at its node from going to minus infinity. For n = 4 and x =
          // 0.25 at note 48, the sines are 0.1 (floored) and 0.998 and c_h is 10, giving about -10
          // dB.
          e_n = std::clamp(c_h * std::log10(std::max(std::abs(std::sin(n * std::numbers::pi * x)), 0.1) /
                                            std::max(std::abs(std::sin(0.12 * n * std::numbers::pi)), 0.1)),
                           -14.0, 14.0);
        }
        if (s.w_h != 1.0) {
          const double y = 2.0 * s.mode_freq(unsigned(i + 1)) * s.T_c;
          // With s.w_h = 2 and y = 1 this is 20 log10(2/5), about -8 dB; low partials, where y is
          // small, hardly change.
          d_n = std::clamp(20.0 * std::log10((y * y + 1.0) / ((s.w_h * y) * (s.w_h * y) + 1.0)), -12.0, 12.0);
        }
        shift[i] = e_n + d_n;
        before += std::pow(10.0, list[i]->l / 10.0);
        after += std::pow(10.0, (list[i]->l + shift[i]) / 10.0);
      }
      // Makes up for the summed energy the shifts added or took. The fundamental's delta is added
      // after it and is not compensated.
      const double E = 10.0 * std::log10(before / std::max(after, 1e-30));
      for (std::size_t i = 0; i < N; ++i) {
        if (!list[i]) continue;
        list[i]->sigma /= D;
        list[i]->l += shift[i] + E + (i == 0 ? delta : 0.0);
      }
    }

    // Decay floors.
    const bool pm = get<"prompt_model">(P) >= 0.5;
    for (std::size_t i = 0; i < N; ++i) {
      if (!list[i]) continue;
      Entry& e = *list[i];
      const double floor = (s.h_c(s.modes[i].f) + s.sigma0) * s.R / 3.0;
      if (e.sigma < floor) {
        // Must run before sigma is raised, as it needs the old rate. With sigma 0.2, p 6 and a
        // floor of 0.4, p becomes 3 and the prompt rate stays 1.2; without `prompt_model` p stays
        // 6 and the prompt rate doubles.
        if (pm) e.p = std::max(e.sigma * e.p / floor, 1.0);
        e.sigma = floor;
      }
    }
    // Values of up to three present partials on each side, without partial i. Testing list[j]
    // keeps out the zeros that stand for missing entries.
    const auto neighbours = [&](const std::vector<double>& values, std::size_t i) {
      std::vector<double> out;
      for (std::size_t j = i >= 3 ? i - 3 : 0; j <= std::min(N - 1, i + 3); ++j)
        if (j != i && list[j]) out.push_back(values[j]);
      return out;
    };
    {
      // Taken after the first floor and before any raise below, so that one raised partial does
      // not lift the next.
      std::vector<double> sig(N, 0.0);
      for (std::size_t i = 0; i < N; ++i)
        if (list[i]) sig[i] = list[i]->sigma;
      for (std::size_t i = 0; i < N; ++i) {
        if (!list[i]) continue;
        const auto around = neighbours(sig, i);
        if (around.size() < 2) continue;
        // A partial may ring at most twice as long as its neighbours: around rates 1, 2, 3 and 4
        // the middle is 3 and the floor 1.5.
        const double nu = 0.5 * upper_middle(around);
        Entry& e = *list[i];
        if (e.sigma < nu) {
          if (pm) e.p = std::max(e.sigma * e.p / nu, 1.0);
          e.sigma = nu;
        }
      }
    }
    if (pm) {
      // Collected only now because both floors may have changed sigma and p.
      std::vector<double> prompt(N, 0.0);
      for (std::size_t i = 0; i < N; ++i)
        if (list[i]) prompt[i] = list[i]->sigma * list[i]->p;
      for (std::size_t i = 0; i < N; ++i) {
        if (!list[i]) continue;
        const auto around = neighbours(prompt, i);
        if (around.size() < 2) continue;
        const double mid = upper_middle(around);
        Entry& e = *list[i];
        // Written as max-then-min so that odd override data cannot invert the band.
        const double q = std::min(std::max(e.sigma * e.p, 0.5 * mid), 2.0 * mid);
        // With mid 6 a prompt rate of 20 is cut to 12, so at sigma 1.5 p is 8. The limit of 1
        // keeps the prompt rate from falling below the late one.
        e.p = std::max(q / e.sigma, 1.0);
      }
    }

    // Purity.
    const double pur = get<"purity">(P);
    // s.b closes its share of the gap between `purity` and 1: 0.5 with s.b at 0.4 gives 0.7.
    const double u = pur + s.b * (1.0 - pur);
    if (u > 0.0) purity(s, P, list, u);

    // Voice character.
    if (m.voice.amount() != 0.0) {
      // Runs after the floors and purity, so what the voice does to the decay is neither limited
      // nor smoothed by them.
      for (std::size_t i = 0; i < N; ++i) {
        if (!list[i]) continue;
        const double f = s.modes[i].f;
        list[i]->l += m.voice.level_db(s.k, unsigned(i + 1), f);
        list[i]->sigma /= m.voice.ring(f);
        list[i]->alpha += m.voice.bloom_db(f);
      }
    }

    // Mode amplitudes from the measured levels.
    const double t = s.tm;
    const double h = get<"hardness">(P);
    const bool hm = get<"hardness_model">(P) >= 0.5;
    double E_p = 0.0;
    // The energy of the modes as they arrive, taken before the loop below overwrites them; it
    // becomes the target after reshaping.
    for (const Mode& mode : s.modes) E_p += mode.a * mode.a;
    if (hm && h != 0.55) {
      const auto E = [&](double x, double y) { return m.rule_energy(s.k, m.hammer_of(s.k, x, s.soft, y)); };
      const double medium_own = m.medium_rule_energy(s.k, s.soft, true);
      const double medium_even = m.medium_rule_energy(s.k, s.soft, false);
      // Moves the target from the rule energy at hardness h to that at 0.55, with the two medium
      // energies entering the opposite way round. The effect of h on the balance is put back by
      // the tilt further down.
      E_p *= E(s.vel, 0.55) * medium_own / std::max(E(s.vel, h) * medium_even, 1e-300);
    }
    const piano::tonematch::ToneMatch* even = nullptr;
    std::vector<double> curve;
    const double even_tone = get<"even_tone">(P);
    if (!src.row && even_tone > 0.0) {
      even = piano::tonematch::ToneMatch::even();
      if (even) curve = piano::tonematch::ToneMatch::curve(*even, note, v);
    }
    // Exponent of a tilt over frequency that leaves the fundamental alone. Without
    // `hardness_model`, h = 0.75 gives 0.5, which doubles a partial at four times f0; with it the
    // exponent is fixed at 0.1.
    const double gamma = hm ? 2.0 * (0.55 - 0.5) : 2.0 * (h - 0.5);
    for (std::size_t i = 0; i < N; ++i) {
      const double ratio = s.modes[i].f / s.f0;
      // A mode without an entry gets a tiny level instead of zero, because its logarithm is taken
      // next.
      double e_R = list[i] ? std::pow(10.0, list[i]->l / 20.0) * std::pow(std::max(ratio, 1.0), gamma) : 1e-9;
      if (even) e_R *= std::pow(10.0, piano::tonematch::ToneMatch::at(*even, curve, ratio) * even_tone / 20.0);
      // Geometric blend by t: a measured 0.04 and a modelled 0.01 give 0.02 at t = 0.5.
      s.modes[i].a = std::exp(t * std::log(e_R) + (1.0 - t) * std::log(std::max(s.modes[i].a, 1e-30)));
    }
    double sum = 0.0;
    for (const Mode& mode : s.modes) sum += mode.a * mode.a;
    if (sum > 0.0) {
      // The tables decide the balance between modes, while the total energy returns to E_p.
      const double g_e = std::sqrt(E_p / sum);
      for (Mode& mode : s.modes) mode.a *= g_e;
    }
    if (hm && h != 0.55) {
      double E_T = 0.0, after = 0.0;
      for (Mode& mode : s.modes) {
        E_T += mode.a * mode.a;
        mode.a *= std::pow(std::pow(std::max(mode.f / s.f0, 1.0), 2.0 * (h - 0.55)), t);
        after += mode.a * mode.a;
      }
      if (after > 0.0) {
        // The power 0.25, where 0.5 would restore the energy fully, undoes half of the tilt's
        // change in dB. If the tilt makes the energy 4 times as large, the gain is 0.707 and the
        // note ends at twice E_T.
        const double g_e = std::pow(E_T / after, 0.25);
        for (Mode& mode : s.modes) mode.a *= g_e;
      }
    }
  } else if (s.tm > 0.0) {
    // Without measured data, the tone-match curve alone, energy kept.
    if (const auto* c5 = piano::tonematch::ToneMatch::c5()) {
      const auto curve = piano::tonematch::ToneMatch::curve(*c5, note, v);
      double before = 0.0, after = 0.0;
      for (Mode& mode : s.modes) {
        before += mode.a * mode.a;
        // s.tm scales the curve in dB, so 6 dB at 0.5 acts as 3 dB.
        mode.a *= std::pow(10.0, piano::tonematch::ToneMatch::at(*c5, curve, mode.f / s.f0) * s.tm / 20.0);
        after += mode.a * mode.a;
      }
      if (after > 0.0) {
        const double g_e = std::sqrt(before / after);
        for (Mode& mode : s.modes) mode.a *= g_e;
      }
    }
  }
  return list;
}

}  // namespace orvane_core::piano::model::note_build
