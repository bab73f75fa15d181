/*
 * Chooses the container and sample width from the output path and the format, then writes the take
 * to match. Each function that takes a path and a format tests the name for FLAC first, so the
 * name outranks the format, and a name that is not FLAC falls through to WAV. The widths in
 * bytes_per_frame and write_take must change together, since most_frames derives its limit from
 * the former.
 */
#include "console/render_output.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "files/flac_writer.hpp"
#include "files/wav.hpp"

namespace orvane::console {

namespace {

// The text after the last "." of the file name, in lower case; empty when
// the only dot is the name's first character, or there is none.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // ".flac" alone yields an empty extension and so counts as WAV, while "a.wav.FLAC" yields
  // "flac".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool is_flac_name(const std::filesystem::path& path) { return extension_of(path) == "flac"; }

bool is_wav_name(const std::filesystem::path& path) { return extension_of(path) == "wav"; }

bool holds_integers(const std::filesystem::path& path, Format format) {
  return is_flac_name(path) || format != Format::F32;
}

std::uint32_t bytes_per_frame(const std::filesystem::path& path, Format format) {
  // F32 under a FLAC name gives 6, two channels of 3 bytes, not 8.
  if (is_flac_name(path)) return format == Format::S16 ? 4 : 6;
  switch (format) {
    case Format::F32:
      return 8;
    case Format::S24:
      return 6;
    case Format::S16:
      return 4;
  }
  return 8;
}

std::uint64_t most_frames(const std::filesystem::path& path, Format format) {
  if (is_flac_name(path)) return std::numeric_limits<std::uint64_t>::max();
  // The RIFF size counts everything after its own 8 bytes; the extensible
  // header is the larger (68 bytes).
  constexpr std::uint64_t kRoom = 0xFFFFFFFFull - 60;
  // Rounds down to whole frames: 4294967235 / 8 gives 536870904 for F32.
  return kRoom / bytes_per_frame(path, format);
}

std::expected<void, std::string> write_take(const std::filesystem::path& path,
                                            const orvane_core::render::Rendered& take, Format format) {
  if (is_flac_name(path)) return files::write_flac(path, take, format == Format::S16 ? 16 : 24);
  using files::wav::SampleFormat;
  const std::uint16_t bits = format == Format::F32 ? 32 : (format == Format::S24 ? 24 : 16);
  auto writer = files::wav::Writer::create(path, 2, take.rate, bits,
                                           format == Format::F32 ? SampleFormat::Float : SampleFormat::Int);
  if (!writer) return std::unexpected(writer.error());
  // The shorter channel sets the length; extra samples in the other are dropped.
  const std::size_t frames = std::min(take.left.size(), take.right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    writer->write(take.left[i]);
    writer->write(take.right[i]);
  }
  return writer->finish();
}

double peak_dbfs(std::span<const float> left, std::span<const float> right) {
  float most = 0.0f;
  for (float x : left)
    if (!std::isnan(x)) most = std::max(most, std::fabs(x));
  for (float x : right)
    if (!std::isnan(x)) most = std::max(most, std::fabs(x));
  // A peak of 0.5 gives about -6.02; empty or all-NaN input leaves most at 0 and takes the
  // infinity branch, avoiding log10 of zero.
  return most > 0.0f ? 20.0 * std::log10(static_cast<double>(most)) : -std::numeric_limits<double>::infinity();
}

}  // namespace orvane::console
