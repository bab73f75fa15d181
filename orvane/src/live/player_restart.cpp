// A new player in place of the running one when the output or the
// render-ahead delay changes: the band is rebuilt into it slot by slot, and
// the keyboard and OSC are connected to it again. The old player keeps
// playing until the new one has started, except where an exclusive device
// must be let go first.
#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/numtext.hpp"
#include "live/app.hpp"
#include "live/settings.hpp"
#include "mix/layers.hpp"

namespace orvane::live {

namespace {

player::OutputMode mode_of(std::uint32_t kind) noexcept { return static_cast<player::OutputMode>(kind); }

std::string ms_text(double seconds) { return orvane_core::short_number(seconds * 1000.0); }

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> raised_note(const player::Player& player) {
  const auto raised = player.raised();
  if (!raised) return std::nullopt;
  const double r = player.rate();
  const auto ms = [&](std::uint64_t frames) { return ms_text(static_cast<double>(frames) / r); };
  return fmt::format(
      "{} takes {} ms of sound at a time, so Cantiva plays {} ms after the keys here instead of {} (no dropouts).",
      player.name(), ms(raised->first), ms(player.delay()), ms(raised->second));
}

std::expected<std::optional<std::string>, std::string> App::restart(double delay_s, std::uint32_t kind,
                                                                    std::uint32_t rate) {
  struct Started {
    player::Player player;
    std::uint32_t kind;
    std::uint32_t rate;
  };
  // One attempt: an empty mix at the output's rate, the delay at its floor.
  const auto attempt = [&](double d, std::uint32_t k, std::uint32_t r) -> std::expected<Started, std::string> {
    const auto out_rate = player::output_rate(mode_of(k), r, *platform.devices);
    if (!out_rate) return std::unexpected(out_rate.error());
    auto mix = std::make_unique<orvane_core::mix::LayerMix>(*out_rate);
    auto started =
        player::Player::start(std::move(mix), std::fmax(d, delay_floor(k)), mode_of(k), r, *platform.devices);
    if (!started) return std::unexpected(started.error());
    return Started{std::move(*started), k, r};
  };

  std::optional<Started> next;
  std::optional<std::string> note;
  if (kind == kExclusive || output_kind == kExclusive) {
    // The device is let go first: an exclusive one cannot be opened twice.
    player.close_output();
    auto first = attempt(delay_s, kind, rate);
    if (first) {
      next = std::move(*first);
    } else {
      const std::string error = first.error();
      if (output_kind != kind || (kind == kHost && host_rate != rate))
        if (auto back = attempt(delay_s, output_kind, host_rate)) next = std::move(*back);
      if (!next && kind != kShared)
        if (auto shared = attempt(delay_s, kShared, host_rate)) next = std::move(*shared);
      if (!next) return std::unexpected(error);  // the old player runs on without an output
      note = error;
    }
  } else {
    auto started = attempt(delay_s, kind, rate);
    if (!started) return std::unexpected(started.error());
    next = std::move(*started);
  }

  // 1-2. The keyboard and OSC let go of the old player's records.
  std::optional<std::string> keyboard;
  if (midi_in_conn) keyboard = std::move(midi_in_conn->name);
  midi_in_conn.reset();
  osc_in.reset();
  // 3-4. The file stops, and a take in progress is saved as far as it got:
  // the first stop ends the take, the second its fade.
  stop_file();
  (void)player.commands().send(player::capture_stop());
  (void)player.commands().send(player::capture_stop());
  collect_takes(true);
  // 5. The old player's threads end here.
  player = std::move(next->player);
  // 6-8.
  refill_velocity_map();
  output_kind = next->kind;
  host_rate = next->rate;
  player.stats()->muted.store(mute || midi_out_on, std::memory_order_relaxed);
  player.stats()->volume_db.store(volume_db, std::memory_order_relaxed);
  // 9. Builds for the old player never land: their channels go with them.
  builds.clear();
  build_again.fill(false);
  // 10. The new player starts with an empty mix; the band comes back as its
  // builds land.
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (on[slot]) start_build_slot(slot);
  if (compare) start_build_slot(4);
  keep_status = true;
  // 12-13.
  if (keyboard) connect_midi(*keyboard);
  listen_osc();
  // 14. A delay the device raised is not the one asked for: the asked one
  // is kept, so the next start asks for it again.
  const auto raised = player.raised();
  delay = static_cast<double>(raised ? raised->second : player.delay()) / player.rate();
  return note;
}

void App::set_output(std::uint32_t kind) {
  if (kind == output_kind) return;
  const auto result = restart(std::fmax(delay, delay_floor(kind)), kind, host_rate);
  if (!result) {
    status = result.error();
    return;
  }
  if (*result) {
    status = fmt::format("The output is still {}: {}.", lower_case(output_name(output_kind)), **result);
    return;
  }
  if (settings_path) keep_setting(*settings_path, "output", kind == kExclusive ? "exclusive" : "shared");
  if (output_kind == kExclusive)
    status = fmt::format("Output: {}, for Cantiva alone. No other program sounds on it meanwhile.", player.name());
  else
    status = fmt::format("Output: {}, shared with other programs.", player.name());
}

void App::set_delay(double seconds) {
  const double wanted = std::fmin(std::fmax(std::round(seconds * 200.0) / 200.0, delay_floor(output_kind)), 2.0);
  if (std::fabs(wanted - delay) <= 1e-9) return;
  const auto result = restart(wanted, output_kind, host_rate);
  if (!result) {
    status = result.error();
    return;
  }
  if (*result) {
    status = fmt::format("Delay {} ms. Cantiva now plays through the system's mixer: {}.", ms_text(delay), **result);
    return;
  }
  if (settings_path) keep_setting(*settings_path, "delay", fmt::format("{:.3f}", delay));
  status = fmt::format("Delay {} ms.", ms_text(delay));
  if (player.small()) {
    if (delay < 0.03)
      status += output_kind == kExclusive
                    ? " That's short: a full chord can still drop out under 20 ms, so watch the dropouts."
                    : " That's short: a full chord can still drop out under 30 ms, so watch the dropouts.";
    else
      status += " That's short, so it's played in pieces of 3 ms; the sound is the same.";
  }
  if (output_kind == kExclusive)
    if (auto raised = raised_note(player)) status = std::move(*raised);
}

}  // namespace orvane::live
