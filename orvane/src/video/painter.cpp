#include "video/painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/convert.hpp"
#include "base/panic.hpp"

namespace orvane::video::draw {

namespace {

// To the nearest integer, ties to even, kept to the range of i64 with NaN
// as 0.
std::int64_t nearest(double x) noexcept { return orvane_core::saturating_cast<std::int64_t>(std::nearbyint(x)); }

std::uint8_t byte_of(std::uint32_t colour, int k) noexcept { return static_cast<std::uint8_t>(colour >> (8 * k)); }

// Fills columns first ... last and rows top ... bottom, all inclusive and
// inside the picture, with one colour: the first row pixel by pixel, the
// rest copied from it.
void fill_block(Picture& p, std::int64_t first, std::int64_t last, std::int64_t top, std::int64_t bottom,
                std::uint32_t colour) {
  if (last < first || bottom < top) return;
  const std::uint64_t stride = p.pixel_width * 3;
  const auto bytes = static_cast<std::size_t>(last - first + 1) * 3;
  std::uint8_t* row0 =
      p.pixels.data() + static_cast<std::uint64_t>(top) * stride + static_cast<std::uint64_t>(first) * 3;
  for (std::size_t i = 0; i < bytes; i += 3) {
    row0[i] = byte_of(colour, 0);
    row0[i + 1] = byte_of(colour, 1);
    row0[i + 2] = byte_of(colour, 2);
  }
  for (std::int64_t y = top + 1; y <= bottom; ++y)
    std::memcpy(row0 + static_cast<std::uint64_t>(y - top) * stride, row0, bytes);
}

// A note's colour moved towards the background by its velocity: a soft note
// leans towards the background, one of velocity 127 keeps the full colour.
std::uint32_t dimmed(std::uint32_t colour, std::uint32_t background, double floor, std::uint8_t velocity) noexcept {
  const double l = velocity * (1.0 - floor) / 127.0 + floor;
  std::uint32_t out = 0;
  for (int k = 0; k < 3; ++k) {
    const double bg = byte_of(background, k);
    const double c = byte_of(colour, k);
    const auto v = std::clamp<std::int64_t>(nearest(bg + (c - bg) * l), 0, 255);
    out |= static_cast<std::uint32_t>(v) << (8 * k);
  }
  return out;
}

}  // namespace

std::string product_line(std::string_view tag_text) {
  constexpr std::string_view made = "Made with ";
  if (tag_text.starts_with(made)) tag_text.remove_prefix(made.size());
  return std::string(tag_text);
}

std::expected<Painter, std::string> Painter::make(song::Song song, Look look) {
  Painter p;
  p.song_ = std::move(song);
  p.look_ = std::move(look);
  p.layout_ = p.look_.landscape ? &kWide : &kTall;
  p.theme_ = &kThemes[std::min<std::size_t>(static_cast<std::size_t>(p.look_.theme), kThemes.size() - 1)];
  const FrameLayout& l = *p.layout_;
  const Theme& th = *p.theme_;
  const text::Fonts fonts;

  // The keys' places: the white keys share the frame's width; each black
  // key straddles the boundary after the key below it.
  // MIDI has no key above 127 to show.
  p.song_.highest_key = std::min<std::uint8_t>(p.song_.highest_key, 127);
  const std::uint8_t lowest = p.song_.lowest_key, highest = p.song_.highest_key;
  std::uint64_t whites = 0;
  for (unsigned k = lowest; k <= highest; ++k) whites += is_black(static_cast<std::uint8_t>(k)) ? 0 : 1;
  const double w = whites == 0 ? 0 : static_cast<double>(l.frame_width) / static_cast<double>(whites);
  std::uint64_t white = 0;
  for (unsigned k = lowest; k <= highest; ++k) {
    if (is_black(static_cast<std::uint8_t>(k))) {
      const double below = k > lowest ? p.key_spans_[k - 1].left : static_cast<double>(white) * w - w;
      p.key_spans_[k] = {below + w - 0.32 * w, 0.64 * w};
    } else {
      p.key_spans_[k] = {static_cast<double>(white) * w, w};
      ++white;
    }
  }
  p.speed_ = (l.keyboard_top - l.note_top) / l.fall_time;
  for (const song::Note& n : p.song_.note_list) p.longest_note_ = std::max(p.longest_note_, n.end_time - n.start_time);

  p.base_ = Picture::filled(l.frame_width, l.frame_height, th.background);
  if (p.look_.picture) {
    if (auto laid = p.lay_photo(*p.look_.picture); !laid) return std::unexpected(std::move(laid.error()));
  } else {
    // A line of two columns at every C but the lowest key.
    const auto width = static_cast<std::int64_t>(l.frame_width);
    const std::int64_t top = std::max<std::int64_t>(nearest(l.note_top), 0);
    const std::int64_t bottom =
        std::min<std::int64_t>(nearest(l.keyboard_top), static_cast<std::int64_t>(l.frame_height) - 1);
    for (unsigned k = lowest; k <= highest; ++k) {
      if (k % 12 != 0 || k == lowest) continue;
      const std::int64_t x = nearest(p.key_spans_[k].left);
      fill_block(p.base_, std::max<std::int64_t>(x - 1, 0), std::min(x, width - 1), top, bottom, th.line);
    }
  }
  p.draw_bands(fonts);
  p.draw_end_card(fonts);
  return p;
}

void Painter::scene(double t, Picture& frame) const {
  const FrameLayout& l = *layout_;
  const Theme& th = *theme_;
  ORVANE_ASSERT(frame.pixels.size() == base_.pixels.size() && frame.pixel_width == base_.pixel_width,
                "a frame is of the painter's size");
  std::memcpy(frame.pixels.data(), base_.pixels.data(), base_.pixels.size());
  const auto width = static_cast<std::int64_t>(l.frame_width);
  const auto height = static_cast<std::int64_t>(l.frame_height);
  const std::uint64_t stride = l.frame_width * 3;

  // The notes that may be seen: sorted by start, those starting after the
  // window's far end are left out, and those that started so long ago that
  // even the longest note has ended (a second to spare against rounding).
  const auto& notes = song_.note_list;
  const auto first = std::lower_bound(notes.begin(), notes.end(), t - 1.05 - longest_note_,
                                      [](const song::Note& n, double s) { return n.start_time < s; });
  const auto end = std::upper_bound(first, notes.end(), t + l.fall_time,
                                    [](double s, const song::Note& n) { return s < n.start_time; });
  const std::uint8_t lowest = song_.lowest_key, highest = song_.highest_key;
  const auto base_colour = [&](const song::Note& n) {
    if (song_.hands && n.channel == 10) return th.note_channel10;
    if (song_.hands && n.channel == 11) return th.note_channel11;
    return th.note;
  };

  // Falling notes, a later one over an earlier.
  for (auto it = first; it != end; ++it) {
    const song::Note& n = *it;
    if (n.end_time < t - 0.05 || n.key < lowest || n.key > highest) continue;
    const double top = std::max(l.keyboard_top - (n.end_time - t) * speed_, l.note_top - 40);
    const double bottom = std::min(l.keyboard_top - (n.start_time - t) * speed_, l.keyboard_top);
    if (top >= bottom) continue;
    const std::uint32_t colour =
        look_.note ? *look_.note : dimmed(base_colour(n), th.background, th.velocity_floor, n.velocity);
    const KeySpan& key = key_spans_[n.key];
    frame.rounded(key.left + 2, top, key.left + key.width - 2, bottom, 6, colour);
  }

  // Lit keys, a later note's colour over an earlier one's.
  std::array<bool, 128> lit{};
  std::array<std::uint32_t, 128> lit_colour{};
  for (auto it = first; it != end; ++it) {
    const song::Note& n = *it;
    if (!(n.start_time <= t && t < n.end_time) || n.key > 127) continue;
    lit[n.key] = true;
    lit_colour[n.key] = look_.note ? *look_.note : base_colour(n);
  }

  // The keyboard: its ground, the strips above and below, the white keys
  // with two ground columns between them, the black keys over them.
  const std::int64_t ky0 = std::max<std::int64_t>(nearest(l.keyboard_top), 0);
  const std::int64_t below = nearest(l.keyboard_top + l.keyboard_height);
  const std::int64_t ky1 = std::min<std::int64_t>(below, height - 1);
  fill_block(frame, 0, width - 1, ky0, ky1, th.gap);
  fill_block(frame, 0, width - 1, std::max<std::int64_t>(ky0 - 4, 0), std::min(ky0 - 1, height - 1), th.edge);
  fill_block(frame, 0, width - 1, std::max<std::int64_t>(below + 1, 0), std::min(below + 3, height - 1), th.edge);
  const std::int64_t black_bottom = std::min(ky0 + nearest(l.keyboard_height * 0.62), height - 1);
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned k = lowest; k <= highest; ++k) {
      const bool black = is_black(static_cast<std::uint8_t>(k));
      if (black != (pass == 1)) continue;
      const KeySpan& key = key_spans_[k];
      const std::uint32_t colour = lit[k] ? lit_colour[k] : (black ? th.black_key : th.white_key);
      if (black)
        fill_block(frame, std::max<std::int64_t>(nearest(key.left), 0),
                   std::min(nearest(key.left + key.width), width - 1), ky0, black_bottom, colour);
      else
        fill_block(frame, std::max<std::int64_t>(nearest(key.left) + 1, 0),
                   std::min(nearest(key.left + key.width) - 2, width - 1), ky0, ky1, colour);
    }
  }

  // The title band, and under it the fade into the background.
  ORVANE_ASSERT(top_pixels_.size() <= frame.pixels.size(), "the title band lies inside the frame");
  std::memcpy(frame.pixels.data(), top_pixels_.data(), top_pixels_.size());
  const double fade_rows = static_cast<double>(l.fade_end - l.top_band);
  for (std::uint64_t y = l.top_band; y < l.fade_end && y < l.frame_height; ++y) {
    const auto a = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(nearest(static_cast<double>(l.fade_end - y) * 255.0 / fade_rows), 0, 255));
    std::uint8_t* row = frame.pixels.data() + y * stride;
    for (std::uint64_t x = 0; x < l.frame_width; ++x)
      for (int k = 0; k < 3; ++k) {
        std::uint8_t& c = row[x * 3 + static_cast<std::uint64_t>(k)];
        c = static_cast<std::uint8_t>((a * byte_of(th.background, k) + c * (255u - a) + 127u) / 255u);
      }
  }

  if (look_.bar) {
    const double right = static_cast<double>(l.frame_width) - l.margin;
    frame.rounded(l.margin, l.bar_top, right, l.bar_bottom, 3, th.bar_track);
    const double p = std::clamp(t / std::max(song_.length, 0.000000001), 0.0, 1.0);
    if (p > 0)
      frame.rounded(l.margin, l.bar_top, (static_cast<double>(l.frame_width) - 2 * l.margin) * p + l.margin,
                    l.bar_bottom, 3, th.bar_fill);
  }

  const std::uint64_t bottom_at = l.bottom_band * stride;
  ORVANE_ASSERT(bottom_at + bottom_pixels_.size() == frame.pixels.size(), "the bottom band ends the frame");
  std::memcpy(frame.pixels.data() + bottom_at, bottom_pixels_.data(), bottom_pixels_.size());
}

}  // namespace orvane::video::draw
