/*
 * Makes the small upright preview of a background picture and finds a note colour in it. The path
 * is open, premultiply, scale, turn upright, then lay over the plain background, which leaves
 * three opaque bytes a pixel. The steps from scaling to laying over count on colours already
 * multiplied by their alpha, so premultiply must have run exactly once before small_picture_of.
 * Errors come back as text for the caller. Reading a typed hex colour stands apart from this path.
 */
#include "video/hand.hpp"

#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "video/backdrop.hpp"
#include "video/palette.hpp"

namespace orvane::video::hand {

namespace {

// Keeps a very long or narrow picture from shrinking to a side of 0, by which small_picture_of
// would then divide.
std::uint32_t at_least_one(double v) noexcept { return static_cast<std::uint32_t>(std::max(1.0, std::round(v))); }

std::optional<std::uint8_t> hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The picture averaged over whole blocks of k by k pixels (those at the
// right and bottom edges partial).
backdrop::Picture block_averaged(const backdrop::Picture& p, std::uint32_t k) {
  const std::uint32_t c = p.channels;
  // Rounded up, so that a rest gets its own block: 10 pixels in blocks of 4 make 3, the last one 2
  // wide.
  const std::uint32_t ow = (p.width + k - 1) / k, oh = (p.height + k - 1) / k;
  backdrop::Picture out = backdrop::Picture::blank(ow, oh, c);
  // One row of blocks at a time, a sum for each channel. 32 bits are enough for blocks of up to
  // 4000 by 4000 pixels at 255.
  std::vector<std::uint32_t> sums(std::size_t{ow} * c);
  for (std::uint32_t oy = 0; oy < oh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const std::uint32_t y0 = oy * k, y1 = std::min(p.height, y0 + k);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* px = p.bytes.get() + std::size_t{y} * p.width * c;
      for (std::uint32_t ox = 0; ox < ow; ++ox) {
        std::uint32_t* sum = sums.data() + std::size_t{ox} * c;
        const std::uint32_t across = std::min(p.width - ox * k, k);
        for (std::uint32_t dx = 0; dx < across; ++dx, px += c)
          for (std::uint32_t ch = 0; ch < c; ++ch) sum[ch] += px[ch];
      }
    }
    std::uint8_t* to = out.bytes.get() + std::size_t{oy} * ow * c;
    for (std::uint32_t ox = 0; ox < ow; ++ox) {
      // Divides by the pixels really summed, so partial blocks at the edges do not turn dark. Half
      // of n is added to round: a sum of 10 over 4 pixels gives 12 / 4 = 3.
      const std::uint32_t n = std::min(p.width - ox * k, k) * (y1 - y0);
      for (std::uint32_t ch = 0; ch < c; ++ch)
        to[std::size_t{ox} * c + ch] = static_cast<std::uint8_t>((sums[std::size_t{ox} * c + ch] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace

// Changes the picture in place, and a second run would darken it again. A colour of 200 with alpha
// 128 becomes (25600 + 127) / 255 = 100; a picture without four channels is left alone.
void premultiply(backdrop::Picture& picture) {
  if (picture.channels != 4) return;
  for (std::uint8_t *px = picture.bytes.get(), *end = px + picture.size(); px < end; px += 4)
    for (std::size_t k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>((px[k] * px[3] + 127u) / 255u);
}

std::expected<SmallPicture, std::string> small_picture(const std::filesystem::path& path) {
  auto opened = backdrop::open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Scaled with premultiplied alpha, so that the colour of transparent
  // pixels never bleeds into their neighbours.
  premultiply(opened->picture);
  return small_picture_of(*opened, path);
}

// Expects premultiplied colours when there are four channels, as small_picture prepares them.
std::expected<SmallPicture, std::string> small_picture_of(const backdrop::Opened& opened,
                                                          const std::filesystem::path& path) {
  backdrop::Picture stored = opened.picture;
  const std::uint32_t c = stored.channels;
  // A quarter turn swaps the sides, so the fit is worked out for the picture as it will be shown.
  const bool quarter = backdrop::quarter_turned(opened.transform);
  const double w = quarter ? stored.height : stored.width;
  const double h = quarter ? stored.width : stored.height;
  // The smaller factor makes both sides fit. It is not held to 1, so a picture smaller than the
  // preview is enlarged.
  const double f = std::min(kPreviewHeight / h, kPreviewWidth / w);
  const std::uint32_t shown_w = at_least_one(w * f), shown_h = at_least_one(h * f);

  // Still in the stored orientation, with the sides swapped back, because the turning comes after
  // the scaling, when there are far fewer pixels to move.
  backdrop::Picture scaled = backdrop::Picture::blank(quarter ? shown_h : shown_w, quarter ? shown_w : shown_h, c);
  // A camera's photo is many times the preview: averaged over blocks first,
  // it leaves the cubic filter about three pixels to one to reduce, where it
  // would weigh some 75 taps a sample over millions of pixels.
  const std::uint32_t block =
      static_cast<std::uint32_t>(std::min(stored.width / scaled.width, stored.height / scaled.height) / 3);
  // From 6000 pixels to 500 the ratio is 12 and the block 4, which leaves 1500 for the filter. An
  // enlarged picture gives a block of 0, which must not reach block_averaged, as that divides by
  // it.
  if (block >= 2) stored = block_averaged(stored, block);
  // Strides of 0 mean rows without gaps. Channel 3 is named as alpha and flagged as premultiplied,
  // so the filter does not multiply the colours by it again.
  const int ok = stbir_resize_uint8_generic(
      stored.bytes.get(), static_cast<int>(stored.width), static_cast<int>(stored.height), 0, scaled.bytes.get(),
      static_cast<int>(scaled.width), static_cast<int>(scaled.height), 0, static_cast<int>(c),
      c == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, c == 4 ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP,
      STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  if (ok == 0) return std::unexpected(backdrop::unreadable(path));
  stored.bytes.reset();
  const backdrop::Picture upright = backdrop::oriented(scaled, opened.transform);

  SmallPicture out;
  out.width = upright.width;
  out.height = upright.height;
  out.pixels = laid_over(upright, kBackground);
  return out;
}

// The picture's colour is added as it is, since it already carries its alpha: 100 with alpha 128
// over a background of 30 gives 100 + 15 = 115. The cap at 255 is needed because the cubic filter
// can overshoot and leave a colour above its alpha.
std::vector<std::uint8_t> laid_over(const backdrop::Picture& picture, const std::array<std::uint32_t, 3>& background) {
  const std::uint32_t c = picture.channels;
  const std::size_t n = std::size_t{picture.width} * picture.height;
  std::vector<std::uint8_t> out(n * 3);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint8_t* px = picture.bytes.get() + p * c;
    const std::uint32_t alpha = c == 4 ? px[3] : 255u;
    for (std::size_t k = 0; k < 3; ++k)
      out[p * 3 + k] =
          static_cast<std::uint8_t>(std::min(255u, px[k] + ((255u - alpha) * background[k] + 127u) / 255u));
  }
  return out;
}

// Takes exactly # and six digits in either case; "#fff" gives none. In "#1fA0c8" the first pair is
// 1 * 16 + 15 = 31, and the whole is 31, 160, 200.
std::optional<std::array<std::uint8_t, 3>> hex_colour(std::string_view text) noexcept {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto high = hex_digit(text[1 + 2 * i]), low = hex_digit(text[2 + 2 * i]);
    if (!high || !low) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return out;
}

std::expected<std::array<std::uint8_t, 3>, std::string> picture_colour(const std::filesystem::path& path) {
  // Asked before the file is opened, so a refused picture is never decoded.
  if (auto refused = backdrop::allowed(path)) return std::unexpected(std::move(*refused));
  const auto preview = small_picture(path);
  if (!preview) return std::unexpected(preview.error());
  // Chosen from the preview, not the full picture, so transparent parts count with the
  // background's colour.
  return palette::vivid(preview->pixels);
}

}  // namespace orvane::video::hand
