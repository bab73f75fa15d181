/*
 * Turns voicing texts into tables of levels and decays per key, layer and partial, and
 * interpolates in them. A text is read with its keys as strings, merged with an optional second
 * text and sorted by key number; the result passes through a binary form that can be kept between
 * runs. A look-up picks the two measured keys around the wanted one, then the layers around the
 * velocity and, for decays, the partials around the frequency, holding the edge values outside the
 * measured range. The smoothed and filtered tables are copies derived from the loaded ones. The
 * touch table at the end has its own reader and look-up.
 */
#include "piano/tables/voicing.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/strict_json.hpp"
#include "embed/piano_touch.hpp"
#include "embed/piano_voicing.hpp"
#include "embed/piano_voicing_every.hpp"
#include "embed/piano_voicing_top.hpp"
#include "embed/piano_voicing_top_b.hpp"
#include "frame/cache_files.hpp"
#include "frame/keys.hpp"
#include "piano/tables/flat_bytes.hpp"
#include "piano/tables/loader.hpp"

namespace orvane_core::piano::voicing {

namespace js = orvane_core::json;

namespace {

// The names stand in the order of the fields of `Decay`, because the three values are returned by
// position.
Decay read_decay(const js::Value& v) {
  js::Record rec(v, {"sigma_after", "prompt_ratio", "after_db"}, 3, "decay", js::Form::object_or_array);
  return {js::number(rec.at(0)), js::number(rec.at(1)), js::number(rec.at(2))};
}

NoteData read_note(const js::Value& v) {
  js::Record rec(v, {"freq", "amp_db", "decay"}, 3, "voicing note", js::Form::object_or_array);
  NoteData note;
  note.freq = js::numbers(rec.at(0));
  for (const auto& row : js::array(rec.at(1))) note.amp_db.push_back(js::numbers_or_null(row));
  for (const auto& row : js::array(rec.at(2))) {
    auto& out = note.decay.emplace_back();
    for (const auto& cell : js::array(row)) {
      // A null cell still takes its place in the row, so index j means partial j + 1 in the
      // frequencies, levels and decays alike.
      if (cell.is_null())
        out.emplace_back(std::nullopt);
      else
        out.emplace_back(read_decay(cell));
    }
  }
  return note;
}

// Keys stay strings until both texts are merged; `parse_with` turns them into numbers afterwards.
struct Text {
  std::vector<double> velocities;
  std::vector<std::pair<std::string, NoteData>> notes;  // in text order
};

std::expected<Text, std::string> read_text(std::string_view text) {
  return js::read_json_text<Text>(text, [](const js::Value& v) {
    js::Record rec(v, {"velocities", "notes"}, 2, "voicing table", js::Form::object_or_array);
    Text t;
    t.velocities = js::numbers(rec.at(0));
    for (const auto& [key, note] : js::object(rec.at(1))) t.notes.emplace_back(key, read_note(note));
    return t;
  });
}

// Rates are blended on a logarithmic scale, the after level linearly.
Decay blend(const Decay& lo, const Decay& hi, double t) {
  // Both rates must be above zero for the logarithms. Halfway between rates of 0.5 and 2 the
  // result is 1, the geometric mean, where a linear blend would give 1.25.
  Decay d;
  d.sigma_after = std::exp(std::log(lo.sigma_after) + t * (std::log(hi.sigma_after) - std::log(lo.sigma_after)));
  d.prompt_ratio = std::exp(std::log(lo.prompt_ratio) + t * (std::log(hi.prompt_ratio) - std::log(lo.prompt_ratio)));
  d.after_db = lo.after_db + t * (hi.after_db - lo.after_db);
  return d;
}

// Rows may differ in length: a partial past the end of its row counts as missing, just like a null
// cell.
std::optional<double> level_entry(const Levels& amp_db, std::size_t row, unsigned k) {
  if (row >= amp_db.size() || k == 0 || k - 1 >= amp_db[row].size()) return std::nullopt;
  return amp_db[row][k - 1];
}

// The result has three states: null outside the lists, a pointer to an empty entry, or a pointer
// to a decay. It points into the table passed in and is valid only as long as that table is
// unchanged.
const std::optional<Decay>* decay_entry(const Decays& decay, std::size_t row, std::size_t j) {
  if (row >= decay.size() || j >= decay[row].size()) return nullptr;
  return &decay[row][j];
}

// `evened` takes logarithms of both rates, so entries with a rate of zero or less are left out
// there together with the missing ones.
bool usable(const std::optional<Decay>* d) {
  return d != nullptr && d->has_value() && (*d)->sigma_after > 0.0 && (*d)->prompt_ratio > 0.0;
}

}  // namespace

std::expected<Voicing, std::string> Voicing::parse_with(std::string_view text, std::optional<std::string_view> top) {
  auto first = read_text(text);
  if (!first) return std::unexpected(std::move(first.error()));
  if (top) {
    auto second = read_text(*top);
    if (!second) return std::unexpected(std::move(second.error()));
    // Rows are found by layer index alone, so notes from two texts can share one velocity list
    // only when the lists are equal number for number.
    if (second->velocities != first->velocities)
      return std::unexpected(std::string("the two voicing tables have different velocity layers"));
    for (auto& [key, note] : second->notes) {
      // Keys are matched by their text, and a match replaces the whole note, not single partials.
      // New keys go to the end, which is why sorting waits until after the merge.
      auto it = std::find_if(first->notes.begin(), first->notes.end(), [&](const auto& e) { return e.first == key; });
      if (it != first->notes.end())
        it->second = std::move(note);
      else
        first->notes.emplace_back(key, std::move(note));
    }
  }
  Voicing out;
  out.velocities = std::move(first->velocities);
  for (auto& [key, note] : first->notes) {
    // A name that gives no key number is dropped without an error; the table fails only when no
    // note is left.
    if (auto number = js::key_number(key)) out.notes.emplace_back(*number, std::move(note));
  }
  // `partial` and `note` search by bisection and need this order. Being stable, the sort leaves
  // notes with equal numbers in the order they had.
  std::stable_sort(out.notes.begin(), out.notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The look-ups take the first or last note without testing for an empty list, so a table without
  // notes must not get past this point.
  if (out.notes.empty() || out.velocities.empty()) return std::unexpected(std::string("empty voicing table"));
  return out;
}

// The bytes carry no field names: each list is its length followed by its items, in a fixed order.
// `from_bytes` reads in exactly this order, so a change here needs the same change there.
std::string Voicing::to_bytes(const Voicing& table) {
  piano::tables::FlatWriter w;
  w.count(table.velocities.size());
  for (const double v : table.velocities) w.number(v);
  w.count(table.notes.size());
  for (const auto& [key, note] : table.notes) {
    w.count(key);
    w.count(note.freq.size());
    for (const double f : note.freq) w.number(f);
    w.count(note.amp_db.size());
    for (const auto& layer : note.amp_db) {
      w.count(layer.size());
      for (const auto& x : layer) w.maybe(x);
    }
    w.count(note.decay.size());
    for (const auto& layer : note.decay) {
      w.count(layer.size());
      for (const auto& d : layer) {
        // A present decay is a 1 and three numbers, a missing one just a 0. A layer of two decays
        // with the second missing is therefore written as 2, 1, three numbers, 0.
        w.count(d ? 1 : 0);
        if (d) {
          w.number(d->sigma_after);
          w.number(d->prompt_ratio);
          w.number(d->after_db);
        }
      }
    }
  }
  return w.take();
}

// Bytes that don't fit are refused as a whole: the first failed read returns none and drops what
// was built so far, so no half-filled table gets out.
std::optional<Voicing> Voicing::from_bytes(std::string_view bytes) {
  piano::tables::FlatReader r(bytes);
  Voicing t;
  const auto numbers = [&r](std::vector<double>& out) {
    const auto n = r.count();
    if (!n) return false;
    for (std::uint64_t i = 0; i < *n; ++i) {
      const auto x = r.number();
      if (!x) return false;
      out.push_back(*x);
    }
    return true;
  };
  if (!numbers(t.velocities) || t.velocities.empty()) return std::nullopt;
  const auto notes = r.count(32);
  if (!notes || *notes == 0) return std::nullopt;
  for (std::uint64_t i = 0; i < *notes; ++i) {
    // The limit of 255 keeps the later cast to eight bits from changing the key. Equal neighbours
    // are let through, since `parse_with` doesn't merge them either.
    const auto key = r.count(0);
    // Keys as the texts name them, in rising order as parse_with sorts them.
    if (!key || *key > 255 || (!t.notes.empty() && *key < t.notes.back().first)) return std::nullopt;
    NoteData note;
    if (!numbers(note.freq)) return std::nullopt;
    const auto levels = r.count();
    if (!levels) return std::nullopt;
    for (std::uint64_t l = 0; l < *levels; ++l) {
      const auto n = r.count();
      if (!n) return std::nullopt;
      auto& row = note.amp_db.emplace_back();
      for (std::uint64_t j = 0; j < *n; ++j)
        if (!r.maybe(row.emplace_back())) return std::nullopt;
    }
    const auto decays = r.count();
    if (!decays) return std::nullopt;
    for (std::uint64_t l = 0; l < *decays; ++l) {
      const auto n = r.count();
      if (!n) return std::nullopt;
      auto& row = note.decay.emplace_back();
      for (std::uint64_t j = 0; j < *n; ++j) {
        const auto flag = r.count(0);
        if (!flag || *flag > 1) return std::nullopt;
        auto& d = row.emplace_back();
        // The empty entry has already been added, so skipping the numbers keeps the later partials
        // at their index.
        if (*flag == 0) continue;
        // Declarators in one declaration are initialised from left to right, so the three reads
        // follow the order in which `to_bytes` wrote them.
        const auto a = r.number(), b = r.number(), c = r.number();
        if (!a || !b || !c) return std::nullopt;
        d = Decay{*a, *b, *c};
      }
    }
    t.notes.emplace_back(static_cast<std::uint8_t>(*key), std::move(note));
  }
  // Bytes left over mean that the lengths don't match the content, so they too are refused.
  if (!r.done()) return std::nullopt;
  return t;
}

// A failure comes back as none, without the message `parse_with` gave. In the key an absent `top`
// has the length -1, which sets it apart from an empty text with length 0.
std::optional<Voicing> Voicing::parse_kept(std::string_view text, std::optional<std::string_view> top) {
  // The key names the texts (a development override is another text), the
  // kept file's name the program build.
  const std::string key = fmt::format("voicing {:016x} {} {:016x} {}", kept::siphash13(text), text.size(),
                                      top ? kept::siphash13(*top) : 0, top ? static_cast<long long>(top->size()) : -1);
  std::optional<Voicing> out;
  // The first callback can hand over nothing but bytes, so it reports a failed parse through this
  // flag; the second then refuses the empty string without reading it.
  bool parsed = true;
  // Every number of a text takes at least two characters and 8 or 16 bytes
  // kept; the counts come on top.
  const std::uint64_t most = 16 * (text.size() + (top ? top->size() : 0)) + 4096;
  (void)kept::kept_bytes(
      "piano tables", key,
      [&] {
        auto table = parse_with(text, top);
        if (!table) {
          parsed = false;
          return std::string();
        }
        return to_bytes(*table);
      },
      [&](std::string_view bytes) {
        if (!parsed) return false;
        // `out` is set only here, so even a freshly parsed table is returned as read back from its
        // bytes.
        out = from_bytes(bytes);
        return out.has_value();
      },
      most);
  return out;
}

std::optional<double> Voicing::amp(const Levels& amp_db, std::span<const double> velocities, double v, unsigned k) {
  const std::size_t n = velocities.size();
  const std::size_t g = piano::tables::position(v, velocities);
  // Below the first and from the last layer on, the edge layer's own entry is the answer, without
  // extrapolation; if that entry is missing, so is the result.
  if (n == 0 || g == 0) return level_entry(amp_db, 0, k);
  if (g == n) return level_entry(amp_db, n - 1, k);
  const auto lo = level_entry(amp_db, g - 1, k);
  const auto hi = level_entry(amp_db, g, k);
  // With layers at 40 and 80 and v = 50, t is 0.25, so levels of -20 and -12 dB give -18.
  const double t = (v - velocities[g - 1]) / (velocities[g] - velocities[g - 1]);
  if (lo && hi) return *lo + t * (*hi - *lo);
  // A partial missing at one layer fades to 30 dB below towards that layer.
  if (lo) return *lo - 30.0 * t;
  // With the same t = 0.25, a lone lower level of -20 dB gives -27.5, and a lone upper level of
  // -12 dB gives -34.5. The fade reaches zero at the layer that has the partial, so its own level
  // is met there without a jump.
  if (hi) return *hi - 30.0 * (1.0 - t);
  return std::nullopt;
}

std::optional<Decay> Voicing::decay_layer(const NoteData& note, std::size_t layer, double f) {
  if (layer >= note.decay.size()) return std::nullopt;
  const auto& row = note.decay[layer];
  // The two lists may differ in length; a decay without a frequency can't be placed and is
  // ignored.
  const std::size_t m = std::min(row.size(), note.freq.size());
  // The present decays of the layer, gathered into per-thread scratch lists
  // that keep their room between calls.
  thread_local std::vector<double> freqs;
  // These pointers lead into the note of the current call and mean nothing after it, so both lists
  // are emptied before use. The two are filled together and share their index.
  thread_local std::vector<const Decay*> decays;
  freqs.clear();
  decays.clear();
  for (std::size_t j = 0; j < m; ++j) {
    if (row[j]) {
      freqs.push_back(note.freq[j]);
      decays.push_back(&*row[j]);
    }
  }
  const std::size_t count = freqs.size();
  if (count == 0) return std::nullopt;
  // Only present decays are in the list, so the neighbours found are the nearest partials that
  // have one, even across a gap.
  const std::size_t g = piano::tables::position(f, freqs);
  if (g == 0) return *decays.front();
  if (g == count) return *decays.back();
  const double f_lo = freqs[g - 1], f_hi = freqs[g];
  // The position is logarithmic in frequency: 200 Hz between 100 and 400 gives t = 0.5. The floor
  // of 1e-9 keeps the division finite when two partials have the same frequency.
  const double t = (std::log(f) - std::log(f_lo)) / std::max(std::log(f_hi) - std::log(f_lo), 1e-9);
  return blend(*decays[g - 1], *decays[g], t);
}

std::optional<Decay> Voicing::decay_at(const NoteData& note, std::span<const double> velocities, double v, double f) {
  const std::size_t n = velocities.size();
  const std::size_t g = piano::tables::position(v, velocities);
  if (n == 0 || g == 0) return decay_layer(note, 0, f);
  if (g == n) return decay_layer(note, n - 1, f);
  const auto lo = decay_layer(note, g - 1, f);
  const auto hi = decay_layer(note, g, f);
  // A layer without any decay is replaced by the other one unchanged; unlike the level in `amp`,
  // nothing fades.
  if (!lo) return hi;
  if (!hi) return lo;
  const double t = (v - velocities[g - 1]) / (velocities[g] - velocities[g - 1]);
  return blend(*lo, *hi, t);
}

std::optional<Measured> Voicing::partial(const Voicing& table, std::uint8_t key, double v, unsigned k, double f) {
  const auto& notes = table.notes;
  const std::size_t count = notes.size();
  // The same bisection as every other look-up, over the keys as numbers.
  std::size_t g = 0;
  {
    // `g` becomes the number of measured keys at or below `key`. With keys 30, 40 and 50 and key
    // 45, `base` moves to index 1, then index 2 is turned down, so g = 2 and the neighbours are 40
    // and 50.
    std::size_t base = 0, size = count;
    while (size > 1) {
      const std::size_t half = size / 2;
      const std::size_t mid = base + half;
      if (key >= notes[mid].first) base = mid;
      size -= half;
    }
    g = count == 0 ? 0 : (key >= notes[base].first ? base + 1 : base);
  }
  const NoteData* lo;
  const NoteData* hi;
  double w = 0.0;
  if (g == 0) {
    lo = hi = &notes.front().second;
  } else if (g == count) {
    lo = hi = &notes.back().second;
  } else {
    lo = &notes[g - 1].second;
    hi = &notes[g].second;
    const auto key_lo = notes[g - 1].first, key_hi = notes[g].first;
    // Key 45 between 40 and 50 gives w = 0.5. A key that was itself measured is the lower
    // neighbour with w = 0, so its own values count fully.
    w = static_cast<double>(static_cast<std::uint8_t>(key - key_lo)) /
        static_cast<double>(static_cast<std::uint8_t>(key_hi - key_lo));
  }
  const auto a_lo = amp(lo->amp_db, table.velocities, v, k);
  const auto a_hi = amp(hi->amp_db, table.velocities, v, k);
  // When just one neighbouring key has the partial, its level is taken as it is; the 30 dB fade
  // applies between layers, not between keys.
  double level;
  if (a_lo && a_hi)
    level = *a_lo + (*a_hi - *a_lo) * w;
  else if (a_lo)
    level = *a_lo;
  else if (a_hi)
    level = *a_hi;
  else
    return std::nullopt;
  // Levels are matched by partial number, decays by frequency, since the same partial lies at
  // different frequencies on the two keys. For f = 880 Hz the decay comes from around partial 2 of
  // a 440 Hz key but around partial 4 of a 220 Hz key.
  const auto d_lo = decay_at(*lo, table.velocities, v, f);
  const auto d_hi = decay_at(*hi, table.velocities, v, f);
  Decay d;
  if (d_lo && d_hi)
    d = blend(*d_lo, *d_hi, w);
  else if (d_lo)
    d = *d_lo;
  else if (d_hi)
    d = *d_hi;
  else
    return std::nullopt;
  return Measured{level, d.sigma_after, d.prompt_ratio, d.after_db};
}

Voicing Voicing::cleaned(const Voicing& table) {
  Voicing out = table;
  for (auto& [key, note] : out.notes) {
    for (std::size_t i = 0; i < note.amp_db.size(); ++i) {
      for (std::size_t j = 0; j < note.amp_db[i].size(); ++j) {
        auto& level = note.amp_db[i][j];
        // Left in, a level of -400 dB would pull a blend halfway to a layer at -20 dB down to
        // -210; as a missing entry it lets `amp` give -35. A level of exactly -300 stays.
        if (level && *level < -300.0) {
          level.reset();
          // The decay goes with its level, otherwise `decay_layer` would still use it as a
          // neighbour. Both entries are emptied, not erased, so later partials keep their numbers.
          if (i < note.decay.size() && j < note.decay[i].size()) note.decay[i][j].reset();
        }
      }
    }
  }
  return out;
}

Voicing Voicing::evened(const Voicing& table) {
  Voicing out = table;
  // Values are read from the source and written to the copy, so an already smoothed key doesn't
  // flow into the next one.
  const auto& src = table.notes;
  for (std::size_t p = 0; p < src.size(); ++p) {
    // Keys up to 80 stay as they are, yet the last of them still counts as a neighbour for the
    // first key above.
    if (src[p].first <= 80) continue;
    const Decays& own = src[p].second.decay;
    for (std::size_t i = 0; i < own.size(); ++i) {
      for (std::size_t j = 0; j < own[i].size(); ++j) {
        const auto* self = decay_entry(own, i, j);
        if (!usable(self)) continue;
        // `l1` sums the logarithm of the slow rate, `l2` that of the fast rate, which is the slow
        // rate times the ratio.
        double weight = 0.0, l1 = 0.0, l2 = 0.0, a = 0.0;
        auto add = [&](const std::optional<Decay>* d, double wgt) {
          if (!usable(d)) return;
          const Decay& x = **d;
          weight += wgt;
          l1 += wgt * std::log(x.sigma_after);
          l2 += wgt * std::log(x.sigma_after * x.prompt_ratio);
          a += wgt * x.after_db;
        };
        add(self, 0.5);
        // Neighbours are the adjacent notes of the table, however many keys apart. Their same
        // layer and partial is used, and an unusable entry adds no weight.
        if (p > 0) add(decay_entry(src[p - 1].second.decay, i, j), 0.25);
        if (p + 1 < src.size()) add(decay_entry(src[p + 1].second.decay, i, j), 0.25);
        // Dividing by the weight actually added makes up for a missing neighbour: with one of them
        // it is 0.75. The entry itself has passed `usable`, so the weight is at least 0.5. Slow
        // rates of 1 with 4 on both sides give 2.
        l1 /= weight;
        l2 /= weight;
        a /= weight;
        // The limits hold the fast stage at least as fast as the slow one, and the slow stage's
        // level no higher than the partial's start.
        out.notes[p].second.decay[i][j] = Decay{std::exp(l1), std::max(std::exp(l2 - l1), 1.0), std::min(a, 0.0)};
      }
    }
  }
  return out;
}

const NoteData* Voicing::note(std::uint8_t key) const noexcept {
  auto it =
      std::lower_bound(notes.begin(), notes.end(), key, [](const auto& e, std::uint8_t k) { return e.first < k; });
  // The search stops at the first key not below the wanted one, which may be a higher key, hence
  // the test for equality.
  return it != notes.end() && it->first == key ? &it->second : nullptr;
}

namespace {
std::optional<Voicing> load_main(const char* top_variable, std::string_view top_embedded) {
  const std::string main_text = piano::tables::chosen_text("ORVANE_VOICING", orvane_embedded::piano_voicing());
  // `parse_kept` gets views only, so both strings have to live in this function until it returns.
  std::optional<std::string> top_text;
  if (top_variable) top_text = piano::tables::chosen_text(top_variable, top_embedded);
  return Voicing::parse_kept(main_text, top_text ? std::optional<std::string_view>(*top_text) : std::nullopt);
}

template <class F>
std::optional<Voicing> from(const Voicing* source, F transform) {
  // An absent source table makes the derived one absent too, so callers test for null in the same
  // way.
  if (source == nullptr) return std::nullopt;
  return transform(*source);
}
}  // namespace

const Voicing* Voicing::c5() {
  static const auto& slot = piano::tables::immortal(load_main(nullptr, {}));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top() {
  static const auto& slot =
      piano::tables::immortal(load_main("ORVANE_VOICING_TOP", orvane_embedded::piano_voicing_top()));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top_b() {
  static const auto& slot =
      piano::tables::immortal(load_main("ORVANE_VOICING_TOP_B", orvane_embedded::piano_voicing_top_b()));
  return piano::tables::get(slot);
}
const Voicing* Voicing::every_key() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Voicing>("ORVANE_VOICING_EVERY", orvane_embedded::piano_voicing_every(),
                                   [](std::string_view text) -> std::expected<Voicing, std::string> {
                                     // `parse_kept` gives no reason for a failure, while the
                                     // loader expects a message, so a fixed one is supplied.
                                     auto table = parse_kept(text, std::nullopt);
                                     if (!table) return std::unexpected(std::string("no voicing table"));
                                     return std::move(*table);
                                   }));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_clean() {
  // The first call here also builds the `c5` table if needed. Derived tables call their source and
  // the source never calls back, so these static initialisers can't wait on each other in a
  // circle.
  static const auto& slot = piano::tables::immortal(from(c5(), &Voicing::cleaned));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_evened() {
  static const auto& slot = piano::tables::immortal(from(c5(), &Voicing::evened));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top_clean() {
  static const auto& slot = piano::tables::immortal(from(c5_top(), &Voicing::cleaned));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top_evened() {
  static const auto& slot = piano::tables::immortal(from(c5_top(), &Voicing::evened));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_clean_evened() {
  // Filtering comes first so that decays belonging to levels below -300 dB are gone before
  // neighbours are averaged.
  static const auto& slot = piano::tables::immortal(from(c5_clean(), &Voicing::evened));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top_b_evened() {
  static const auto& slot = piano::tables::immortal(from(c5_top_b(), &Voicing::evened));
  return piano::tables::get(slot);
}
const Voicing* Voicing::c5_top_clean_evened() {
  static const auto& slot = piano::tables::immortal(from(c5_top_clean(), &Voicing::evened));
  return piano::tables::get(slot);
}

std::expected<Touch, std::string> Touch::parse(std::string_view text) {
  auto read = js::read_json_text<Touch>(text, [](const js::Value& v) {
    js::Record rec(v, {"velocities", "top", "db"}, 3, "touch table", js::Form::object_or_array);
    Touch t;
    t.velocities = js::numbers(rec.at(0));
    t.top = js::number(rec.at(1));
    for (const auto& key : js::array(rec.at(2))) {
      auto& layers = t.db.emplace_back();
      for (const auto& layer : js::array(key)) layers.push_back(js::numbers(layer));
    }
    return t;
  });
  if (!read) return read;
  // Layer and partial lists aren't checked for length, because `db` copes with short or absent
  // ones itself.
  if (read->db.size() != kKeys || read->velocities.empty())
    return std::unexpected(std::string("touch table: 88 keys and at least one velocity expected"));
  return read;
}

const Touch* Touch::table() {
  static const auto& slot = piano::tables::immortal(
      piano::tables::load<Touch>("ORVANE_TOUCH", orvane_embedded::piano_touch(), &Touch::parse));
  return piano::tables::get(slot);
}

double db(const Touch& table, std::uint8_t key, double v, unsigned k) noexcept {
  // The test for keys below 21 comes first, so the index key - 21 can't be negative when it is
  // cast.
  if (key < 21 || k == 0 || v >= table.top || static_cast<std::size_t>(key - 21) >= table.db.size()) return 0.0;
  const auto& row = table.db[key - 21];
  auto val = [&](std::size_t i) -> double {
    if (i >= row.size() || row[i].empty()) return 0.0;
    const auto& layer = row[i];
    // Partials past the end of the list take its last offset, whereas an absent or empty layer
    // gives 0.
    return k - 1 < layer.size() ? layer[k - 1] : layer.back();
  };
  const auto& vel = table.velocities;
  const std::size_t n = vel.size();
  const std::size_t g = piano::tables::position(v, vel);
  if (n == 0 || g == 0) return val(0);
  if (g == n) {
    const double v_last = vel[n - 1];
    // Above the last layer the offset shrinks linearly to 0 at `top`: with the last layer at 60,
    // `top` at 80 and v = 65, an offset of -8 dB becomes -6. Velocities from `top` on have already
    // returned.
    return (1.0 - (v - v_last) / (table.top - v_last)) * val(n - 1);
  }
  const double t = (v - vel[g - 1]) / (vel[g] - vel[g - 1]);
  return val(g - 1) + t * (val(g) - val(g - 1));
}

}  // namespace orvane_core::piano::voicing
