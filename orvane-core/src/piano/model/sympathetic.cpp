/*
 * Finds the strings other than the played key's own that answer a note, along two separate paths.
 * The StringTable constructor lays the string partials out as entries sorted by frequency, and the
 * binary searches and the early break in wash_into rest on that order. On one path, excite_into
 * (close matches) and wash_into (a wide bed) filter and sort the note's partials and write
 * partials into the scratch's groups. On the other, drives_into condenses the inputs and ring_into
 * turns the drives into rings. Excite and wash clear and refill the same groups, so a caller
 * sharing one scratch must take the first result before the second call.
 */
#include "piano/model/sympathetic.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "piano/model/model.hpp"

namespace orvane_core::piano::sympathetic {
namespace {
// A damper closes a string within 0.9 s (60 dB); the table gives every entry
// at least that, and the undamped keys' results replace it by 0.
constexpr double kMinDamped = 7.675333333333333;
constexpr double kBuildUp = 8.333333333333334;  // 1 / 0.12 s

double cents_between(double f, double ref) { return std::abs(1200.0 * std::log2(f / ref)); }

bool undamped(unsigned key) { return key >= kFirstUndamped; }

// A stable merge sort that orders `v` by `less` with `scratch` as its only
// extra storage: the order std::stable_sort gives, without its buffer.
template <class T, class Less>
void stable_sort_with(std::vector<T>& v, std::vector<T>& scratch, Less less) {
  const std::size_t n = v.size();
  if (n < 2) return;
  scratch.resize(n);
  T* from = v.data();
  T* to = scratch.data();
  // Runs of 1, 2, 4, ... are merged from one buffer into the other, which then swap roles. Five
  // elements take three passes.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n, so a last run without a partner merges with an empty range
      // and is simply copied across.
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // On a tie std::merge takes from the left run first; the stability of the whole sort rests
      // on this.
      std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
    }
    std::swap(from, to);
  }
  // After an odd number of passes the sorted data lies in scratch and must be copied back.
  if (from != v.data()) std::copy(from, from + n, v.data());
}

// Note partials arrive from override tables as well as from the model; a
// non-finite frequency or amplitude is dropped here rather than allowed to
// poison the searches and sorts below. Into `out`, ascending in frequency.
void sounding(std::span<const NotePartial> partials, std::vector<NotePartial>& out, std::vector<NotePartial>& scratch) {
  out.clear();
  for (const auto& p : partials)
    if (std::isfinite(p.first) && std::isfinite(p.second) && p.second > 0.0) out.push_back(p);
  stable_sort_with(out, scratch, [](const NotePartial& a, const NotePartial& b) { return a.first < b.first; });
}

// Entries with lo <= freq <= hi.
std::pair<std::size_t, std::size_t> span_of(const std::vector<Entry>& e, double lo, double hi) {
  // Gives a half-open index range; entries exactly at lo or hi are included.
  const auto first = std::lower_bound(e.begin(), e.end(), lo, [](const Entry& x, double f) { return x.freq < f; });
  const auto last = std::upper_bound(first, e.end(), hi, [](double f, const Entry& x) { return f < x.freq; });
  return {static_cast<std::size_t>(first - e.begin()), static_cast<std::size_t>(last - e.begin())};
}

// Keeps the 80 strongest (ring, build-up) pairs of a list above 160
// partials, in `pairs`, `scratch` and `kept`.
void cap_pairs(std::vector<Partial>& list, std::vector<std::size_t>& pairs, std::vector<std::size_t>& scratch,
               std::vector<Partial>& kept) {
  constexpr std::size_t kMax = 160;
  if (list.size() <= kMax) return;
  pairs.resize(list.size() / 2);
  // Indices of the ring partials are sorted instead of the partials, so each ring stays with the
  // build-up stored right after it. The list must therefore hold nothing but adjacent pairs, as
  // excite_into writes them.
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = 2 * i;
  stable_sort_with(pairs, scratch,
                   [&](std::size_t a, std::size_t b) { return std::abs(list[a].amp) > std::abs(list[b].amp); });
  kept.clear();
  // A list above 160 holds at least 81 pairs, so the first 80 indices exist. The result runs from
  // strongest to weakest, no longer by frequency.
  for (std::size_t i = 0; i < kMax / 2; ++i) {
    kept.push_back(list[pairs[i]]);
    kept.push_back(list[pairs[i] + 1]);
  }
  // Copying back, rather than swapping, leaves list and kept each with its own reserved storage.
  list.assign(kept.begin(), kept.end());
}

}  // namespace

StringTable::StringTable(const piano::model::Model& model) {
  for (unsigned key = 0; key < kKeys; ++key) {
    const double f0 = model.fundamental(key);
    const double b = model.inharmonicity_of(key);
    for (unsigned n = 1; n <= 24; ++n) {
      const double nd = n;
      // Stiffness stretches the upper partials: with f0 = 440, b = 0.0004 and n = 10, the factor
      // is sqrt(1.04) and f is about 4487 Hz instead of 4400.
      const double f = nd * f0 * std::sqrt(1.0 + b * nd * nd);
      if (f > 8000.0) break;
      const auto [sustain, damped] = model.sustain_rates(key, f);
      entries_.push_back({f, key, sustain, std::max(damped, kMinDamped)});
    }
  }
  // Entries were added key by key, so they need sorting here; those of equal frequency stay in key
  // order.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.freq < b.freq; });
}

Groups StringTable::excite(unsigned played, std::span<const NotePartial> partials, double lower, double upper) const {
  ExciteScratch s;
  excite_into(played, partials, lower, upper, s);
  return std::move(s.groups);
}

void StringTable::excite_into(unsigned played, std::span<const NotePartial> partials, double lower, double upper,
                              ExciteScratch& s) const {
  // Partials within 3 cents of the last kept one fold into it, keeping the
  // larger amplitude, so a string is never excited twice by one note.
  sounding(partials, s.notes, s.notes_scratch);
  std::vector<NotePartial>& merged = s.merged;
  merged.clear();
  for (const auto& [f, a] : s.notes) {
    // The distance is measured from the first partial of a fold, whose frequency stays put, so a
    // chain of close partials cannot drift. With 440, 440.5 and 441 Hz, the second (2.0 cents)
    // folds in and the third (3.9 cents) starts a new one.
    if (!merged.empty() && cents_between(f, merged.back().first) < 3.0) {
      if (a > merged.back().second) merged.back().second = a;
    } else {
      merged.push_back({f, a});
    }
  }

  const double lo_level = lower * 0.12;
  const double hi_level = upper * 0.12;
  const double window = std::exp2(4.0 / 1200.0);
  Groups& out = s.groups;
  out.damped.clear();
  out.undamped.clear();
  for (const auto& [freq, amp] : merged) {
    const auto [first, last] = span_of(entries_, freq / window, freq * window);
    for (std::size_t i = first; i < last; ++i) {
      const Entry& e = entries_[i];
      if (e.key == played) continue;
      const bool top = undamped(e.key);
      // A partial exactly at the 4-cent edge must give nothing, but the cents
      // of two frequencies 4 cents apart come out a rounding error short of
      // 4; weights below a billionth count as 0.
      const double closeness = 1.0 - cents_between(e.freq, freq) / 4.0;
      // The weight falls in a straight line from 1 at a perfect match to 0 at 4 cents. One cent
      // off gives 0.75, which with upper = 1 makes w = 0.09.
      const double w = closeness * (top ? hi_level : lo_level);
      if (!(closeness > 1e-9) || !(w > 0.0)) continue;
      const double x = 0.6180339 * e.freq;
      // The phase is the fractional part of x as a turn, so it depends on the string partial alone
      // and repeats from note to note. 440 Hz gives x = 271.935 and a phase of about 5.87 radians.
      const double phase = kTwoPi * (x - std::trunc(x));
      const double a = w * amp;
      const double d = top ? 0.0 : e.damped;
      auto& list = top ? out.undamped : out.damped;
      // a (e^(-sustain t) - e^(-t / 0.12)): silent at the start, building up.
      list.push_back({e.freq, a, e.sustain, d, phase});
      // The same frequency and phase with opposite amplitude cancel the ring at t = 0. This entry
      // must directly follow its ring, because cap_pairs finds it at the next index.
      list.push_back({e.freq, -a, kBuildUp, d, phase});
    }
  }
  // Each group is cut on its own, so strong undamped strings cannot push out damped ones.
  cap_pairs(out.damped, s.pairs, s.pairs_scratch, s.kept);
  cap_pairs(out.undamped, s.pairs, s.pairs_scratch, s.kept);
}

Groups StringTable::wash(unsigned played, std::span<const NotePartial> partials, double lower, double upper,
                         std::uint64_t seed) const {
  ExciteScratch s;
  wash_into(played, partials, lower, upper, seed, s);
  return std::move(s.groups);
}

void StringTable::wash_into(unsigned played, std::span<const NotePartial> partials, double lower, double upper,
                            std::uint64_t seed, ExciteScratch& s) const {
  Groups& out = s.groups;
  out.damped.clear();
  out.undamped.clear();
  sounding(partials, s.notes, s.notes_scratch);
  const std::vector<NotePartial>& notes = s.notes;
  // The groups are already cleared, so returning here yields an empty result and not the previous
  // note's.
  if (notes.empty() || (lower <= 0.0 && upper <= 0.0)) return;

  SplitMix64 gen(seed ^ 0x9e3779b94514e604ULL);
  const double window = std::exp2(0.25);  // 300 cents
  for (const Entry& e : entries_) {
    if (e.freq > 3000.0) break;
    if (e.key == played) continue;
    const bool top = undamped(e.key);
    const double level = top ? upper : lower;
    if (level <= 0.0) continue;
    const auto first = std::lower_bound(notes.begin(), notes.end(), e.freq / window,
                                        [](const NotePartial& p, double f) { return p.first < f; });
    const auto last = std::upper_bound(first, notes.end(), e.freq * window,
                                       [](double f, const NotePartial& p) { return f < p.first; });
    double j = 0.0;
    for (auto it = first; it != last; ++it) {
      // The weight is 1 in unison and 0 a quarter octave away: a note partial 100 cents off with
      // amplitude 0.3 gives 0.2. The strongest single term counts, not the sum.
      const double term = (1.0 - 4.0 * std::abs(std::log2(it->first / e.freq))) * it->second;
      if (term > j) j = term;
    }
    if (j <= 0.0) continue;
    // One number is drawn for each entry that answers, in table order, so the phases repeat for
    // the same seed and inputs. Moving the draw above the skips would change them all.
    const double u = gen.uniform();
    (top ? out.undamped : out.damped).push_back({e.freq, level * j, e.sustain, top ? 0.0 : e.damped, kTwoPi * u});
  }
}

ExciteScratch::ExciteScratch(const StringTable& table, std::size_t partials) {
  const std::size_t entries = table.entries().size();
  offered.reserve(partials);
  notes.reserve(partials);
  notes_scratch.reserve(partials);
  merged.reserve(partials);
  // Three pairs an entry match the six partials an entry reserved for each group below.
  pairs.reserve(3 * entries);
  pairs_scratch.reserve(3 * entries);
  kept.reserve(160);
  groups.damped.reserve(6 * entries);
  groups.undamped.reserve(6 * entries);
}

RingScratch::RingScratch(std::size_t partials) {
  inputs.reserve(partials);
  kept.reserve(partials);
  kept_scratch.reserve(partials);
  drives.reserve(partials);
  // Every drive rings at most a few string partials, and at most 96 rings
  // stay; the list holds them all before the cut.
  rings.reserve(8 * partials + 96);
  rings_scratch.reserve(8 * partials + 96);
}

std::vector<Drive> drives(std::span<const DriveInput> inputs) {
  std::vector<DriveInput> kept, scratch;
  std::vector<Drive> out;
  drives_into(inputs, kept, scratch, out);
  return out;
}

void drives_into(std::span<const DriveInput> inputs, std::vector<DriveInput>& kept, std::vector<DriveInput>& scratch,
                 std::vector<Drive>& out) {
  kept.clear();
  out.clear();
  for (const DriveInput& in : inputs) {
    // Non-finite inputs (from a malformed override table) are dropped here.
    if (!std::isfinite(in.freq) || !std::isfinite(in.amp) || !std::isfinite(in.decay) || !std::isfinite(in.phase))
      continue;
    if (in.amp > 0.0 && in.decay <= 25.0) kept.push_back(in);
  }
  // With the inputs in ascending order, each needs comparing only with the last drive.
  stable_sort_with(kept, scratch, [](const DriveInput& a, const DriveInput& b) { return a.freq < b.freq; });

  for (const DriveInput& in : kept) {
    if (!out.empty() && cents_between(in.freq, out.back().freq) < 3.0) {
      Drive& d = out.back();
      const double tol = in.decay * 1e-6;
      // Inputs of equal decay, within one part in a million, share a component: the louder one's
      // amplitude and phase stay, and nothing is summed.
      if (std::abs(d.first.decay - in.decay) <= tol) {
        if (in.amp > d.first.amp) d.first.amp = in.amp, d.first.phase = in.phase;
      } else if (std::abs(d.second.decay - in.decay) <= tol) {
        if (in.amp > d.second.amp) d.second.amp = in.amp, d.second.phase = in.phase;
      } else if (in.amp > d.second.amp) {
        // A further decay takes the second place only if it is louder. After (amp 1.0, decay 2)
        // and (0.5, 6), an input of (0.7, 10) replaces the 0.5.
        d.second = {in.amp, in.decay, in.phase};
      }
      // Either component may have just grown, so the louder is put back in first place.
      if (d.second.amp > d.first.amp) std::swap(d.first, d.second);
    } else {
      out.push_back({in.freq, {in.amp, in.decay, in.phase}, {}});
    }
  }
}

std::vector<Ring> StringTable::ring(std::span<const Drive> drives, unsigned played, double corner,
                                    KeyLevel level) const {
  std::vector<Ring> out, scratch;
  ring_into(drives, played, corner, level, out, scratch);
  return out;
}

void StringTable::ring_into(std::span<const Drive> drives, unsigned played, double corner, KeyLevel level,
                            std::vector<Ring>& out, std::vector<Ring>& scratch) const {
  constexpr double kReach = 1.5;  // Hz
  constexpr double kQuarter = std::numbers::pi / 2.0;
  out.clear();
  for (const Drive& d : drives) {
    const double f_drive = d.freq;
    // These bounds leave out entries exactly 1.5 Hz away, whose weight would be 0.
    auto first = std::upper_bound(entries_.begin(), entries_.end(), f_drive - kReach,
                                  [](double f, const Entry& e) { return f < e.freq; });
    auto last =
        std::lower_bound(first, entries_.end(), f_drive + kReach, [](const Entry& e, double f) { return e.freq < f; });
    if (first == last) continue;
    double s1 = 0.0, s2 = 0.0;
    for (auto it = first; it != last; ++it) {
      if (it->key == played) continue;
      const double w = 1.0 - std::abs(it->freq - f_drive) / kReach;
      s1 += w;
      s2 += w * w;
    }
    // Nothing is left when the played key's own partials are the only ones in reach; going on
    // would divide by zero.
    if (!(s2 > 0.0)) continue;
    const double r = f_drive / corner;
    // Dividing by sqrt(s2) keeps the combined power from growing with the number of strings, and
    // min(s1, 1) keeps a lone poor match weak. Weights 0.8 and 0.6 give s2 = 1 and stay as they
    // are; a single 0.5 stays 0.5. The roll-off is 0.71 at the corner and about 0.24 an octave
    // above.
    const double g = std::min(s1, 1.0) / std::sqrt(1.0 + r * r * r * r) / std::sqrt(s2);
    for (auto it = first; it != last; ++it) {
      if (it->key == played) continue;
      const double w = 1.0 - std::abs(it->freq - f_drive) / kReach;
      // The level comes after the normalising, so a silenced key's share is not handed to the
      // other strings.
      const double x = w * g * level(it->key);
      if (!(x > 0.0)) continue;
      // The ring takes its decay from the drive but its frequency from the string, and lags the
      // drive by a quarter turn.
      out.push_back({{d.first.amp * x, d.first.decay, d.first.phase - kQuarter},
                     {d.second.amp * x, d.second.decay, d.second.phase - kQuarter},
                     it->freq,
                     undamped(it->key) ? 0.0 : it->damped,
                     it->key,
                     static_cast<std::uint32_t>(it - entries_.begin())});
    }
  }
  constexpr std::size_t kMaxRings = 96;
  // Up to 96 rings stay in drive order; only a longer list is reordered, loudest first, before the
  // cut.
  if (out.size() > kMaxRings) {
    stable_sort_with(out, scratch, [](const Ring& a, const Ring& b) {
      return a.first.amp + a.second.amp > b.first.amp + b.second.amp;
    });
    out.resize(kMaxRings);
  }
}

}  // namespace orvane_core::piano::sympathetic
