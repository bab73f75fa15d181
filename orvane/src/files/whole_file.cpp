/*
 * Replaces a file's whole contents, making its folders first because the write needs them there.
 */
#include "files/whole_file.hpp"

#include <system_error>

#include "base/files.hpp"

namespace orvane::files {

std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view contents) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists leaves ec clear, so only a real failure stops here.
    if (ec) return std::unexpected(orvane_core::os_error_text(ec));
  }
  if (auto r = orvane_core::write_atomically(path, contents); !r)
    return std::unexpected(orvane_core::os_error_text(r.error()));
  return {};
}

}  // namespace orvane::files
