// The keyboard: one MIDI input port at a time, opened by part of its name,
// reopened by its whole name when it was kept or comes back, and watched
// once a second by the tick so that an unplugged keyboard is heard again as
// soon as it is plugged back in.
#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "frame/params.hpp"
#include "live/app.hpp"
#include "player/midi_in.hpp"

namespace orvane::live {

namespace {

using namespace std::chrono_literals;

// ASCII letters in any case, every other byte exactly, lengths equal.
bool same_port(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool listed_as(const std::vector<std::string>& listed, std::string_view name) {
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& port) { return same_port(port, name); });
}

}  // namespace

void App::connect_midi(std::string_view text) {
  midi_in_conn.reset();  // closes the port
  const std::string wanted(text);
  auto port = player::connect_midi_thru(*platform.midi, player, wanted, thru);
  if (!port) {
    // "no MIDI input matching '…'" or "cannot open MIDI input '…': …".
    status = port.error();
  } else {
    status = fmt::format("Listening to {}.", port->name);
    load_touch(port->name);
    midi_in_conn = std::move(*port);
    lost_midi_in.reset();
  }
  const bool loops = keyboard_loops();
  std::lock_guard lock(thru->mutex);
  thru->pass = !loops;
}

void App::reconnect_midi(std::string_view name, const std::vector<std::string>& listed) {
  if (listed_as(listed, name)) {
    connect_midi(name);
    return;
  }
  lost_midi_in = std::string(name);
  say(fmt::format(
      "The MIDI port \u201c{}\u201d isn't connected. Cantiva listens to it as soon as it's there, or choose another.",
      name));
}

bool App::keyboard_loops() const {
  if (midi_out_name.empty()) return false;
  const std::string out = player::lower_name(midi_out_name);
  const std::string in = player::lower_name(midi_in_conn ? midi_in_conn->name : std::string());
  return orvane_core::params::trim(out) == orvane_core::params::trim(in);
}

void App::tick_ports(Instant now) {
  if (!midi_out_on) midi_out_lost = false;
  const bool input = midi_in_conn || lost_midi_in;
  if (!input && !midi_out_on) return;
  if (now < next_port_check) return;
  next_port_check = now + 1s;
  if (input) {
    const auto listed = player::midi_ports(*platform.midi);
    if (midi_in_conn) {
      if (!listed_as(listed, midi_in_conn->name)) {
        std::string name = std::move(midi_in_conn->name);
        midi_in_conn.reset();
        status = fmt::format(
            "The MIDI port \u201c{}\u201d is disconnected. Cantiva listens to it again as soon as it's back.", name);
        lost_midi_in = std::move(name);
      }
    } else if (listed_as(listed, *lost_midi_in)) {
      const std::string name = *lost_midi_in;
      connect_midi(name);
      if (midi_in_conn)
        status = fmt::format("Listening to {} again.", name);
      else
        lost_midi_in = name;  // a failed open keeps the port waited for
    }
  }
  tick_out_port();  // a vanished MIDI-out port waited for, a returned one reopened
}

}  // namespace orvane::live
