/*
 * Finds the velocity table of a sound in the process-wide map, then in its cache file, and
 * measures it when neither has it. One key text, built from the neutral parameters, serves both
 * stores, so sounds that differ only in neutralised parameters share a table. A measurement
 * renders the phrase on one thread per key, reduces each render to nine levels and merges them
 * into 128. File access and measuring happen outside the map's lock.
 */
#include "mix/dynamics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "frame/cache_files.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "mix/piano.hpp"

namespace orvane_core::mix::dynamics {

namespace {

static_assert(std::endian::native == std::endian::little, "kept levels are written in the machine's byte order");

constexpr std::size_t kLevelBytes = 128 * sizeof(double);

// The twenty parameters a measurement leaves at their defaults.
constexpr std::array<std::string_view, 20> kNeutral{"dynamics",
                                                    "reverb_amount",
                                                    "reverb_decay",
                                                    "reverb_size",
                                                    "reverb_predelay",
                                                    "reverb_character",
                                                    "reverb_brightness",
                                                    "gain",
                                                    "piano_level",
                                                    "style_level",
                                                    "space_level",
                                                    "eq_63",
                                                    "eq_125",
                                                    "eq_250",
                                                    "eq_500",
                                                    "eq_1k",
                                                    "eq_2k",
                                                    "eq_4k",
                                                    "eq_8k",
                                                    "presence"};

// The tables are held by shared pointer, so one that a caller already has outlives the emptying of
// the map.
struct Kept {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Levels>, std::less<>> tables;
};

// Never destroyed: a thread still building a piano while the program ends
// may reach it after static destructors have run.
Kept& kept() {
  static Kept* const k = new Kept;
  return *k;
}

// The minimum of two levels where one that is not a number is passed over.
double min_of_numbers(double a, double b) noexcept {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Each note is held for 0.45 s and leaves 0.35 s before the next; the note at k = 3, velocity 40,
// sounds from 2.4 s to 2.85 s. The events come out in time order.
std::vector<midi::Event> phrase(std::uint8_t key) {
  std::vector<midi::Event> events;
  events.reserve(2 * kVelocities.size());
  for (std::size_t k = 0; k < kVelocities.size(); ++k) {
    const double on = 0.8 * static_cast<double>(k);
    events.push_back({on, 0, EventKind::note_on(key, static_cast<std::uint8_t>(kVelocities[k]))});
    events.push_back({on + 0.45, 0, EventKind::note_off(key)});
  }
  return events;
}

// Builds an engine of its own, so the threads that run this at the same time share nothing but
// parameters they only read.
std::array<double, 9> measure_key(std::uint8_t key, const Params& neutral_params, double rate, QualityLevel quality,
                                  std::uint64_t seed) {
  const auto engine = make_piano(neutral_params, rate, quality, seed);
  // The dry sound: the room the engine brings is dropped unheard.
  (void)engine->take_room();
  const std::vector<midi::Event> events = phrase(key);
  const Channels out = render_offline_watched(*engine, events, rate, 0.6, nullptr, {});
  return phrase_levels(loudness::k_weighted_power(out.left, out.right, rate), rate);
}

// Whole frames in x, rounded down. A negative value or a NaN gives 0, since casting it to an
// unsigned type would be undefined.
std::size_t frames(double x) noexcept { return x > 0.0 ? static_cast<std::size_t>(std::floor(x)) : 0; }

}  // namespace

// Curves and lyrics are copied unchanged, so they stay part of the key text and tell sounds apart.
Params neutral(const Params& params) {
  Params out = params;
  for (std::string_view name : kNeutral) {
    const std::optional<std::size_t> at = Params::index(name);
    ORVANE_ASSERT(at.has_value(), "dynamics: a neutral parameter the registry lacks");
    out.values[*at] = params::registry()[*at].default_value;
  }
  return out;
}

// Rate, quality and seed are part of the key because the render depends on them; with Final and
// seed 7 it ends in "|Final|7".
std::string key_text(const Params& neutral_params, double rate, QualityLevel quality, std::uint64_t seed) {
  std::string key = neutral_params.debug_text();
  key += '|';
  key += short_number(rate);
  key += '|';
  key += name(quality);
  key += '|';
  key += std::to_string(seed);
  return key;
}

bool well_formed(const Levels& levels) noexcept {
  for (std::size_t v = 0; v < levels.size(); ++v) {
    // Tested before the order, because a comparison with a NaN is false and would let it pass as
    // not falling.
    if (!std::isfinite(levels[v])) return false;
    if (v > 0 && levels[v] < levels[v - 1]) return false;
  }
  return levels[127] == 0.0;
}

// The levels are raw bytes and may contain a line feed themselves, so decode finds them by the
// key's length and not by searching for the separator.
std::string encode(std::string_view key, const Levels& levels) {
  std::string out;
  out.reserve(key.size() + 1 + kLevelBytes);
  out += key;
  out += '\n';
  out.append(reinterpret_cast<const char*>(levels.data()), kLevelBytes);
  return out;
}

std::optional<Levels> decode(std::string_view key, std::string_view bytes) {
  // The exact size comes first: the index of the separator and the copy below rely on it to stay
  // inside the bytes.
  if (bytes.size() != key.size() + 1 + kLevelBytes) return std::nullopt;
  if (bytes.substr(0, key.size()) != key || bytes[key.size()] != '\n') return std::nullopt;
  Levels levels;
  std::memcpy(levels.data(), bytes.data() + key.size() + 1, kLevelBytes);
  // A damaged or planted file must not turn the velocity gains into NaNs.
  if (!well_formed(levels)) return std::nullopt;
  return levels;
}

// Running sums make the mean of a window one subtraction, whatever its length. At 48000 Hz a
// window has 19200 frames, the step is 480 and the reach 28800, so 21 windows are tried per note.
std::array<double, 9> phrase_levels(std::span<const double> power, double rate) {
  const std::size_t length = power.size();
  std::vector<double> sum(length + 1, 0.0);
  for (std::size_t i = 0; i < length; ++i) sum[i + 1] = sum[i] + power[i];
  const std::size_t n = frames(0.4 * rate);
  // At least one frame, or the search below would not advance at very low rates.
  const std::size_t step = std::max<std::size_t>(frames(0.01 * rate), 1);
  const std::size_t reach = frames(0.6 * rate);
  std::array<double, 9> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t onset = frames(0.8 * static_cast<double>(k) * rate);
    const std::size_t limit = std::min(length, onset + reach);
    if (n == 0 || onset + n > limit) {
      out[k] = -300.0;
      continue;
    }
    double most = 0.0;
    for (std::size_t t = onset; t + n <= limit; t += step) {
      const double mean = (sum[t + n] - sum[t]) / static_cast<double>(n);
      // A NaN mean fails this test and leaves the loudest value as it was.
      if (mean > most) most = mean;
    }
    // The floor of 1e-30 gives -300 dB, the same level as a note whose window does not fit, and
    // keeps log10 away from 0.
    out[k] = 10.0 * std::log10(most > 1e-30 ? most : 1e-30);
  }
  return out;
}

// Expects the keys' levels in the order of kVelocities, with velocity 127 last as the reference.
Levels table_of(const std::array<std::array<double, 9>, 3>& keys) {
  std::array<double, 9> rel{};
  for (std::size_t k = 0; k < rel.size(); ++k) {
    double s = 0.0;
    for (const auto& key : keys) s += key[k] - key[8];
    rel[k] = s / static_cast<double>(keys.size());
  }
  // Runs from the second loudest velocity down: with -20, -12, -14 in rising velocity, the -12 is
  // lowered to -14. A value that is not a number takes its upper neighbour's.
  for (std::size_t k = rel.size() - 1; k-- > 0;) rel[k] = min_of_numbers(rel[k], rel[k + 1]);

  Levels out{};
  // Velocity 0 lies below the first measured point and takes the level of velocity 1.
  out[0] = rel[0];
  // The segment's lower end; it only moves up, as v does, and stops at 7 so that j + 1 stays in
  // range. Velocity 30 lies between 24 and 40, so j is 2 and t is 6/16 = 0.375.
  std::size_t j = 0;
  for (std::size_t v = 1; v < out.size(); ++v) {
    while (j + 2 < kVelocities.size() && static_cast<double>(v) >= kVelocities[j + 1]) ++j;
    const double t = (static_cast<double>(v) - kVelocities[j]) / (kVelocities[j + 1] - kVelocities[j]);
    // In exact arithmetic a point of the segment never passes its upper end;
    // the bound keeps rounding from making the table fall by an ulp there.
    out[v] = std::min(rel[j] + (rel[j + 1] - rel[j]) * t, rel[j + 1]);
  }
  return out;
}

Levels measure(const Params& neutral_params, double rate, QualityLevel quality, std::uint64_t seed) {
  std::array<std::array<double, 9>, 3> keys{};
  {
    // The threads are joined when this vector leaves the inner block, which has to happen before
    // table_of reads their results. Each thread writes its own element of keys, so no lock is
    // needed.
    std::vector<std::jthread> threads;
    threads.reserve(kKeys.size());
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      try {
        // The index is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, i] {
          try {
            keys[i] = measure_key(kKeys[i], neutral_params, rate, quality, seed);
          } catch (const std::exception&) {
            panic("dynamics: a key's measurement");
          }
        });
      } catch (const std::system_error&) {
        panic("failed to spawn thread");
      }
    }
  }  // joined
  return table_of(keys);
}

std::shared_ptr<const Levels> levels_with(const Params& params, double rate, QualityLevel quality, std::uint64_t seed,
                                          const Measure& measure_fn) {
  const Params plain = neutral(params);
  const std::string key = key_text(plain, rate, quality, seed);
  Kept& k = kept();
  {
    const std::scoped_lock lock(k.mutex);
    if (const auto it = k.tables.find(key); it != k.tables.end()) return it->second;
  }

  std::optional<Levels> found;
  const std::optional<std::filesystem::path> path = kept::kept_file(key);
  if (path) {
    // Only a regular file of exactly the size a table has is read at all;
    // a link is never followed.
    if (const auto bytes = read_cache_entry(*path, key.size() + 1 + kLevelBytes)) found = decode(key, *bytes);
  }
  // A file that is absent, unreadable or refused by decode ends up here alike. A failed write is
  // ignored: the table is still returned, and a later process has to measure again.
  if (!found) {
    found = measure_fn(plain, rate, quality, seed);
    if (path && make_dirs(path->parent_path())) (void)write_atomically(*path, encode(key, *found), Links::Replace);
  }

  auto table = std::make_shared<const Levels>(*found);
  const std::scoped_lock lock(k.mutex);
  // Emptied before the insert, so the map does not grow past kMostKept.
  if (k.tables.size() >= kMostKept) k.tables.clear();
  k.tables.insert_or_assign(key, table);
  return table;
}

std::shared_ptr<const Levels> levels(const Params& params, double rate, QualityLevel quality, std::uint64_t seed) {
  return levels_with(params, rate, quality, seed, &measure);
}

std::size_t kept_count() {
  Kept& k = kept();
  const std::scoped_lock lock(k.mutex);
  return k.tables.size();
}

// Tables already handed out stay valid, and the files are not touched.
void forget_kept() {
  Kept& k = kept();
  const std::scoped_lock lock(k.mutex);
  k.tables.clear();
}

}  // namespace orvane_core::mix::dynamics
