#include "console/loudness_cmd.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/utf8.hpp"
#include "console/json_text.hpp"
#include "files/audio.hpp"
#include "frame/loudness.hpp"

namespace orvane::console {
namespace {

// A number in a field: decimals fixed, right-aligned, inf / -inf / NaN for
// values that are not finite.
std::string field(double v, int width, int decimals, bool sign) {
  std::string s;
  if (std::isnan(v))
    s = "NaN";
  else if (std::isinf(v))
    s = v > 0 ? (sign ? "+inf" : "inf") : "-inf";
  else
    s = sign ? fmt::format("{:+.{}f}", v, decimals) : fmt::format("{:.{}f}", v, decimals);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

// Padded by characters; the name is valid UTF-8 by now.
std::string pad_name(const std::string& name) {
  std::size_t chars = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 44 ? name : name + std::string(44 - chars, ' ');
}

struct Measured {
  double lufs = 0.0, peak = 0.0, seconds = 0.0;
  std::optional<orvane_core::loudness::Levelled> levelled;
};

// One file read and measured; the error line's text otherwise (the reader's
// begins with the path, and so does every other).
std::expected<Measured, std::string> measure(const std::string& path, std::optional<double> to) {
  namespace ld = orvane_core::loudness;
  try {
    auto take = orvane::files::audio::read_audio_file(path);
    if (!take) return std::unexpected(take.error());
    Measured m;
    m.lufs = ld::integrated(take->left, take->right, take->rate);
    m.peak = ld::true_peak_db(take->left, take->right);
    m.seconds = static_cast<double>(take->left.size()) / take->rate;
    if (to) {
      // Levelling works on copies of both channels (and the limiter's
      // look-ahead): refused at once when they cannot be held.
      const std::uint64_t copies = static_cast<std::uint64_t>(take->left.size()) * 8 + (std::uint64_t{16} << 20);
      if (copies > orvane_core::memory_headroom())
        return std::unexpected(
            fmt::format("{}: levelling it needs copies of its samples that do not fit in memory", path));
      m.levelled = ld::level_to_at_most(take->left, take->right, take->rate, *to, -1.0, 12.0);
    }
    return m;
  } catch (const std::bad_alloc&) {
    return std::unexpected(path + ": its samples do not fit in memory");
  }
}

}  // namespace

Output loudness_command(const std::vector<std::string>& files, std::optional<double> to, bool json,
                        std::FILE* out_now) {
  Output o;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& path : files) {
    const auto m = measure(path, to);
    if (!m) {
      o.err = "error: " + m.error() + "\n";
      o.code = 1;
      if (json) o.out.clear();
      return o;
    }
    if (json) {
      nlohmann::json entry;
      entry["file"] = orvane_core::utf8::lossy(path);
      entry["lufs"] = m->lufs;
      entry["true_peak"] = m->peak;
      entry["seconds"] = m->seconds;
      if (m->levelled) {
        entry["levelled"] = {{"lufs", m->levelled->after},
                             {"true_peak", m->levelled->peak},
                             {"gain", m->levelled->gain},
                             {"limited", m->levelled->most},
                             {"limited_share", m->levelled->share}};
      } else {
        entry["levelled"] = nullptr;
      }
      list.push_back(entry);
      continue;
    }
    const std::string name = orvane_core::utf8::lossy(std::filesystem::path(path).filename().string());
    std::string line =
        fmt::format("{} {} LUFS   true peak {} dB   peak over loudness {} dB\n", pad_name(name),
                    field(m->lufs, 6, 1, false), field(m->peak, 5, 1, true), field(m->peak - m->lufs, 4, 1, false));
    if (m->levelled) line += std::string(45, ' ') + m->levelled->says() + "\n";
    // Each file's lines go out before the next file is read; a standard
    // output that takes them no more ends the command as a failure.
    if (out_now != nullptr) {
      errno = 0;
      const bool put = std::fputs(line.c_str(), out_now) >= 0;
      if (!put || std::fflush(out_now) != 0) {
        const int err = errno != 0 ? errno : EIO;
        o.err = "error: standard output could not be written: " +
                orvane_core::os_error_text({err, std::generic_category()}) + "\n";
        o.code = 1;
        return o;
      }
    } else {
      o.out += line;
    }
  }
  if (json) o.out = json_pretty(list) + "\n";
  return o;
}

}  // namespace orvane::console
