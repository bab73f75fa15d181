#pragma once
// The one dialog the window shows over the screen, as App state: the window
// draws it and edits its fields in place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "video/path_copy.hpp"

namespace orvane::video::hand {
struct VideoBox;
}

namespace orvane::live {

enum class Purpose : std::uint8_t {
  Preset,
  MidiIn,
  Output,
  MidiFile,
  ReverbType,
  Velocity,
  Files,
  List,  // with the list index: 0 Piano, 1 Style, 2 Space
  Help,
  CompareWith,
  MidiOut,
};

struct Chooser {
  std::size_t selected = 0;
  std::string title;  // a second line explains it
  // (key, text): a key beginning "heading:" is a heading; text after the
  // first tab is a hint.
  std::vector<std::pair<std::string, std::string>> rows;
  Purpose purpose = Purpose::Preset;
  std::size_t list = 0;  // for Purpose::List
};

struct SavePreset {
  std::size_t cursor = 0;  // a character index into the name
  std::optional<std::filesystem::path> overwrite;
  std::string title = "Save preset";
  std::string name;
};

struct Layers {
  std::size_t slot = 0;
  std::uint32_t edit_a = 0;  // the window's own editing state
  std::uint32_t edit_b = 0;
};

struct Curve {
  std::size_t bar = 0;
  std::string knob;
};

struct About {
  bool copied = false;
  bool credits = false;
};

struct Lyrics {
  std::string text;
};

struct Comparison {};

struct ConfirmQuit {};
struct ConfirmOpenPreset {
  std::string id;
};
struct ConfirmDeletePreset {
  std::string file;
  std::string name;
};
using ConfirmWhat = std::variant<ConfirmQuit, ConfirmOpenPreset, ConfirmDeletePreset>;

struct Confirm {
  std::string button;
  ConfirmWhat what;
  std::string text;
};

struct Video {
  std::shared_ptr<video::hand::VideoBox> box;
};

struct Rendered {
  std::string message;
  std::filesystem::path path;
  video::hand::PathCopy copy{};  // the saved-file panel's last copy of the path
};

using Dialog = std::variant<Chooser, SavePreset, Layers, Curve, About, Lyrics, Comparison, Confirm, Video, Rendered>;

}  // namespace orvane::live
