#pragma once
// The band: four slots A to D, each one sound and one layer of the player's
// mix, and the edited slot's live state, which sits in the App's own fields
// (`params`, `opened`, `preset_name`, `undo`) while it is edited; its entry
// in `slots` is then a placeholder nothing reads.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/params.hpp"
#include "live/panels.hpp"
#include "live/platform.hpp"

namespace orvane::live {

inline constexpr std::size_t kSlots = 4;

struct Slot {
  orvane_core::Params sound;
  orvane_core::Params opened;             // as its preset was opened or saved
  std::string name;                       // the preset's display name
  std::vector<orvane_core::Params> undo;  // oldest first, at most 50
};

// A slot's place in the mix.
struct Routing {
  float level_db = 0.0f;            // -40..12
  float delay_ms = 0.0f;            // 0..250
  std::uint16_t channels = 0xFFFF;  // bit n: MIDI channel n + 1
  std::int8_t octave = 0;           // -3..3

  friend bool operator==(const Routing&, const Routing&) = default;
};

// The whole band as it was before a preset load, for undoing the load.
struct Layout {
  std::array<Slot, kSlots> slots;
  Slot edited_state;  // the edited slot's live state
  std::size_t edited = 0;
  std::array<Routing, kSlots> routing;
  std::size_t room_slot = 0;
  std::array<bool, kSlots> on{};
};

// Another sound compared with the edited one: the compared preset's first
// layer, the edited sound as the comparison began, and the knobs that
// differ between them, panel by panel.
struct Compare {
  orvane_core::Params theirs;
  bool hearing_theirs = false;  // the compared sound is the one heard
  std::string name{};           // the compared preset's display name
  orvane_core::Params mine{};
  std::string mine_name{};
  std::vector<std::pair<std::string, std::string>> differing{};  // (panel, knob)
  std::vector<std::string> locked{};                             // knobs the comparison dialog holds still
  double blend = 0.0;                                            // the dialog's all-at-once row, 0..1
  bool layered = false;                                          // only the preset's first layer is compared
  bool other_differ = false;                                     // a parameter on no panel differs
  bool taken = false;                                            // a value was taken (its undo step pushed)

  // The panels a comparison of the two sounds looks at: one instrument's,
  // or the piano's and the voices' own when one is each.
  static std::vector<Panel> panels(const orvane_core::Params& a, const orvane_core::Params& b);
  // The knob (aliases resolved) differs in value by more than 1e-9, or in
  // its curve (exactly; a NaN bar always differs).
  static bool differs(std::string_view knob, const orvane_core::Params& a, const orvane_core::Params& b);
};

// An edit of the layer editor, applied to the slot its dialog belongs to.
struct LayerEdit {
  enum class Kind : std::uint8_t {
    Level,        // amount: signed dB
    Octave,       // amount: signed octaves
    Delay,        // amount: signed steps of 5 ms
    AllChannels,  // no amount
    Channel,      // amount: the channel 0..15, toggled
    Close,
    Toggle,  // turns the slot on or off
  };
  Kind kind = Kind::Close;
  int amount = 0;
};

// A slot the composing program added with its channels ask.
struct OscAdded {
  bool added = false;
  std::uint16_t channels = 0;
};

struct Band {
  std::array<Slot, kSlots> slots;
  std::size_t edited = 0;
  orvane_core::Params params;  // the edited slot's live sound
  orvane_core::Params opened;
  std::string preset_name;
  std::vector<orvane_core::Params> undo;
  std::array<bool, kSlots> on{true, false, false, false};
  std::array<bool, kSlots> muted{};
  std::array<bool, kSlots> solo{};
  std::array<Routing, kSlots> routing{};
  std::size_t room_slot = 0;
  std::array<bool, kSlots> band_pushed{};  // the on flags as last sent with the room
  std::optional<Layout> layout_before;
  std::optional<std::pair<std::string, std::string>> list_entry;  // (preset id, name)
  std::optional<Compare> compare;
  bool layered = false;
  std::array<OscAdded, kSlots> osc_added{};
  std::array<bool, kSlots> rebuild_with{};
  std::optional<Instant> rebuild_at;
  // The last answer of the pick-list lookup: the sound and its three names.
  std::optional<std::pair<orvane_core::Params, std::array<std::string, 3>>> selections_cache;
  // Knobs and the curve editor.
  std::size_t chosen_knob = 0;
  // A drag of the graphic EQ is under way and has pushed its one undo entry.
  bool eq_drag = false;
  std::array<double, 8> curve_before{};
  double value_before = 0.0;
  // The preset list's refresh.
  std::string listed_name;
  std::optional<Instant> listed_at;
  bool has_prev = false;
  bool has_next = false;
};

}  // namespace orvane::live
