#pragma once
// The main screen's frame: its regions and their measures, laid out from the
// screen's rectangle every frame, top to bottom.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "window/kit.hpp"

namespace orvane::window {

// The regions in drawing order.
enum class Region : std::uint8_t {
  TopBar,
  MeterStrip,
  Transport,  // not in host mode
  SlidersSwitch,
  Buttons,
  SlotStrip,
  SoundArea,
  MixBand,  // the Mix & touch band: sliders view 2 only
  Pedals,
  HintBand,  // the hint line and the take and status row
  Keyboard,
};
inline constexpr std::size_t kRegions = 11;
std::string_view region_name(Region r);

struct ScreenLayout {
  // Each region's rectangle; none where the region is not drawn.
  std::array<std::optional<Rect>, kRegions> regions;
  Rect meter_first, meter_second;  // the meter strip's two rows
  Rect hint_line, take_row;        // the hint band's two parts
  float white_key = 28.0f;         // the keyboard's white-key width

  const std::optional<Rect>& operator[](Region r) const { return regions[static_cast<std::size_t>(r)]; }
};

// The layout of the screen rectangle `r`: host mode (no transport row,
// everything from the button row down 54 points higher) and the sliders
// view (1 Hidden, 2 Mix & touch, 3 All).
ScreenLayout lay_out(const Rect& r, bool host, std::uint8_t sliders_view);

}  // namespace orvane::window
