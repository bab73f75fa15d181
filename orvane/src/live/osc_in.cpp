// OSC in the live App: the server on the loopback port where the composing
// program plays, started at start-up and after every restart, retried once
// a second while another program holds the port, and where the notes that
// come in by OSC go (the engine, or the MIDI-out port while MIDI out is on).
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "live/app.hpp"
#include "player/midi_out.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;

std::string listening(std::uint16_t port) {
  return fmt::format("OSC is listening on port {}, where Melvarre plays.", port);
}

}  // namespace

std::optional<std::string> App::try_osc() {
  auto started = osc::listen(osc_port,
                             osc::PlayerSide{player.events(), player.commands(), player.clock(), player.delay(),
                                             player.velocity(), player.stats()},
                             "Cantiva");
  if (!started) {
    osc_retry_at = platform.clock->now() + 1s;
    return started.error();
  }
  osc_in.reset();  // the old server stops before the new one is kept
  osc_in = std::move(*started);
  osc_retry_at.reset();
  if (midi_out_on) route_osc(true);
  return std::nullopt;
}

void App::listen_osc() {
  osc_in.reset();
  osc_retry_at.reset();
  if (osc_port == 0 || output_kind == kHost) return;
  if (const auto error = try_osc())
    status = fmt::format("OSC is off: {}. Cantiva takes the port as soon as it is free.", *error);
}

void App::osc_now() {
  if (osc_in) {
    status = listening(osc_in->port());
    return;
  }
  if (osc_port == 0) osc_port = osc::kDefaultPort;
  if (const auto error = try_osc())
    status = fmt::format("OSC is off: {}. Cantiva keeps trying, once a second.", *error);
  else
    status = listening(osc_port);
}

void App::route_osc(bool to_midi_out) {
  if (!osc_in) return;
  if (!to_midi_out) {
    osc_in->route(nullptr);
    return;
  }
  auto port = player::midiout::connect(*platform.midi, midi_out_name);
  if (!port) {
    std::string_view error = port.error();
    while (!error.empty() && error.back() == '.') error.remove_suffix(1);
    say(fmt::format("What comes in by OSC can't go there: {}.", error));
    return;
  }
  osc_in->route(std::make_unique<player::Shaped>(std::move(port->first), player.velocity()));
}

void App::tick_osc_retry(Instant now) {
  if (osc_in || !osc_retry_at || now < *osc_retry_at) return;
  if (!try_osc()) status = listening(osc_port);
}

}  // namespace orvane::live
