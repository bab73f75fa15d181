#pragma once
// The `render` command's options: the input MIDI file, the output audio file,
// the sound options, and the options that steer the pipeline, declared for
// the parser in the order the help lists them, and read back into one record.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "console/render_output.hpp"
#include "sound/sound_args.hpp"

namespace orvane::console {

struct RenderArgs {
  std::filesystem::path input;
  std::filesystem::path output;
  sound::SoundArgs sound;
  bool legacy = false;
  std::uint64_t threads = 2;  // workers of the work-stealing pool
  std::uint32_t rate = 48000;
  Format format = Format::F32;
  std::optional<std::uint8_t> channel;  // 1..16
  std::optional<float> band_level_db;
  std::uint8_t vary = 0;  // percent
  std::optional<std::uint64_t> vary_seed;
  bool auto_level = false;
  double max_tail = 15.0;           // seconds
  std::optional<double> normalize;  // dBFS
  std::optional<double> loudness;   // LUFS
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> load_report;

  // The command's description, its options in help order.
  static cli::Sub command();
  // The record from a successful parse of that command.
  static RenderArgs from(const cli::Matches& matches);
};

// The value of --band-level-db: the text trimmed of white space, read as a
// number from -60 to +12 dB, or the reason it is refused.
std::expected<float, std::string> band_level_db(std::string_view text);

}  // namespace orvane::console
