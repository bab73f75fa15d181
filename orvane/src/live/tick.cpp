// The per-frame tick: the one place where the main thread looks at what the
// player, the ports, the OSC server and the App's own workers report. Its
// steps run in this order every frame; each begins with a cheap test and
// none waits.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "live/app.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;

constexpr auto kPeakHold = 1500ms;
constexpr float kPeakFall = 0.85f;     // per frame
constexpr float kLimitingFall = 0.9f;  // per frame

// The decayed meter or the new value, whichever is larger; a decayed value
// that is not a number gives way to the new one.
float fallen(float shown, float fall, float fresh) {
  const float decayed = shown * fall;
  if (std::isnan(decayed)) return fresh;
  return std::fmax(decayed, fresh);
}

}  // namespace

void App::tick() {
  const Instant now = platform.clock->now();
  std::array<float, 2> peaks{};
  tick_take_channel();         // 1. the channel a keyboard take plays back on
  tick_take_end();             // 2. the end of a keyboard take's playback
  tick_thru();                 // 3. thru follows MIDI out
  tick_rebuild(now);           // 4. the delayed rebuild of the edited slot
  tick_preset_list(now);       // 5. whether a previous and a next preset exist
  tick_ports(now);             // 6. MIDI ports, at most once a second
  tick_osc_retry(now);         // 7. the OSC retry
  tick_builds();               // 8. finished slot builds
  tick_own_range();            // 9. the own dynamic range's watcher
  tick_auto_level(now);        // 10. auto-level: note, take the result, measure
  collect_takes(false);        // 11. audio takes
  tick_file_choice();          // 12. the MIDI file chooser's answer
  tick_savers();               // 13. take savers
  tick_render_file();          // 14. Render to file
  tick_start_video();          // 15. the video asked for on the command line
  tick_video_asks();           // 16. one video ask over OSC
  tick_video_news();           // 17. the video job's news
  tick_asks();                 // 18. OSC asks: part renders, channels, rooms, presets
  tick_meters(peaks);          // 19. level meters
  diag_tick();                 // 20. diagnostics
  tick_peak_hold(now, peaks);  // 21. peak hold
  tick_file_end();             // 22. the file's end note
}

void App::tick_take_channel() {
  // The heard slot for a take: the edited slot when it is on, else the
  // first slot on, else the edited slot.
  std::size_t slot = edited;
  if (!on[edited]) {
    const auto first = std::find(on.begin(), on.end(), true);
    if (first != on.end()) slot = static_cast<std::size_t>(first - on.begin());
  }
  const std::uint16_t mask = routing[slot].channels;
  const std::uint8_t channel = mask == 0 || mask == 0xFFFF ? 0 : static_cast<std::uint8_t>(std::countr_zero(mask));
  take_channel->store(channel, std::memory_order_relaxed);
}

void App::tick_rebuild(Instant now) {
  if (!rebuild_at || now < *rebuild_at) return;
  // A tone change waits for its level correction, so the two are heard
  // together.
  if (rebuild_held(now)) return;
  rebuild_at.reset();
  start_build_slot(edited);
  for (std::size_t i = 0; i < kSlots; ++i)
    if (std::exchange(rebuild_with[i], false) && on[i]) start_build_slot(i);
}

void App::tick_meters(std::array<float, 2>& peaks) {
  auto& stats = *player.stats();
  peaks[0] = stats.peak_left.exchange(0.0f);
  peaks[1] = stats.peak_right.exchange(0.0f);
  const float reduction = stats.reduction_db.exchange(0.0f);
  for (std::size_t c = 0; c < 2; ++c) peak_shown[c] = fallen(peak_shown[c], kPeakFall, peaks[c]);
  limiting_shown = fallen(limiting_shown, kLimitingFall, reduction);
}

void App::tick_peak_hold(Instant now, const std::array<float, 2>& peaks) {
  // A clock that went backwards gives a negative span: not expired.
  const bool expired = now - peak_held_at > kPeakHold;
  const bool higher = peaks[0] > peak_held[0] || peaks[1] > peak_held[1];
  if (!higher && !expired) return;
  if (expired) peak_held = {0.0f, 0.0f};
  for (std::size_t c = 0; c < 2; ++c) peak_held[c] = std::fmax(peak_held[c], peaks[c]);
  peak_held_at = now;
}

}  // namespace orvane::live
