#pragma once
// The screen picture: one of two large pictures carried in the program,
// shown where the sliders leave room (picture A in the "Hidden" view, the
// flatter B in "Mix & touch"). Each is decoded on the first frame that wants
// it, reduced by whole blocks to what the graphics device takes, made a
// texture and kept for the life of the toolkit's context (or marked failed
// once, for the title card to show instead). Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "window/icon.hpp"
#include "window/kit.hpp"

namespace orvane::window {

enum class ScreenPicture : std::uint8_t { A, B };  // Hidden view, Mix & touch view

// The carried PNG of a picture.
std::string_view picture_png(ScreenPicture which);

// A PNG decoded as unpremultiplied RGBA; none for anything that does not
// decode to 8-bit RGB or RGBA (an RGB source gets alpha 255).
std::optional<Picture> decode_picture(std::string_view png);
// The reduction factor for a device whose largest texture side is
// `max_side` (taken as at least 256): ceil(largest side / that), at least 1.
int reduction(int width, int height, int max_side);
// The picture shrunk by `f`: (width / f) × (height / f), each pixel the
// plain average (rounded down) of its f × f block, channel by channel;
// empty when a side is smaller than f.
Picture reduced(const Picture& source, int f);

// Texture coordinates that cover `area` with a tw × th texture: centred
// across, and keeping a fifth of the height cut off above the part shown.
struct Crop {
  float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};
Crop cover(const Rect& area, float tw, float th);

// What makes the textures in a context: the largest texture side, the
// upload (unpremultiplied RGBA in, the toolkit's handle out; the name is
// the texture's, "level picture 1" or "level picture 2") and the PNG
// bytes. The program's is the renderer's OpenGL with the carried PNGs; a
// context without a renderer and without a maker set makes no texture and
// draws nothing there.
struct PictureMaker {
  std::function<int()> max_side;
  std::function<ImTextureID(const Picture&, std::string_view name)> upload;
  std::function<std::string_view(ScreenPicture)> png;
};
// Sets the current context's maker (the tests' own device).
void set_picture_maker(PictureMaker maker);

// A picture's entry in the current context: its texture and size, or the
// failed mark; none before its first load (or without a maker).
struct PictureEntry {
  ImTextureID texture = nullptr;
  int width = 0, height = 0;
  bool failed = false;
};
// Loads the picture when the current context has no entry for it yet.
std::optional<PictureEntry> picture_entry(ScreenPicture which);
// How many times the current context decoded a picture.
int picture_decodes();

// Draws the picture over `area` (more than 40 points high) with its crop,
// corner radius 6 and its outline. False when the picture failed, for the
// title card to show instead.
bool draw_picture(ScreenPicture which, const Rect& area);

}  // namespace orvane::window
