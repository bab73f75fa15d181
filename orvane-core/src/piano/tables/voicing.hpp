#pragma once
// Measured voicing: for a set of measured keys and recorded velocity layers,
// every partial's frequency, level (dB) and two-stage decay, looked up and
// interpolated for any key, velocity and partial. Also the soft-touch table
// (`piano::voicing::Touch`): per-key, per-partial dB offsets below the softest
// recorded layer. All tables are embedded JSON texts with development
// overrides (ORVANE_VOICING, ORVANE_VOICING_TOP, ORVANE_VOICING_TOP_B,
// ORVANE_VOICING_EVERY, ORVANE_TOUCH); accessors return nullptr for an
// absent table.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_core::piano::voicing {

// Two-stage decay of one partial. Rates are amplitude rates in 1/s.
struct Decay {
  double sigma_after = 0.0;   // rate of the slow later stage (the aftersound)
  double prompt_ratio = 1.0;  // rate of the fast early stage / sigma_after
  double after_db = 0.0;      // level of the slow stage relative to the partial's start

  friend bool operator==(const Decay&, const Decay&) = default;
};

using Levels = std::vector<std::vector<std::optional<double>>>;  // [layer][partial]
using Decays = std::vector<std::vector<std::optional<Decay>>>;   // [layer][partial]

// The measurements of one key; entry j of a list is partial k = j + 1.
struct NoteData {
  std::vector<double> freq;
  Levels amp_db;
  Decays decay;
};

// The answer for one partial: level, then the decay's three values.
struct Measured {
  double db = 0.0;
  double sigma_after = 0.0;
  double prompt_ratio = 1.0;
  double after_db = 0.0;
};

struct Voicing {
  std::vector<double> velocities;                        // one per layer, ascending
  std::vector<std::pair<std::uint8_t, NoteData>> notes;  // sorted by key, at least one

  // Reads a voicing text; `top`, when given, is a second text whose keys
  // replace those of the first (its velocity layers must be the same).
  static std::expected<Voicing, std::string> parse_with(std::string_view text, std::optional<std::string_view> top);

  // The same table as parse_with gives, kept in binary under the cache
  // folder (keyed by the texts, checked and made again when wrong), so that
  // later runs need not parse the texts.
  static std::optional<Voicing> parse_kept(std::string_view text, std::optional<std::string_view> top);
  // The binary form a table is kept in, and back; none for bytes of the
  // wrong shape.
  static std::string to_bytes(const Voicing& table);
  static std::optional<Voicing> from_bytes(std::string_view bytes);
  // Level of partial k (from 1) of one key's rows at velocity v.
  static std::optional<double> amp(const Levels& amp_db, std::span<const double> velocities, double v, unsigned k);
  // Decay of one key at one layer (0-based), at frequency f.
  static std::optional<Decay> decay_layer(const NoteData& note, std::size_t layer, double f);
  // Decay of one key at velocity v and frequency f.
  static std::optional<Decay> decay_at(const NoteData& note, std::span<const double> velocities, double v, double f);
  // Level and decay of partial k of any key, interpolated between the
  // measured keys around it; the decay is taken at frequency f.
  static std::optional<Measured> partial(const Voicing& table, std::uint8_t key, double v, unsigned k, double f);

  // Without the entries whose level is below -300 dB.
  static Voicing cleaned(const Voicing& table);
  // With the treble keys' (81 and up) decays smoothed over their neighbours.
  static Voicing evened(const Voicing& table);

  // The embedded tables, built at first use; nullptr when absent.
  static const Voicing* c5();
  static const Voicing* c5_top();
  static const Voicing* c5_top_b();
  static const Voicing* every_key();
  static const Voicing* c5_clean();
  static const Voicing* c5_evened();
  static const Voicing* c5_top_clean();
  static const Voicing* c5_top_evened();
  static const Voicing* c5_clean_evened();
  static const Voicing* c5_top_b_evened();
  static const Voicing* c5_top_clean_evened();

  // The measured data of one key, or nullptr when the key was not measured.
  const NoteData* note(std::uint8_t key) const noexcept;
};

// The soft-touch table: dB offsets per key (21..108), layer and partial for
// velocities below `top`.
struct Touch {
  std::vector<double> velocities;                    // ascending
  double top = 0.0;                                  // at and above: no offset
  std::vector<std::vector<std::vector<double>>> db;  // [key - 21][layer][partial - 1]

  static std::expected<Touch, std::string> parse(std::string_view text);
  static const Touch* table();
};

// The offset in dB of partial k (from 1) of a key at velocity v; 0 outside
// the table.
double db(const Touch& table, std::uint8_t key, double v, unsigned k) noexcept;

}  // namespace orvane_core::piano::voicing
