#pragma once
// The 34 built-in singing presets, and the name matching every preset lookup
// uses. Each built-in is a stored preset text in the single-sound form (every
// parameter, base "default", no curves), read with `preset_layers` under its
// name by whoever chooses it.
#include <span>
#include <string>
#include <string_view>

#include "mix/selections.hpp"

namespace orvane::sound {

struct BuiltIn {
  std::string name;         // the text's "name"
  std::string description;  // one sentence, the text's "description"
  std::string family;       // "Solo Voices", "Invented Languages" or "Choirs"
  std::string_view file;    // the stored preset text, unchanged
};

// In table order (Smooth Tenor first), built on the first call from any
// thread and shared for the rest of the process.
std::span<const BuiltIn> built_ins();

// Letters and digits only, in lower case: the pick lists' rule.
using orvane_core::mix::selections::plain;

// The first built-in whose name has the same plain form; nullptr for none.
const BuiltIn* built_in_named(std::string_view name);

// "default" for the display name of the engine's own piano ("Session
// Player", in any spelling with the same plain form), otherwise the name.
std::string preset_id(std::string_view name);

// How the live app names a chosen preset: a built-in by its own name,
// "default" as "Session Player", anything else as given.
std::string preset_label(std::string_view name);

}  // namespace orvane::sound
