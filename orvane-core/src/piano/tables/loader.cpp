#include "piano/tables/loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace orvane_core::piano::tables {

std::string chosen_text(const char* variable, std::string_view embedded) {
  const char* value = std::getenv(variable);
  // Only a regular file is read: a pipe without a writer would wait for
  // ever and a device may never end, and a folder is no table either.
  std::error_code ec;
  if (value != nullptr && *value != '\0' && utf8::valid(value) && std::filesystem::is_regular_file(value, ec)) {
    auto text = read_file(value);
    if (text && utf8::valid(*text)) return std::move(*text);
  }
  return std::string(embedded);
}

}  // namespace orvane_core::piano::tables
