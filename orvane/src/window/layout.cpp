/*
 * Places the main screen's regions at fixed distances from its edges. lay_out measures the upper
 * rows down from the top and the lower ones up from the bottom, so the sound area between them
 * takes the height that is left. A region that the mode or view leaves out keeps its empty
 * optional, so test an entry before using it.
 */
#include "window/layout.hpp"

#include <algorithm>

namespace orvane::window {

// The names stand in the order of Region, whose value is the index, so a new region needs its name
// at the same place.
std::string_view region_name(Region r) {
  static constexpr std::array<std::string_view, kRegions> names = {
      "top bar",    "meter strip",      "transport row", "view switch", "button row", "slot strip",
      "sound area", "Mix & touch band", "pedals",        "hint band",   "keyboard"};
  return names[static_cast<std::size_t>(r)];
}

ScreenLayout lay_out(const Rect& r, bool host, std::uint8_t sliders_view) {
  ScreenLayout out;
  auto set = [&](Region region, Rect rect) { out.regions[static_cast<std::size_t>(region)] = rect; };
  const float top = r.top, b = r.bottom;
  const float l = r.left + 8.0f, rt = r.right - 8.0f, w = rt - l;
  // The transport row's 46 points and the 8-point gap under it.
  const float g = host ? 54.0f : 0.0f;

  set(Region::TopBar, {r.left, top, r.right, top + 34.0f});
  out.meter_first = {r.left + 12.0f, top + 40.0f, r.right - 8.0f, top + 60.0f};
  out.meter_second = {r.left + 12.0f, top + 60.0f, r.right - 8.0f, top + 80.0f};
  set(Region::MeterStrip, {r.left + 12.0f, top + 40.0f, r.right - 8.0f, top + 80.0f});
  if (!host) set(Region::Transport, {l, top + 88.0f, r.right - 364.0f, top + 134.0f});
  set(Region::SlidersSwitch, {r.right - 348.0f, top + 88.0f, rt, top + 112.0f});
  if (host)
    set(Region::Buttons, {l, top + 88.0f, r.right - 364.0f, top + 114.0f});
  else
    set(Region::Buttons, {l, top + 142.0f, rt, top + 168.0f});
  set(Region::SlotStrip, {l, top + 176.0f - g, rt, top + 238.0f - g});
  const bool band = sliders_view == 2;
  set(Region::SoundArea, {l, top + 246.0f - g, rt, band ? b - 328.0f : b - 142.0f});
  if (band) set(Region::MixBand, {l, b - 328.0f, rt, b - 142.0f});
  out.hint_line = {l, b - 136.0f, rt, b - 110.0f};
  out.take_row = {l + 2.0f, b - 106.0f, rt + 2.0f, b - 88.0f};
  set(Region::HintBand, {l, b - 136.0f, rt + 2.0f, b - 88.0f});

  // The keyboard and the pedals: 52 white keys of at most 28 points, a
  // 14-point gap and 112 points of pedals, centred between the inner edges.
  out.white_key = std::min((w - 14.0f - 112.0f) / 52.0f, 28.0f);
  const float keys = 52.0f * out.white_key;
  const float left = (l + rt) / 2.0f - (14.0f + keys + 112.0f) / 2.0f;
  set(Region::Keyboard, {left, b - 88.0f, left + keys, b - 4.0f});
  set(Region::Pedals, {left + keys + 14.0f, b - 88.0f, left + keys + 14.0f + 112.0f, b - 4.0f});
  return out;
}

}  // namespace orvane::window
