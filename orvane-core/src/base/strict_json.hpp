#pragma once
// The one strict JSON reading rule shared by every table and file reader.
// nlohmann-json reads the text; on top of it a key given twice in one object
// is an error (nlohmann would silently keep the last), and nothing but white
// space may follow the value. Numbers beyond the range of a double are errors
// too, so a reader never sees an infinity.
//
// Readers walk the parsed value with the helpers below. They throw
// `JsonReadError` inside the reader only; `read_json_text` catches it at the
// reader's edge and returns the text, so no caller ever sees an exception.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane_core::json {

// Objects keep the order of their keys in the text.
using Value = nlohmann::ordered_json;

struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses `text` as exactly one JSON value. Errors name the line and column
// where the reader stopped (duplicate keys name the key).
std::expected<Value, std::string> parse_strict(std::string_view text);

// Parses and hands the value to `build`; a JsonReadError thrown by `build`
// becomes the error text.
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text, const std::function<T(const Value&)>& build) {
  auto value = parse_strict(text);
  if (!value) return std::unexpected(std::move(value.error()));
  try {
    return build(*value);
  } catch (const JsonReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

[[noreturn]] void fail(std::string message);

// A record: an object whose keys name its fields (unknown keys skipped), or,
// where the format allows it (`array_form`), an array of its fields in their
// order. `required` is how many leading fields must be there; the rest may
// be left out.
enum class Form { object_only, object_or_array };
class Record {
 public:
  Record(const Value& value, std::initializer_list<const char*> fields, std::size_t required, std::string_view what,
         Form form = Form::object_only);
  // Field i, or nullptr when it is optional and absent.
  const Value* get(std::size_t i) const { return i < found_.size() ? found_[i] : nullptr; }
  const Value& at(std::size_t i) const;

 private:
  std::vector<const Value*> found_;
};

double number(const Value& v);  // a finite number
std::optional<double> number_or_null(const Value& v);
std::vector<double> numbers(const Value& v);  // array of numbers
std::vector<std::optional<double>> numbers_or_null(const Value& v);
const Value::array_t& array(const Value& v);
const Value::object_t& object(const Value& v);

// Layered cells: an array (one per layer) of arrays (one per band) whose
// elements are null (none) or arrays of exactly `width` numbers, each turned
// into a cell by `make`; a cell of another length fails with `message`.
template <class Cell, class Make>
std::vector<std::vector<std::optional<Cell>>> layered_cells(const Value& v, std::size_t width, std::string_view message,
                                                            Make&& make) {
  std::vector<std::vector<std::optional<Cell>>> out;
  for (const auto& layer : array(v)) {
    auto& cells = out.emplace_back();
    for (const auto& cell : array(layer)) {
      if (cell.is_null()) {
        cells.emplace_back(std::nullopt);
        continue;
      }
      const auto values = numbers(cell);
      if (values.size() != width) fail(std::string(message));
      cells.emplace_back(make(values));
    }
  }
  return out;
}

// A key text as a whole number from 0 to 255: decimal digits with an optional
// leading "+". Nothing when the text is anything else.
std::optional<std::uint8_t> key_number(std::string_view text);

}  // namespace orvane_core::json
