#include "window/hints.hpp"

#include <nlohmann/json.hpp>

#include "embed/hints_json.hpp"
#include "frame/params.hpp"

namespace orvane::window {

namespace {

// Reads the object member by member, so a value of another kind is skipped
// where it stands and a repeated key keeps its later value.
struct Reader : nlohmann::json_sax<nlohmann::json> {
  HintMap map;
  int depth = 0;
  std::string member;
  bool broken = false;

  bool take(bool is_string, const std::string* text = nullptr) {
    if (depth == 1 && is_string && !member.starts_with('_')) map.insert_or_assign(member, *text);
    return depth >= 1;  // a bare value at the top is no object
  }
  bool null() override { return take(false); }
  bool boolean(bool) override { return take(false); }
  bool number_integer(number_integer_t) override { return take(false); }
  bool number_unsigned(number_unsigned_t) override { return take(false); }
  bool number_float(number_float_t, const string_t&) override { return take(false); }
  bool string(string_t& val) override { return take(true, &val); }
  bool binary(binary_t&) override { return take(false); }
  bool start_object(std::size_t) override {
    ++depth;
    return true;
  }
  bool key(string_t& val) override {
    if (depth == 1) member = val;
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth == 0) return false;
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    broken = true;
    return false;
  }
};

}  // namespace

HintMap read_hints(std::string_view text) {
  Reader reader;
  // The SAX parser itself allows only white space after the value.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok || reader.broken) return {};
  return std::move(reader.map);
}

std::string_view hint_of(std::string_view name) {
  static const HintMap table = read_hints(orvane_embedded::hints_json());
  if (const auto it = table.find(name); it != table.end()) return it->second;
  for (const auto& row : orvane_core::params::registry())
    if (row.name == name) return row.doc;
  return {};
}

}  // namespace orvane::window
