/*
 * Cuts the embedded preset file into its texts, parses each one once into a shared table, and
 * answers name lookups from that table. A text that does not parse, or a wrong count, stops the
 * program on the first call instead of leaving a shorter list. The table never changes afterwards,
 * so pointers into it and the views of the embedded bytes stay usable.
 */
#include "sound/built_ins.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/panic.hpp"
#include "embed/built_in_presets.hpp"

namespace orvane::sound {
namespace {

// The carried file holds the 34 texts one after another. Each is an object
// printed with a one-space indent, so a line that is a lone "}" ends one.
std::vector<std::string_view> stored_texts() {
  std::vector<std::string_view> out;
  const std::string_view all = orvane_embedded::built_in_presets();
  std::size_t start = 0;
  while (start < all.size()) {
    // The braces of nested objects are indented and so never match. The cut takes three characters
    // past `end`, which keeps the closing brace and its newline with the text.
    const auto end = all.find("\n}\n", start);
    ORVANE_ASSERT(end != std::string_view::npos, "a built-in preset's file: a text without its end");
    out.push_back(all.substr(start, end + 3 - start));
    start = end + 3;
  }
  return out;
}

// A missing key or a value of another type gives an empty string, not an error.
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::span<const BuiltIn> built_ins() {
  static const std::vector<BuiltIn> table = [] {
    std::vector<BuiltIn> out;
    for (const std::string_view file : stored_texts()) {
      nlohmann::json value;
      try {
        value = nlohmann::json::parse(file.begin(), file.end());
      } catch (const nlohmann::json::exception& e) {
        orvane_core::panic(std::string("a built-in preset's file: ") + e.what());
      }
      out.push_back(
          {text_member(value, "name"), text_member(value, "description"), text_member(value, "family"), file});
    }
    ORVANE_ASSERT(out.size() == 34, "a built-in preset's file: there are 34 presets");
    return out;
  }();
  return table;
}

const BuiltIn* built_in_named(std::string_view name) {
  const std::string want = plain(name);
  // The first match wins, so two presets with equal plain forms would hide the later one.
  for (const BuiltIn& b : built_ins())
    if (plain(b.name) == want) return &b;
  return nullptr;
}

std::string preset_id(std::string_view name) {
  return plain(name) == plain("Session Player") ? std::string("default") : std::string(name);
}

std::string preset_label(std::string_view name) {
  // Built-ins are tried first, so a loosely spelled name comes back in the table's spelling.
  if (const BuiltIn* b = built_in_named(name)) return b->name;
  return name == "default" ? std::string("Session Player") : std::string(name);
}

}  // namespace orvane::sound
