#pragma once
// Sympathetic strings. While a note sounds, the other strings whose partials
// lie close to its partials ring along, the more the closer the match:
// strings whose dampers are lifted and the top strings, which have none. The
// StringTable holds every string partial that can answer (88 keys, up to 24
// partials each, at most 8 kHz), sorted by frequency; its operations turn a
// sounding note into sympathetic partials or into rings the engine renders.
// Keys 0 to 67 have dampers, 68 to 87 none, and every result keeps the two
// groups apart. The played key's own strings never answer.
//
// Built once per engine, read-only afterwards; the operations keep no state
// and run on the engine's render thread inside the audio block, where their
// `_into` forms work in storage the caller keeps and allocate nothing.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/partial.hpp"

namespace orvane_core::piano::model {
class Model;
}

namespace orvane_core::piano::sympathetic {

inline constexpr unsigned kFirstUndamped = 68;  // keys 68 to 87 have no dampers

struct Entry {
  double freq = 0.0;     // Hz
  unsigned key = 0;      // 0 to 87
  double sustain = 0.0;  // 1/s while the string is free
  double damped = 0.0;   // 1/s added by a fully closed damper
};

// A note partial offered to excite and wash: (frequency Hz, amplitude).
using NotePartial = std::pair<double, double>;

struct DriveInput {
  double freq = 0.0;  // Hz
  double amp = 0.0;
  double decay = 0.0;  // 1/s
  double phase = 0.0;  // radians
};

struct Component {
  double amp = 0.0;
  double decay = 0.0;  // 1/s
  double phase = 0.0;  // radians
  friend bool operator==(const Component&, const Component&) = default;
};

// A note's partials condensed at one frequency: up to two components of
// different decay, the first never weaker than the second.
struct Drive {
  double freq = 0.0;
  Component first;
  Component second;  // (0, 0, 0) when empty
  friend bool operator==(const Drive&, const Drive&) = default;
};

// One string partial's answer to one drive.
struct Ring {
  Component first;
  Component second;
  double freq = 0.0;    // the string partial's, Hz
  double damped = 0.0;  // 1/s; 0 for the undamped keys
  unsigned key = 0;
  std::uint32_t entry = kNoEntry;  // the string partial's place in its table's entries
  static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
  friend bool operator==(const Ring&, const Ring&) = default;
};

// Two lists of partials: keys 0 to 67, keys 68 to 87.
struct Groups {
  std::vector<Partial> damped;
  std::vector<Partial> undamped;
};

// A borrowed key -> level function (>= 0; 0 keeps that string silent) that
// allocates nothing. The callable must outlive the call it is passed to.
class KeyLevel {
 public:
  template <class F>
  KeyLevel(const F& f)  // NOLINT: implicit on purpose, pass a lambda
      : obj_(&f), call_([](const void* o, unsigned k) { return (*static_cast<const F*>(o))(k); }) {}
  double operator()(unsigned key) const { return call_(obj_, key); }

 private:
  const void* obj_;
  double (*call_)(const void*, unsigned);
};

struct ExciteScratch;

class StringTable {
 public:
  explicit StringTable(const piano::model::Model& model);

  // Rings at the string partials within 4 cents of the note's partials, each
  // a pair that starts from silence and builds up over about 0.12 s. `lower`
  // scales keys 0 to 67, `upper` keys 68 to 87. At most 160 partials a group.
  Groups excite(unsigned played, std::span<const NotePartial> partials, double lower, double upper) const;

  // A diffuse bed of string partials up to 3 kHz within 300 cents of the
  // note's partials, with seeded phases.
  Groups wash(unsigned played, std::span<const NotePartial> partials, double lower, double upper,
              std::uint64_t seed) const;
  // The same two into `s.groups`, working in `s`: a scratch made for this
  // table and at most its partials allocates nothing.
  void excite_into(unsigned played, std::span<const NotePartial> partials, double lower, double upper,
                   ExciteScratch& s) const;
  void wash_into(unsigned played, std::span<const NotePartial> partials, double lower, double upper, std::uint64_t seed,
                 ExciteScratch& s) const;

  // The drives turned into rings of the string partials within 1.5 Hz, rolled
  // off above `corner` Hz; at most 96 rings.
  std::vector<Ring> ring(std::span<const Drive> drives, unsigned played, double corner, KeyLevel level) const;
  // The same into `out`, with `scratch` for ordering: both keep their
  // storage, so a caller that reserved them allocates nothing.
  void ring_into(std::span<const Drive> drives, unsigned played, double corner, KeyLevel level, std::vector<Ring>& out,
                 std::vector<Ring>& scratch) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;  // ascending frequency
};

// Condenses a note's partials into drives, ascending in frequency: inputs
// within 3 cents fold together, those decaying faster than 25/s are left out.
std::vector<Drive> drives(std::span<const DriveInput> inputs);
// The same into `out`, with `kept` and `scratch` for the inputs kept and
// their ordering; all three keep their storage.
void drives_into(std::span<const DriveInput> inputs, std::vector<DriveInput>& kept, std::vector<DriveInput>& scratch,
                 std::vector<Drive>& out);

// The storage a caller keeps to make drives and rings without allocating:
// reserved for a voice of `partials` partials.
struct RingScratch {
  explicit RingScratch(std::size_t partials = 0);
  std::vector<DriveInput> inputs, kept, kept_scratch;
  std::vector<Drive> drives;
  std::vector<Ring> rings, rings_scratch;
};

// The storage excite and wash work in, reserved for a table and notes of up
// to `partials` partials. The merged note partials stand at least 3 cents
// apart, so a table entry lies within 4 cents of three of them at most and
// a group holds at most six partials an entry (a ring and its build-up)
// before its cut.
struct ExciteScratch {
  ExciteScratch() = default;
  ExciteScratch(const StringTable& table, std::size_t partials);
  std::vector<NotePartial> offered, notes, notes_scratch, merged;
  std::vector<std::size_t> pairs, pairs_scratch;
  std::vector<Partial> kept;
  Groups groups;
};

}  // namespace orvane_core::piano::sympathetic
