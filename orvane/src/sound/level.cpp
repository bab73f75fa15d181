/*
 * Renders a fixed set of short test pieces through a sound and measures the result, either as band
 * rows or as one loudness figure. The voice parameters choose the pieces and the note they are
 * moved to, while the layers and the EngineSpec make the sound that is heard. Both measurements go
 * through each_piece, which prepares the pieces, runs each on its own thread and returns the
 * results in piece order. Every thread builds its own engine from dry copies of the layers, so the
 * threads share only data they read.
 */
#include "sound/level.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <embed/medley_choir1.hpp>
#include <embed/medley_choir2.hpp>
#include <embed/medley_choir3.hpp>
#include <embed/medley_choir4.hpp>
#include <embed/medley_solo1.hpp>
#include <embed/medley_solo2.hpp>
#include <embed/medley_solo3.hpp>
#include <embed/medley_solo4.hpp>
#include <embed/medley_solo5.hpp>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "frame/loudness.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "voices/plan/voice_tables.hpp"

namespace orvane::sound::level {

namespace oc = orvane_core;

namespace {

constexpr std::size_t kSoloPieces = 5;
constexpr int kFirstChoirType = 6;
constexpr int kLastVoiceType = 8;

// The five solo pieces must stay in front: medley_for splits this table by position at kSoloPieces
// and never looks at the names.
const std::array<Piece, 9>& pieces() {
  static const std::array<Piece, 9> all = {{
      {"solo 1", orvane_embedded::medley_solo1()},
      {"solo 2", orvane_embedded::medley_solo2()},
      {"solo 3", orvane_embedded::medley_solo3()},
      {"solo 4", orvane_embedded::medley_solo4()},
      {"solo 5", orvane_embedded::medley_solo5()},
      {"choir 1", orvane_embedded::medley_choir1()},
      {"choir 2", orvane_embedded::medley_choir2()},
      {"choir 3", orvane_embedded::medley_choir3()},
      {"choir 4", orvane_embedded::medley_choir4()},
  }};
  return all;
}

using Result = std::expected<Rows, std::string>;

}  // namespace

std::expected<Take, std::string> piece_take_on(const oc::midi::Performance& piece, std::span<const LayerPreset> layers,
                                               const EngineSpec& spec) {
  oc::EngineBox engine;
  if (layers.size() == 1) {
    // A sound of one layer is heard bare: its slot's mix settings belong to a band.
    auto built = spec.build(dry(layers.front().params), kRate);
    if (!built) return std::unexpected(built.error());
    engine = std::move(*built);
  } else {
    auto mix = std::make_unique<oc::mix::LayerMix>(kRate);
    for (const auto& layer : layers) {
      auto built = spec.build(dry(layer.params), kRate);
      if (!built) return std::unexpected(built.error());
      const oc::mix::Routing routing{layer.level, layer.delay, 0xFFFF, layer.octave};
      // Each layer answers all 16 channels (0xFFFF), so every layer plays the whole piece, with a
      // trim of 1.
      mix->set_trimmed(layer.slot, std::move(*built), routing, 1.0f);
    }
    engine = std::move(mix);
  }
  const auto rendered =
      oc::mix::render_offline_watched(*engine, piece.events, kRate, kTail, nullptr, [](double) { return true; });
  // The engine is finished with once the audio exists, so it is freed before the float copies are
  // allocated.
  engine.reset();
  Take take;
  take.left.resize(rendered.left.size());
  take.right.resize(rendered.right.size());
  std::transform(rendered.left.begin(), rendered.left.end(), take.left.begin(),
                 [](double x) { return static_cast<float>(x); });
  std::transform(rendered.right.begin(), rendered.right.end(), take.right.begin(),
                 [](double x) { return static_cast<float>(x); });
  return take;
}

// Only the measuring differs from piece_take_on; a failed build passes through with its own error
// text.
Result piece_bands_on(const oc::midi::Performance& piece, std::span<const LayerPreset> layers, const EngineSpec& spec) {
  auto take = piece_take_on(piece, layers, spec);
  if (!take) return std::unexpected(take.error());
  return oc::ear::bands(take->left, take->right);
}

std::span<const Piece> all_pieces() { return pieces(); }

Medley medley_for(const oc::Params& voice) {
  const auto position = oc::Params::index("voice_type");
  ORVANE_ASSERT(position.has_value(), "the parameter voice_type exists");
  const double value = voice.values[*position];
  // std::round rounds halves away from zero; NaN and negatives count as 0.
  const int n = std::max(oc::saturating_cast<int>(std::round(value)), 0);
  // Types above the last row share it: 12 reads row 8 and still counts as a choir, while 5.5
  // rounds to 6 and becomes the first choir type.
  const auto& row = oc::voices::voice_type_row(static_cast<std::size_t>(std::min(n, kLastVoiceType)));
  Medley m;
  m.choir = n >= kFirstChoirType;
  m.pieces = m.choir ? std::span<const Piece>(pieces()).subspan(kSoloPieces)
                     : std::span<const Piece>(pieces()).first(kSoloPieces);
  // A range from 48 to 72 gives 120 / 2 - 2 = 58.
  m.target = (row.low_note + row.high_note) / 2 - 2;
  return m;
}

oc::midi::Performance prepared(std::string_view bytes, int target) {
  auto parsed = oc::midi::parse(bytes);
  ORVANE_ASSERT(parsed.has_value(), "the medley parses");
  oc::midi::Performance piece = std::move(*parsed);
  std::vector<int> notes;
  for (const auto& e : piece.events)
    if (e.kind.is(oc::Kind::NoteOn)) notes.push_back(e.kind.note());
  std::sort(notes.begin(), notes.end());
  // With sorted notes 60, 62, 64 and 65 the median is at index 2, so a target of 58 moves
  // everything by -6. Repeated notes count each time they are struck.
  const int shift = notes.empty() ? 0 : target - notes[notes.size() / 2];
  for (auto& e : piece.events) {
    const bool on = e.kind.is(oc::Kind::NoteOn);
    // Note-offs move by the same shift and limits as note-ons, otherwise they would no longer end
    // the notes they belong to. Other events keep their place and content.
    if (!on && !e.kind.is(oc::Kind::NoteOff)) continue;
    const auto note = static_cast<std::uint8_t>(std::clamp(e.kind.note() + shift, 0, 127));
    e.kind = on ? oc::EventKind::note_on(note, e.kind.velocity()) : oc::EventKind::note_off(note);
  }
  return piece;
}

// The caller's set stays untouched, so it can still be played with its reverb after being
// measured.
oc::Params dry(const oc::Params& sound) {
  oc::Params out = sound;
  (void)out.set("reverb_amount", 0.0);
  (void)out.set("space_level", 0.0);
  return out;
}

namespace {

// Every piece of the voice's medley through `measure` at once, each on its
// own thread with its own engines and buffers (the threads only read the
// layers and the `EngineSpec`); the results in piece order, or the first
// failing piece's error. Blocks until every piece is measured.
template <class T, class Measure>
std::expected<std::vector<T>, std::string> each_piece(const oc::Params& voice, const Measure& measure) {
  // The voice only selects the medley here; what sounds is decided by `measure`.
  const Medley medley = medley_for(voice);
  std::vector<oc::midi::Performance> prepared_pieces;
  for (const auto& piece : medley.pieces) prepared_pieces.push_back(prepared(piece.bytes, medley.target));

  // Sized before any thread starts, so each thread writes its own element without a lock and
  // nothing is reallocated under it. An element still empty after the joins marks a piece that
  // threw.
  std::vector<std::optional<std::expected<T, std::string>>> results(prepared_pieces.size());
  std::vector<std::jthread> threads;
  threads.reserve(prepared_pieces.size());
  for (std::size_t i = 0; i < prepared_pieces.size(); ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // rest is held by reference, so this function must not return before the threads have ended.
    auto body = [&, i] {
      // An exception must not leave the thread (it would end the process):
      // the piece fails instead.
      try {
        oc::name_this_thread(fmt::format("orvane level {}", i + 1));
        results[i] = measure(prepared_pieces[i]);
      } catch (...) {
        results[i] = std::nullopt;
      }
    };
    try {
      threads.emplace_back(std::move(body));
    } catch (const std::system_error&) {
      oc::panic("a measuring thread cannot be started");
    }
  }
  // Results may be read only after these joins, which make each thread's writes visible here.
  for (auto& thread : threads) thread.join();  // in piece order

  std::vector<T> out;
  for (auto& result : results) {
    // The outer optional tells of an exception, the inner expected of an error that `measure`
    // returned. The first failure in piece order is reported, whichever thread failed first in
    // time.
    if (!result) return std::unexpected(std::string("a part's measurement failed"));
    if (!*result) return std::unexpected(result->error());
  }
  for (auto& result : results) out.push_back(std::move(**result));
  return out;
}

}  // namespace

std::expected<Rows, std::string> medley_bands_on(std::span<const LayerPreset> layers, const EngineSpec& spec,
                                                 const oc::Params& voice) {
  auto pieces =
      each_piece<Rows>(voice, [&](const oc::midi::Performance& piece) { return piece_bands_on(piece, layers, spec); });
  if (!pieces) return std::unexpected(pieces.error());
  Rows rows;
  // Rows are joined in piece order, so two sounds measured with the same voice line up piece by
  // piece.
  for (auto& piece : *pieces) rows.insert(rows.end(), piece.begin(), piece.end());
  return rows;
}

std::expected<double, std::string> medley_lufs_on(std::span<const LayerPreset> layers, const EngineSpec& spec,
                                                  const oc::Params& voice) {
  auto pieces =
      each_piece<Take>(voice, [&](const oc::midi::Performance& piece) { return piece_take_on(piece, layers, spec); });
  if (!pieces) return std::unexpected(pieces.error());
  Take all;
  for (const auto& piece : *pieces) {
    // Cutting both channels to the shorter one keeps left and right aligned when the next piece is
    // appended.
    const std::size_t n = std::min(piece.left.size(), piece.right.size());
    all.left.insert(all.left.end(), piece.left.begin(), piece.left.begin() + static_cast<std::ptrdiff_t>(n));
    all.right.insert(all.right.end(), piece.right.begin(), piece.right.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Integrated loudness is gated over the whole programme, so the joined audio is measured once;
  // averaging a figure per piece would give another result.
  return oc::loudness::integrated(all.left, all.right, kRate);
}

}  // namespace orvane::sound::level
