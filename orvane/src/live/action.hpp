#pragma once
// What the screen asks of the App: every button, menu entry and shortcut of
// the window that changes the App is one `Action`, carried out by
// `App::run_action`; and the three lookups the window's key handler makes
// on the App's data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live/band.hpp"

namespace orvane::live {

struct Action {
  enum Kind : std::uint8_t {
    Presets,
    SavePreset,
    Lyrics,
    MidiIn,
    OscOn,
    Output,
    OpenMidi,
    PlayStop,
    AllNotesOff,
    TakeRecord,
    TakePlay,
    TakeLoop,
    DelayDown,
    DelayUp,
    ResetSlider,
    ResetSound,
    ResetAll,
    Quit,
    NewCharacter,
    NewVariation,
    Help,
    Vary,
    Randomize,
    Undo,
    Mute,
    ReverbType,
    VelocityCurve,
    SetSliders,  // the slider level 1..3
    StepSliders,
    List,  // the list: 0 Piano, 1 Style, 2 Space
    Fine,
    DeletePreset,
    PresetPrev,
    PresetNext,
    VolumeDown,
    VolumeUp,
    DynamicsDown,
    DynamicsUp,
    MidiOut,
    ChooseMidiOut,
    Render,
    MakeVideo,
    ShowVideo,
    Record,
    FlatEq,
    FlatCurve,
    Files,
    ClearStart,
    PlayFromStart,
    SeekFile,  // signed seconds
    EditSlot,  // the slot 0..3, as the five below
    ToggleLayer,
    SlotSettings,
    LayerEdit,  // the layer editor's edit
    Solo,
    MuteSlot,
    UseRoom,
    CopyToSlot,
    Confirm,
    Cancel,
    About,
    CopyDetails,
    CompareWith,
    CompareHear,
  };

  Kind kind = Presets;
  // The list, the slot or the slider level.
  std::size_t index = 0;
  std::int32_t seconds = 0;
  live::LayerEdit edit{};

  constexpr Action(Kind k) noexcept : kind(k) {}  // NOLINT: a bare kind is an action
  constexpr Action(Kind k, std::size_t n) noexcept : kind(k), index(n) {}
  static constexpr Action seek(std::int32_t s) noexcept {
    Action a(SeekFile);
    a.seconds = s;
    return a;
  }
  static constexpr Action layer(live::LayerEdit e) noexcept {
    Action a(LayerEdit);
    a.edit = e;
    return a;
  }
};

// The key handler's lookups.
namespace key {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The first and the last row of a chooser that is not a heading; none when
// every row is one.
std::optional<std::size_t> first_match(const Rows& rows);
std::optional<std::size_t> last_match(const Rows& rows);
// The slider takes a curve: the name as the curve knobs' list holds it.
std::optional<std::string_view> curve_knob(std::string_view knob);

}  // namespace key

// The heading rows of a chooser begin with this.
inline constexpr std::string_view kHeadingKey = "heading:";

}  // namespace orvane::live
