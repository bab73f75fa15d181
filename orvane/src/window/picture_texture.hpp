#pragma once
// Pictures the window uploads for a dialog (the video dialog's preview): a
// texture made on the main thread while a GL context is current, handed out
// with a hold that its owner keeps beside the texture's number. The owner
// may drop the hold anywhere; the texture is freed by the next frame's sweep,
// on the main thread, where GL calls belong.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace orvane::window {

struct Uploaded {
  std::uint64_t texture = 0;
  std::shared_ptr<void> hold;
};

// The red, green, blue rows (no padding) as a texture with linear
// filtering; none when no GL context is current (a headless frame).
std::optional<Uploaded> upload_rgb(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height);

// Frees the textures whose holds are gone. Once a frame, main thread.
void free_dropped_textures();

// How many uploaded textures are still held.
std::size_t textures_held();

}  // namespace orvane::window
