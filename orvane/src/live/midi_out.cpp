// MIDI out and thru: the loaded file's notes, or what comes in by OSC, sent
// to another instrument's port while the player is silent; thru, a
// connection of its own that takes the keyboard, the screen's keys and the
// key take there too; the port chooser, the port watched once a second and
// reopened when it comes back; and the screen keyboard's held key.
#include <algorithm>
#include <bit>
#include <cstdio>

#include <fmt/format.h>

#include "live/app.hpp"
#include "live/label.hpp"
#include "player/midi_in.hpp"
#include "player/midi_out.hpp"

namespace orvane::live {

namespace {

// Ends the status lines of a successful switch to MIDI out, where the player is muted.
constexpr const char* kSilentMeanwhile = "Cantiva is silent meanwhile; a slot, or MIDI out again, brings it back.";

}  // namespace

// The port's own error goes only to `err`; the returned sentence is for the status line and names
// just the port.
std::string cannot_send(std::string_view name, std::string_view error, std::FILE* err) {
  std::fputs(fmt::format("MIDI out {}: {}\n", name, error).c_str(), err);
  return fmt::format("MIDI out can't open \u201c{}\u201d: it may be in use by another program.", name);
}

// The channel on which the screen's keys reach a sounding slot: the edited slot if it is on, else
// the first one that is, else the edited one after all.
std::uint8_t App::heard_channel() const {
  std::size_t slot = edited;
  if (!on[edited]) {
    const auto first = std::find(on.begin(), on.end(), true);
    if (first != on.end()) slot = static_cast<std::size_t>(first - on.begin());
  }
  const std::uint16_t mask = routing[slot].channels;
  // The lowest channel in the mask wins: 0x0024 has bits 2 and 5 set and gives 2, counting from 0.
  // An empty mask is taken out first, since its 16 trailing zeros would be no valid channel.
  return mask == 0 || mask == 0xFFFF ? 0 : static_cast<std::uint8_t>(std::countr_zero(mask));
}

namespace {

// The follower for the file's notes on the port: note-ons shaped as the
// keyboard's are when the curve shapes every note, following the transport
// while the file's notes go to MIDI out.
player::midiout::Sender follow(std::unique_ptr<player::Port> port, const std::shared_ptr<player::VelocityMap>& velocity,
                               const FilePlay& file, const std::shared_ptr<std::atomic<bool>>& to_midi_out) {
  // The callback holds its own clone of the transport and a share of the flag, so it doesn't refer
  // back to the FilePlay. No position is given while the flag is off, which lets a follower stay
  // in place with MIDI out switched off.
  return player::midiout::Sender::start(file.out_notes, std::make_unique<player::Shaped>(std::move(port), velocity),
                                        [transport = file.transport.clone(), to_midi_out]() -> std::optional<double> {
                                          if (!to_midi_out->load(std::memory_order_relaxed)) return std::nullopt;
                                          return transport.audible();
                                        });
}

}  // namespace

// Handles three cases in turn: no source of notes, OSC alone, and a loaded file. `midi_out_on`
// changes only once the port is open, so a failed open leaves it off. The thru connection isn't
// touched here; tick_thru sees the changed flag and brings it in line.
void App::set_midi_out(bool want) {
  if (want == midi_out_on) return;
  if (!file && !osc_in) {
    if (want) {
      status =
          "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI file first, or let "
          "Cantiva listen for OSC.";
      return;
    }
    // On for OSC notes whose input has gone since: off still brings the
    // sound back.
    midi_out_on = false;
    // The user's own mute outlasts MIDI out: switching off gives the sound back only if `mute`
    // isn't set.
    player.stats()->muted.store(mute, std::memory_order_relaxed);
    status = "MIDI out is off.";
    return;
  }
  if (!file) {
    if (want) {
      auto port = player::midiout::connect(*platform.midi, midi_out_name);
      if (!port) {
        status = cannot_send(midi_out_name, port.error());
        return;
      }
      osc_in->route(std::make_unique<player::Shaped>(std::move(port->first), player.velocity()));
      player.panic();
      status = fmt::format("MIDI out: what comes in by OSC plays on {}. {}", port->second, kSilentMeanwhile);
    } else {
      osc_in->route(nullptr);
      status = "MIDI out is off.";
    }
    midi_out_on = want;
    player.stats()->muted.store(want || mute, std::memory_order_relaxed);
    return;
  }
  if (want) {
    // Switching off leaves the follower and its port in place, so switching on again with the same
    // port name needs no new connection.
    const bool keep = file->follower && file->follower->second == midi_out_name;
    if (!keep) {
      // The old port is let go before the new one is opened. If that open fails, the file is left
      // without a follower and the next attempt connects afresh.
      file->follower.reset();  // its thread silences what it holds and ends
      auto port = player::midiout::connect(*platform.midi, midi_out_name);
      if (!port) {
        status = cannot_send(midi_out_name, port.error());
        return;
      }
      if (!file->out_notes.empty())
        file->follower.emplace(follow(std::move(port->first), player.velocity(), *file, file_to_midi_out),
                               std::move(port->second));
      else
        return;  // nothing to send: the port closes again
    }
  }
  midi_out_on = want;
  // Both sides are told of the change: the flag lets the follower's callback give positions, and
  // the transport is told whether the engine gets the notes. The transport is then sought to where
  // it already stands, held within the file.
  file_to_midi_out->store(want);
  auto& transport = file->transport;
  transport.set_to_engine(!want);
  transport.seek(std::clamp(transport.position(), 0.0, file->length));
  // When switching on, a follower is certain to exist by now; the general wording covers switching
  // off without one.
  const std::string port = file->follower ? file->follower->second : std::string("the MIDI port");
  if (!want)
    status = "MIDI out is off.";
  else if (transport.stopped() || transport.finished())
    status = fmt::format("MIDI out: Play plays the file on {}. {}", port, kSilentMeanwhile);
  else
    status = fmt::format("MIDI out: the file plays on {}. {}", port, kSilentMeanwhile);
  player.stats()->muted.store(want || mute, std::memory_order_relaxed);
  route_osc(want);
}

void App::choose_midi_out() {
  const auto ports = out_port_lister();
  if (ports.empty()) {
    status =
        "No MIDI port to send to on this PC. Connect an instrument or install a virtual MIDI port, then try again.";
    return;
  }
  const std::string wanted = player::lower_name(midi_out_name);
  std::size_t selected = 0;
  // A whole-name match is tried before a partial one. With "Synth 2" listed ahead of "Synth", a
  // partial search for "synth" would select the wrong row. If neither matches, the first row stays
  // selected.
  const auto equal =
      std::find_if(ports.begin(), ports.end(), [&](const std::string& p) { return player::lower_name(p) == wanted; });
  if (equal != ports.end()) {
    selected = static_cast<std::size_t>(equal - ports.begin());
  } else if (!wanted.empty()) {
    const auto part = std::find_if(ports.begin(), ports.end(), [&](const std::string& p) {
      return player::lower_name(p).find(wanted) != std::string::npos;
    });
    if (part != ports.end()) selected = static_cast<std::size_t>(part - ports.begin());
  }
  Chooser chooser;
  chooser.selected = selected;
  chooser.title = "MIDI out\nChoose the port that plays the notes while Cantiva is silent.";
  for (const auto& p : ports) chooser.rows.emplace_back(p, p);
  chooser.purpose = Purpose::MidiOut;
  dialog = std::move(chooser);
}

// Matches by part of the name in any case, against a fresh list of ports. An empty name has to be
// refused first, as it would be found in every port's name.
bool App::midi_out_connected() const {
  if (midi_out_name.empty()) return false;
  const std::string wanted = player::lower_name(midi_out_name);
  const auto ports = out_port_lister();
  return std::any_of(ports.begin(), ports.end(),
                     [&](const std::string& p) { return player::lower_name(p).find(wanted) != std::string::npos; });
}

// Connects again by the kept name and hands the port to whichever source is in use, then renews
// thru as well. It returns the port's full name or the error, and leaves the announcement to
// tick_out_port.
std::expected<std::string, std::string> App::reopen_midi_out() {
  auto port = player::midiout::connect(*platform.midi, midi_out_name);
  if (!port) return std::unexpected(port.error());
  std::string name = std::move(port->second);
  if (!file) {
    if (osc_in) osc_in->route(std::make_unique<player::Shaped>(std::move(port->first), player.velocity()));
    // If no OSC input took the port, this closes it before set_thru opens its own connection;
    // after a move the pointer is already null.
    port->first.reset();
    set_thru(true);
    return name;
  }
  // Checked before the old follower is dropped, so this error leaves it as it was; the newly
  // opened port closes on return.
  if (file->out_notes.empty()) return std::unexpected(std::string("the file has no notes to send"));
  file->follower.reset();
  file->follower.emplace(follow(std::move(port->first), player.velocity(), *file, file_to_midi_out), name);
  route_osc(true);
  set_thru(true);
  return name;
}

void App::set_thru(bool want) {
  // Records what was asked for, not whether it worked. tick_thru compares against this, so a port
  // that fails to open isn't tried again on every tick.
  thru_on = want;
  const bool loops = keyboard_loops();
  std::lock_guard lock(thru->mutex);
  // Moving the port out leaves `thru->port` null, and the old connection ends with this block,
  // before a new one is opened below.
  if (auto old = std::move(thru->port)) {
    if (!osc_in)
      for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto status_byte = static_cast<std::uint8_t>(0xB0 | channel);
        // Controller 64 at 0 lifts the sustain pedal and controller 123 ends all notes. The pedal
        // goes first, because an instrument may hold notes on past the second message while it is
        // down. Both act on a whole channel, whoever started its notes.
        const std::array<std::uint8_t, 3> sustain_off{status_byte, 0x40, 0}, notes_off{status_byte, 0x7B, 0};
        old->send_raw(sustain_off);
        old->send_raw(notes_off);
      }
  }  // closed here
  if (!want) return;
  auto port = player::midiout::connect(*platform.midi, midi_out_name);
  if (!port) {
    status = fmt::format("{} Your keyboard can't play there too: {}.", status, without_full_stops(port.error()));
    return;
  }
  thru->port = std::move(port->first);
  // Only what arrives from the keyboard's port is held back when input and output are the same
  // port; the screen's keys use thru_send, which doesn't look at `pass`.
  thru->pass = !loops;
  if (loops)
    status +=
        " The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same port, "
        "where it would go round and round.";
}

// Tells whether a thru port was open, not whether the message got through: the result of the send
// is dropped.
bool App::thru_send(player::ThruPort& thru, std::array<std::uint8_t, 3> message) {
  std::lock_guard lock(thru.mutex);
  if (!thru.port) return false;
  (void)thru.port->send_raw(message);
  return true;
}

// The screen keyboard holds one key at a time: each call first releases the held key, then starts
// the new one if `down`. The take records both, whether they sound here or on the thru port.
void App::hold_key_at(bool down, std::uint8_t note, std::uint8_t velocity) {
  using orvane_core::EventKind;
  auto& map = *player.velocity();
  if (down) {
    // Velocity stays at 1 or more, before and after shaping, because a MIDI note-on with velocity
    // 0 means note-off.
    velocity = std::clamp<std::uint8_t>(velocity, 1, 127);
    if (map.all_notes.load(std::memory_order_relaxed))
      velocity = std::clamp<std::uint8_t>(player::shape(map, velocity), 1, 127);
  }
  const auto& clock = *player.clock();
  std::uint64_t time = clock.now() + player.delay();
  auto& keys = *player.take();
  if (screen_key) keys.played(time, EventKind::note_off(*screen_key));
  if (down) keys.played(time, EventKind::note_on(note, velocity));
  bool there = false;
  {
    // The lock covers just this look at the port, since thru_send takes the same mutex itself.
    std::lock_guard lock(thru->mutex);
    there = thru->port != nullptr;
  }
  const auto held = std::exchange(screen_key, std::nullopt);
  if (there) {
    if (held) (void)thru_send(*thru, {0x80, *held, 0});
    if (down) {
      (void)thru_send(*thru, {0x90, note, velocity});
      screen_key = note;
    }
    return;
  }
  time = clock.now() + player.delay();
  const std::uint8_t channel = heard_channel();
  if (held) {
    (void)player.events().send({time, channel, EventKind::note_off(*held)});
    // The released note is kept with its time until the same note is pressed again, when its
    // entries are removed below.
    released_keys.emplace_back(*held, time);
  }
  if (down) {
    std::erase_if(released_keys, [&](const auto& r) { return r.first == note; });
    (void)player.events().send({time, channel, EventKind::note_on(note, velocity)});
    screen_key = note;
  }
}

void App::tick_thru() {
  if (midi_out_on != thru_on) set_thru(midi_out_on);
}

// Alternates between two states. While the port is present it only watches, and its loss is
// announced once; while it is lost, it waits for the name to be listed and then reopens it.
void App::tick_out_port() {
  if (!midi_out_on) return;
  if (!midi_out_lost) {
    if (!midi_out_connected()) {
      midi_out_lost = true;
      status = fmt::format(
          "The MIDI out port \u201c{}\u201d is disconnected. Cantiva sends to it again as soon as it's back.",
          midi_out_name);
    }
    return;
  }
  if (!midi_out_connected()) return;
  auto again = reopen_midi_out();
  if (again) {
    midi_out_lost = false;
    status = fmt::format("MIDI out: sending to {} again.", *again);
  } else {
    // `midi_out_lost` stays set, so the next check tries again.
    status = cannot_send(midi_out_name, again.error());
  }
}

}  // namespace orvane::live
