#include "console/loudness_cmd.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

std::string pad_name(const std::string& name) {
  std::size_t chars = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 44 ? name : name + std::string(44 - chars, ' ');
}

}  // namespace

Output loudness_command(const std::vector<std::string>& files, std::optional<double> to, bool json,
                        std::FILE* out_now) {
  namespace ld = orvane_core::loudness;
  Output o;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& path : files) {
    auto take = orvane::files::audio::read_audio_file(path);
    if (!take) {
      // The reader's text already begins with the path.
      o.err = "error: " + take.error() + "\n";
      o.code = 1;
      if (json) o.out.clear();
      return o;
    }
    const double lufs = ld::integrated(take->left, take->right, take->rate);
    const double peak = ld::true_peak_db(take->left, take->right);
    const double seconds = static_cast<double>(take->left.size()) / take->rate;
    std::optional<ld::Levelled> levelled;
    if (to) levelled = ld::level_to_at_most(take->left, take->right, take->rate, *to, -1.0, 12.0);
    if (json) {
      nlohmann::json entry;
      entry["file"] = path;
      entry["lufs"] = lufs;
      entry["true_peak"] = peak;
      entry["seconds"] = seconds;
      if (levelled) {
        entry["levelled"] = {{"lufs", levelled->after},
                             {"true_peak", levelled->peak},
                             {"gain", levelled->gain},
                             {"limited", levelled->most},
                             {"limited_share", levelled->share}};
      } else {
        entry["levelled"] = nullptr;
      }
      list.push_back(entry);
      continue;
    }
    std::string line = fmt::format("{} {} LUFS   true peak {} dB   peak over loudness {} dB\n",
                                   pad_name(std::filesystem::path(path).filename().string()), field(lufs, 6, 1, false),
                                   field(peak, 5, 1, true), field(peak - lufs, 4, 1, false));
    if (levelled) line += std::string(45, ' ') + levelled->says() + "\n";
    // Each file's lines go out before the next file is read.
    if (out_now != nullptr) {
      std::fputs(line.c_str(), out_now);
      std::fflush(out_now);
    } else {
      o.out += line;
    }
  }
  if (json) o.out = json_pretty(list) + "\n";
  return o;
}

}  // namespace orvane::console
