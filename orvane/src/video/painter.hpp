#pragma once
// The video's painter: everything a video's frames share, prepared once
// (the layout, the theme's colours, the keys' places, the background with
// its photo, the title band, the bottom band and the end card), and each
// frame drawn from it: the notes falling onto a keyboard that lights as they
// sound, the fade under the title and the progress bar. Nothing in a
// painter changes once it is made, so frames may be drawn in any order.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/picture.hpp"
#include "video/song.hpp"
#include "video/text.hpp"

namespace orvane::video::draw {

enum class ThemeName : std::uint8_t { Tarvo = 0, Warm = 1, Light = 2 };

// A photo behind the falling notes.
struct BackgroundPicture {
  std::filesystem::path path;
  // Where the crop lies, 0 the left or top edge ... 1 the right or bottom.
  double position = 0.5;
  // 0 shown as it is, 1 washed halfway towards the background, 2 blurred,
  // then washed.
  std::uint8_t treatment = 0;
};

// What a video looks like, as the user chose it.
struct Look {
  std::string title;
  std::string second;    // the line under the title; empty for none
  std::string tag_text;  // "Made with Cantiva" and the like
  std::optional<BackgroundPicture> picture;
  // Every note and lit key in this colour (`rgb`) rather than the theme's.
  std::optional<std::uint32_t> note;
  bool tag = true;   // the "Made with" line and the address in the bottom band
  bool card = true;  // the video ends with the end card
  bool bar = true;   // a progress bar under the title band
  bool landscape = false;
  ThemeName theme = ThemeName::Tarvo;
};

struct FrameLayout {
  std::uint64_t frame_width, frame_height;
  double margin;
  std::uint64_t top_band, fade_end;
  float second_size, second_baseline;
  double bar_top, bar_bottom;
  double note_top, keyboard_top, keyboard_height, fall_time;
  std::uint64_t bottom_band;
  float tag_size, tag_baseline, address_size, address_baseline;
  std::uint64_t icon_size, icon_top;
  float made_size, made_baseline, card_address_size, card_address_baseline;
  double halo_x, halo_y, halo_rx, halo_ry;
  float title_max, title_min, title_baseline;
  float card_tag_max, card_tag_min, card_tag_baseline;
  bool landscape;
};

inline constexpr FrameLayout kTall{
    .frame_width = 1080,
    .frame_height = 1920,
    .margin = 72,
    .top_band = 312,
    .fade_end = 400,
    .second_size = 34,
    .second_baseline = 290,
    .bar_top = 330,
    .bar_bottom = 336,
    .note_top = 300,
    .keyboard_top = 1500,
    .keyboard_height = 115,
    .fall_time = 2.6,
    .bottom_band = 1670,
    .tag_size = 32,
    .tag_baseline = 1742,
    .address_size = 32,
    .address_baseline = 1790,
    .icon_size = 150,
    .icon_top = 560,
    .made_size = 40,
    .made_baseline = 830,
    .card_address_size = 54,
    .card_address_baseline = 1040,
    .halo_x = 540,
    .halo_y = 806,
    .halo_rx = 700,
    .halo_ry = 600,
    .title_max = 84,
    .title_min = 56,
    .title_baseline = 236,
    .card_tag_max = 64,
    .card_tag_min = 44,
    .card_tag_baseline = 910,
    .landscape = false,
};
inline constexpr FrameLayout kWide{
    .frame_width = 1920,
    .frame_height = 1080,
    .margin = 96,
    .top_band = 190,
    .fade_end = 240,
    .second_size = 30,
    .second_baseline = 158,
    .bar_top = 186,
    .bar_bottom = 192,
    .note_top = 200,
    .keyboard_top = 750,
    .keyboard_height = 180,
    .fall_time = 2.0,
    .bottom_band = 980,
    .tag_size = 28,
    .tag_baseline = 1034,
    .address_size = 28,
    .address_baseline = 1034,
    .icon_size = 130,
    .icon_top = 250,
    .made_size = 36,
    .made_baseline = 480,
    .card_address_size = 48,
    .card_address_baseline = 670,
    .halo_x = 960,
    .halo_y = 480,
    .halo_rx = 900,
    .halo_ry = 520,
    .title_max = 64,
    .title_min = 44,
    .title_baseline = 112,
    .card_tag_max = 60,
    .card_tag_min = 44,
    .card_tag_baseline = 556,
    .landscape = true,
};

struct Theme {
  std::uint32_t background, line, edge, gap, white_key, black_key;
  std::uint32_t note_channel10, note_channel11, note;
  std::uint32_t title_text, quiet_text, bar_track, bar_fill, accent_text, halo;
  double halo_strength, velocity_floor;
};

// By `ThemeName`.
inline constexpr std::array<Theme, 3> kThemes{{
    {rgb(15, 17, 21), rgb(30, 34, 42), rgb(42, 47, 58), rgb(15, 17, 21), rgb(232, 234, 238), rgb(24, 26, 32),
     rgb(255, 150, 20), rgb(60, 210, 90), rgb(70, 150, 255), rgb(233, 235, 240), rgb(164, 171, 184), rgb(42, 47, 58),
     rgb(70, 150, 255), rgb(70, 150, 255), rgb(70, 150, 255), 0.16, 0.55},
    {rgb(21, 17, 15), rgb(38, 31, 27), rgb(58, 47, 40), rgb(21, 17, 15), rgb(185, 171, 153), rgb(28, 22, 19),
     rgb(255, 122, 89), rgb(255, 194, 75), rgb(244, 241, 234), rgb(244, 241, 234), rgb(185, 171, 156), rgb(58, 47, 40),
     rgb(255, 194, 75), rgb(255, 194, 75), rgb(255, 122, 89), 0.14, 0.55},
    {rgb(233, 236, 240), rgb(211, 216, 223), rgb(58, 63, 74), rgb(95, 102, 114), rgb(255, 255, 255), rgb(31, 34, 40),
     rgb(194, 90, 0), rgb(19, 138, 58), rgb(31, 90, 214), rgb(17, 20, 24), rgb(75, 82, 96), rgb(207, 212, 220),
     rgb(31, 90, 214), rgb(31, 90, 214), rgb(31, 90, 214), 0.10, 0.75},
}};

// The maker's web address, in the bottom band and on the end card.
inline constexpr std::string_view kAddress = "tarvo.example.org";

// A key's place on the keyboard: its left edge and width in pixels.
struct KeySpan {
  double left = 0;
  double width = 0;
};

// Whether MIDI note `key` is a black key (pitch classes 1, 3, 6, 8, 10).
inline constexpr bool is_black(std::uint8_t key) noexcept { return ((1354u >> (key % 12)) & 1u) != 0; }

// The end card's product line: `tag_text` without a leading "Made with ".
std::string product_line(std::string_view tag_text);

class Painter {
 public:
  // The painter of `song` in `look`, or the sentence why the background
  // picture cannot serve.
  static std::expected<Painter, std::string> make(song::Song song, Look look);

  // Draws the frame at song time `t` seconds into `frame`, which must be of
  // the frame's size. Allocates nothing once `frame` has drawn a frame.
  void scene(double t, Picture& frame) const;

  const FrameLayout& layout() const noexcept { return *layout_; }
  const Theme& theme() const noexcept { return *theme_; }
  const Look& look() const noexcept { return look_; }
  const song::Song& song() const noexcept { return song_; }
  double length() const noexcept { return song_.length; }
  double speed() const noexcept { return speed_; }
  const std::array<KeySpan, 128>& key_spans() const noexcept { return key_spans_; }
  const Picture& base() const noexcept { return base_; }
  const Picture& end_card() const noexcept { return end_card_; }
  const std::vector<std::uint8_t>& top_pixels() const noexcept { return top_pixels_; }
  const std::vector<std::uint8_t>& bottom_pixels() const noexcept { return bottom_pixels_; }

 private:
  Painter() = default;
  std::expected<void, std::string> lay_photo(const BackgroundPicture& picture);
  void draw_bands(const text::Fonts& fonts);
  void draw_end_card(const text::Fonts& fonts);
  void draw_icons(std::string_view product);

  song::Song song_;
  Look look_;
  const FrameLayout* layout_ = &kTall;
  const Theme* theme_ = &kThemes[0];
  std::array<KeySpan, 128> key_spans_{};
  double speed_ = 0;
  double longest_note_ = 0;  // seconds: how far back a note still shown may start
  Picture base_;
  Picture end_card_;
  std::vector<std::uint8_t> top_pixels_;
  std::vector<std::uint8_t> bottom_pixels_;
};

}  // namespace orvane::video::draw
