/*
 * Parsing runs nlohmann's parser with a callback that watches for repeated keys, and turns what is
 * thrown on the way into error text. Record and the typed helpers then check the shape of the
 * parsed value and throw JsonReadError through fail. They hand out pointers and references into
 * that value rather than copies, so it must outlive them.
 */
#include "base/strict_json.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>

namespace orvane_core::json {

namespace {
// Carries the repeated key out of the parser callback; it is not a Value::exception, so it needs
// its own catch.
struct DuplicateKey {
  std::string key;
};
}  // namespace

std::expected<Value, std::string> parse_strict(std::string_view text) {
  // One set of seen keys per open object; arrays push an empty placeholder so
  // depth and stack stay in step.
  std::vector<std::set<std::string>> seen;
  std::vector<bool> is_object;
  auto watch = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) -> bool {
    switch (event) {
      case Value::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Value::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // In {"a":1,"a":2} the second insert fails and throws, while {"a":{"a":1}} passes because
        // the inner object has its own set.
        if (!seen.empty() && !seen.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    // Returning false would make the parser drop the value.
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return std::unexpected(fmt::format("duplicate key \"{}\" in one object", d.key));
  } catch (const Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void fail(std::string message) { throw JsonReadError(std::move(message)); }

// Fills one slot per field name, in the order of the list, and leaves absent ones null. With three
// fields and two required, the array [1,2] fills slots 0 and 1 and leaves the third null. A field
// given as JSON null still counts as present, as its slot points at that null value.
Record::Record(const Value& value, std::initializer_list<const char*> fields, std::size_t required,
               std::string_view what, Form form) {
  found_.assign(fields.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (const char* name : fields) {
      auto it = value.find(name);
      if (it != value.end()) found_[i] = &*it;
      ++i;
    }
  } else if (value.is_array() && form == Form::object_or_array) {
    const auto& items = value.get_ref<const Value::array_t&>();
    if (items.size() > fields.size()) fail(fmt::format("{}: too many fields in array form", what));
    for (std::size_t i = 0; i < items.size(); ++i) found_[i] = &items[i];
  } else {
    fail(fmt::format("{}: expected an object, found {}", what, value.type_name()));
  }
  std::size_t i = 0;
  for (const char* name : fields) {
    if (i < required && found_[i] == nullptr) fail(fmt::format("{}: missing field \"{}\"", what, name));
    ++i;
  }
}

// For fields that must be there: an absent optional field throws here, where get returns nullptr.
const Value& Record::at(std::size_t i) const {
  if (i >= found_.size() || found_[i] == nullptr) fail("missing field");
  return *found_[i];
}

// Integers are accepted too, and those beyond 2^53 may be rounded on their way to a double.
double number(const Value& v) {
  if (!v.is_number()) fail(fmt::format("expected a number, found {}", v.type_name()));
  const double d = v.get<double>();
  if (!std::isfinite(d)) fail("number out of range");
  return d;
}

std::optional<double> number_or_null(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return number(v);
}

const Value::array_t& array(const Value& v) {
  if (!v.is_array()) fail(fmt::format("expected an array, found {}", v.type_name()));
  return v.get_ref<const Value::array_t&>();
}

const Value::object_t& object(const Value& v) {
  if (!v.is_object()) fail(fmt::format("expected an object, found {}", v.type_name()));
  return v.get_ref<const Value::object_t&>();
}

std::vector<double> numbers(const Value& v) {
  std::vector<double> out;
  const auto& items = array(v);
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(number(item));
  return out;
}

std::vector<std::optional<double>> numbers_or_null(const Value& v) {
  std::vector<std::optional<double>> out;
  const auto& items = array(v);
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(number_or_null(item));
  return out;
}

std::optional<std::uint8_t> key_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the value at 2559 or less, so a long text can't overflow it:
    // "256" is refused at its third digit, while "007" gives 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace orvane_core::json
