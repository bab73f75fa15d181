#pragma once
// The sliders' one-line hints, written for players: a table carried in the
// program (hints.json) from code name to hint, with the parameter
// registry's own text for any slider the table leaves out.
#include <map>
#include <string>
#include <string_view>

namespace orvane::window {

using HintMap = std::map<std::string, std::string, std::less<>>;

// The table a hint text gives: its members whose value is a string, bar
// those whose key begins with "_" (notes for the authors); a key given
// twice keeps its later value. Empty when the text is not one JSON object
// followed by nothing but white space.
HintMap read_hints(std::string_view text);

// The hint of a registry name: the carried table's, else the registry
// row's. The table is read once per process, on the first call.
std::string_view hint_of(std::string_view name);

}  // namespace orvane::window
