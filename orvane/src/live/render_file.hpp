#pragma once
// Render to file: the loaded MIDI file as the band sounds now, written in
// the background to a numbered FLAC file in the recordings folder at the
// chosen file level and ending, and stopped by a second Render.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "frame/loudness.hpp"
#include "live/app.hpp"
#include "sound/engine_spec.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

// A word safe in a file name: spaces become "_", letters and digits of any
// script, "-" and "_" stay, the rest is dropped; "untitled" for nothing left.
std::string file_word(std::string_view text);
// "2:05.3" for 125.34 s; negative counts as 0.
std::string mmss(double seconds);
// One above the largest number n of the folder's names "<prefix>n.<any>"
// (n an unsigned 32-bit number, one optional "+"), 1 for none or a folder
// that cannot be listed.
std::uint32_t numbered(const std::filesystem::path& folder, std::string_view prefix);

struct FileRender {
  std::filesystem::path midi;
  orvane_core::loudness::FileLevel file_level = orvane_core::loudness::FileLevel::engine_level();
  bool ring_out = false;
  std::filesystem::path recordings;
  HeardLayers heard;
  sound::Touch touch;
  sound::EngineSpec build_options;
  double rate = 48000.0;
  std::string base;     // the file name before "_NNN.flac"
  std::string without;  // ", without B (muted or not soloed)" or empty
  std::shared_ptr<std::atomic<std::uint32_t>> progress = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The render and the written file: the status message and the file's path,
// or the error text.
RenderResult render_to_file(const FileRender& job);

}  // namespace orvane::live
