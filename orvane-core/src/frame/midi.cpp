/*
 * Decodes Standard MIDI File bytes into timed events and writes timed events back as a one-track
 * file. The reader checks the header, walks the chunks and lets a TrackReader append each track's
 * events to one shared list, with ticks still absolute within their own track. That list is then
 * sorted by tick before a clock walks over it, because the walk subtracts the previous tick from
 * the next in unsigned arithmetic and needs ticks that never go back. Decoding errors travel up as
 * text, and the two timing walks put a lead-in before them. Writing goes the other way and shares
 * no state with reading.
 */
#include "frame/midi.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>

namespace orvane_core::midi {

namespace {

using orvane_core::Kind;

using Type = TrackEventType;

using Fault = std::unexpected<std::string>;

// The bytes are widened before the shift: a plain byte would become a signed int, and 0x80 or more
// shifted by 24 would not fit it. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Reads one track chunk's events. `number` counts tracks from 1 for messages.
class TrackReader {
 public:
  // The bytes are viewed, not copied, so the file's buffer must outlive the reader. One reader
  // serves one chunk, as its position starts at 0 and only moves forward.
  TrackReader(std::span<const std::uint8_t> data, std::size_t number) : data_(data), number_(number) {}

  // Appends to `out` while decoding, so after an error `out` still holds the events read up to
  // that point; read_tracks then gives up the whole list. A chunk that runs out exactly between
  // two events ends normally, even without an end-of-track event.
  std::expected<void, std::string> read(std::vector<TrackEvent>& out) {
    // 64 bits wide, so a long run of 28-bit deltas cannot wrap the sum.
    std::uint64_t tick = 0;
    std::uint8_t running = 0;  // last channel status, 0 when none
    while (at_ < data_.size()) {
      const auto delta = vlq();
      if (!delta) return Fault(delta.error());
      tick += *delta;
      const auto first = byte();
      if (!first) return Fault(first.error());
      std::uint8_t status = *first;
      bool have_first_data = false;
      // Running status: a byte under 0x80 where a status is due is already the first data byte of
      // another message of the last kind. After 90 3C 40, the bytes 00 3E 40 give delta 0 and a
      // second note-on, for key 0x3E.
      if (status < 0x80) {
        if (running == 0)
          return Fault(fault(at_ - 1, fmt::format("a data byte 0x{:02X} with no status before it", status)));
        have_first_data = true;
        status = running;
      }
      if (status < 0xF0) {
        running = status;
        TrackEvent e;
        e.tick = tick;
        e.status = status;
        if (have_first_data) {
          e.data1 = *first;
        } else {
          const auto d = data_byte();
          if (!d) return Fault(d.error());
          e.data1 = *d;
        }
        // Program change (0xC0) and channel pressure (0xD0) carry a single data byte. Reading a
        // second one would swallow the next delta and put the rest of the track out of step.
        const std::uint8_t type = status & 0xF0;
        if (type != 0xC0 && type != 0xD0) {
          const auto d = data_byte();
          if (!d) return Fault(d.error());
          e.data2 = *d;
        }
        out.push_back(e);
      } else if (status == 0xF0 || status == 0xF7) {
        // System exclusive and escape: their bytes are passed over. Running
        // status is kept across them, as lenient readers do, so files that
        // rely on it read.
        const auto len = vlq();
        if (!len) return Fault(len.error());
        if (!skip(*len)) return Fault(cut_short());
        TrackEvent e;
        e.tick = tick;
        e.type = Type::SysEx;
        e.status = status;
        out.push_back(e);
      } else if (status == 0xFF) {
        const auto type = byte();
        if (!type) return Fault(type.error());
        const auto len = vlq();
        if (!len) return Fault(len.error());
        // Kept because skip moves the position past the payload; the three tempo bytes are then
        // read from here, after skip has shown that they exist.
        const std::size_t start = at_;
        if (!skip(*len)) return Fault(cut_short());
        TrackEvent e;
        e.tick = tick;
        e.status = status;
        e.data1 = *type;
        // A tempo event of any other length becomes a plain Meta event and so has no effect on the
        // timing. The payload 07 A1 20 gives 500000 microseconds a quarter.
        if (*type == 0x51 && *len == 3) {
          e.type = Type::Tempo;
          e.tempo_us = (std::uint32_t{data_[start]} << 16) | (std::uint32_t{data_[start + 1]} << 8) | data_[start + 2];
        } else {
          e.type = Type::Meta;
        }
        out.push_back(e);
        if (*type == 0x2F) return {};  // end of track: whatever follows is not read
      } else {
        // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE. The offset is at_ - 1 because byte() has
        // already stepped past the status.
        return Fault(fault(at_ - 1, fmt::format("a status byte 0x{:02X} that a MIDI file cannot hold", status)));
      }
    }
    return {};
  }

 private:
  std::string fault(std::size_t offset, std::string_view what) const {
    return fmt::format("track {} holds {} at byte {} of its chunk", number_, what, offset);
  }
  std::string cut_short() const { return fmt::format("track {} is cut short inside an event", number_); }

  std::expected<std::uint8_t, std::string> byte() {
    if (at_ >= data_.size()) return Fault(cut_short());
    return data_[at_++];
  }
  // Refuses a byte with the high bit set, so a message cut off by the next status is reported
  // where it breaks and does not yield a wrong key or velocity.
  std::expected<std::uint8_t, std::string> data_byte() {
    const auto b = byte();
    if (!b) return b;
    if (*b >= 0x80) return Fault(fault(at_ - 1, fmt::format("a status byte 0x{:02X} inside a message", *b)));
    return b;
  }
  // A variable-length number of at most four bytes (28 bits).
  std::expected<std::uint32_t, std::string> vlq() {
    // Remembered so the error points at the number's first byte, not at its fourth.
    const std::size_t start = at_;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto b = byte();
      if (!b) return Fault(b.error());
      // Seven bits a byte, highest group first, the high bit meaning that more follows: 81 48
      // gives (1 << 7) + 0x48 = 200.
      value = (value << 7) | (*b & 0x7F);
      if ((*b & 0x80) == 0) return value;
    }
    return Fault(fault(start, "a variable-length number longer than four bytes"));
  }
  bool skip(std::uint64_t n) {
    // Compares with what is left instead of adding to the position, so a huge length cannot wrap.
    // The position never passes the end, which keeps the subtraction from wrapping too.
    if (n > data_.size() - at_) return false;
    at_ += static_cast<std::size_t>(n);
    return true;
  }

  std::span<const std::uint8_t> data_;
  std::size_t number_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<Tracks, std::string> read_tracks(std::span<const std::uint8_t> file) {
  if (file.size() < 8 || std::memcmp(file.data(), "MThd", 4) != 0)
    return Fault("the file does not begin with a MIDI header (\"MThd\")");
  const std::uint32_t header_len = be32(file.data() + 4);
  if (header_len < 6) return Fault(fmt::format("the header is {} bytes long, 6 or more expected", header_len));
  // The size check above makes `size - 8` non-negative. A header longer than 6 bytes is accepted:
  // the first three fields are read and the chunk walk starts after its full length.
  if (header_len > file.size() - 8) return Fault("the header is cut short");
  const std::uint8_t* h = file.data() + 8;
  const std::uint16_t format = be16(h);
  const std::uint16_t tracks = be16(h + 2);
  const std::uint16_t division = be16(h + 4);
  if (format > 2) return Fault(fmt::format("unknown file format {} (0, 1 or 2 expected)", format));

  Tracks out;
  // With the top bit set, the high byte is the frame rate as a negative number and the low byte
  // the ticks per frame. 0xE728 gives 25 frames and 40 ticks, so 1 / (40 * 25) = 0.001 s a tick.
  if (division & 0x8000) {
    const int frames = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    const unsigned ticks_per_frame = division & 0xFF;
    double fps;
    switch (frames) {
      case 24:
        fps = 24;
        break;
      case 25:
        fps = 25;
        break;
      // Drop-frame: the single-precision rate other readers use, so times agree with theirs.
      case 29:
        fps = static_cast<double>(29.970027923583984f);
        break;
      case 30:
        fps = 30;
        break;
      default:
        return Fault(fmt::format("the header gives an unknown timecode rate of {} frames a second", frames));
    }
    if (ticks_per_frame == 0) return Fault("the header gives 0 ticks per timecode frame");
    out.timecode = true;
    out.seconds_per_tick = 1.0 / (static_cast<double>(ticks_per_frame) * fps);
  } else {
    if (division == 0) return Fault("the header gives a division of 0 ticks per quarter note");
    out.ticks_per_quarter = division;
  }

  std::size_t at = 8 + static_cast<std::size_t>(header_len);
  std::size_t found = 0;
  // Stops at the announced number of tracks, so later chunks are not looked at. `at` never passes
  // the end of the file, since each chunk's length is checked before it is added; the unsigned
  // subtractions rely on that.
  while (found < tracks) {
    if (file.size() - at < 8)
      return Fault(fmt::format("the header announces {} tracks but the file holds {}", tracks, found));
    const std::uint8_t* c = file.data() + at;
    const std::uint32_t len = be32(c + 4);
    if (len > file.size() - at - 8) {
      if (std::memcmp(c, "MTrk", 4) == 0) return Fault(fmt::format("track {} is cut short", found + 1));
      return Fault("a chunk after the header is cut short");
    }
    const auto body = file.subspan(at + 8, len);
    at += 8 + static_cast<std::size_t>(len);
    if (std::memcmp(c, "MTrk", 4) != 0) continue;  // a chunk of another kind: passed over
    // Raised before reading, so messages count tracks from 1 and leave chunks of other kinds out
    // of the count.
    ++found;
    TrackReader reader(body, found);
    if (auto r = reader.read(out.events); !r) return Fault(r.error());
  }
  return out;
}

namespace {

// The events in merged order: by absolute tick; at equal ticks the walk
// order (earlier track first, file order within a track), which a stable
// sort keeps.
void merge(std::vector<TrackEvent>& events) {
  // Stability matters for a key released and struck again at one tick within a track: the note-off
  // stays ahead of the note-on, as in the file.
  std::stable_sort(events.begin(), events.end(),
                   [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
}

}  // namespace

std::size_t Performance::note_count() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind.is(Kind::NoteOn); }));
}

std::expected<Performance, std::string> parse(std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint8_t> only_channel) {
  auto decoded = read_tracks(bytes);
  if (!decoded) return std::unexpected("invalid MIDI file: " + decoded.error());
  auto& raw = decoded->events;
  merge(raw);

  const bool metrical = !decoded->timecode;
  const double q = static_cast<double>(decoded->ticks_per_quarter);
  // Seconds per tick. Until a tempo event comes, a quarter lasts 0.5 s: at 480 ticks a quarter,
  // one tick is 1/960 s. With time code `q` is 0, so it must not be used as a divisor there.
  double rate = metrical ? 0.5 / q : decoded->seconds_per_tick;
  double clock = 0;
  std::uint64_t previous = 0;

  Performance out;
  out.events.reserve(raw.size());
  // The keys each channel holds down, so that "all notes off" ends those.
  std::array<std::bitset<128>, 16> held{};
  for (const TrackEvent& e : raw) {
    // Only channel messages and tempos move the clock: a step split at an
    // event passed over would round differently.
    if (e.type == Type::Meta || e.type == Type::SysEx) {
      if (e.type == Type::Meta && e.data1 == 0x05) ++out.lyrics;
      continue;
    }
    // The step is taken at the rate in force before this event, so a tempo acts only on what
    // follows it. At 480 ticks a quarter, tick 480 falls at 0.5 s; a tempo of 1000000 there puts
    // tick 960 at 1.5 s.
    clock += static_cast<double>(e.tick - previous) * rate;
    previous = e.tick;
    if (e.type == Type::Tempo) {
      if (metrical) rate = static_cast<double>(e.tempo_us) / 1000000.0 / q;
      continue;
    }
    const std::uint8_t channel = e.status & 0x0F;
    // The filter comes after the clock step. Skipping a message earlier would split the steps
    // differently and round the later times differently.
    if (only_channel && channel != *only_channel) continue;
    const auto add = [&](EventKind kind) { out.events.push_back(Event{clock, channel, kind}); };
    switch (e.status & 0xF0) {
      case 0x80:
      case 0x90: {
        // A note-on with velocity 0 is a release by MIDI convention.
        const bool press = (e.status & 0xF0) == 0x90 && e.data2 > 0;
        if (!is_piano_note(e.data1)) {
          if (press) ++out.dropped;
        } else {
          add(press ? EventKind::note_on(e.data1, e.data2) : EventKind::note_off(e.data1));
          // One bit a key: two presses without a release between them still get a single note-off
          // from controller 120 or 123.
          held[channel][e.data1] = press;
        }
        break;
      }
      case 0xB0:
        switch (e.data1) {
          case 64:
            add(EventKind::sustain(e.data2));
            break;
          case 66:
            add(EventKind::sostenuto(e.data2));
            break;
          case 67:
            add(EventKind::soft(e.data2));
            break;
          case 1:
          case 2:
          case 11:
          case 121:
            add(EventKind::controller(e.data1, e.data2));
            break;
          case 120:
          case 123:
            // All sound off and all notes off end the channel's notes as the
            // live MIDI input does: a note off for each key it holds, in
            // rising order, then the three pedals up.
            for (std::uint8_t key = 0; key < 128; ++key)
              if (held[channel][key]) add(EventKind::note_off(key));
            held[channel].reset();
            add(EventKind::sustain(0));
            add(EventKind::sostenuto(0));
            add(EventKind::soft(0));
            break;
          default:
            ++out.ignored;
        }
        break;
      case 0xE0:
        // Two 7-bit halves, the low one first, moved so that the centre is 0: data bytes 0 and 64
        // give 8192 - 8192 = 0. The range is -8192 to 8191.
        add(EventKind::bend((e.data1 | (e.data2 << 7)) - 8192));
        break;
      default:
        ++out.ignored;  // polyphonic aftertouch, program change, channel aftertouch
    }
  }
  return out;
}

// Keeps pedals, program changes and velocity-0 note-ons as raw bytes, with no channel filter and
// no counting. Its clock must step at the same events as the one in `parse`, or the two would
// round the same message to different times.
std::expected<std::vector<ChannelMessage>, std::string> channel_messages(std::span<const std::uint8_t> bytes) {
  auto decoded = read_tracks(bytes);
  if (!decoded) return std::unexpected("invalid MIDI file: " + decoded.error());
  // The same merged order and tempo walk as `parse`.
  auto& raw = decoded->events;
  merge(raw);
  const bool metrical = !decoded->timecode;
  const double q = static_cast<double>(decoded->ticks_per_quarter);
  double rate = metrical ? 0.5 / q : decoded->seconds_per_tick;
  double clock = 0;
  std::uint64_t previous = 0;
  std::vector<ChannelMessage> out;
  out.reserve(raw.size());
  for (const TrackEvent& e : raw) {
    if (e.type == Type::Meta || e.type == Type::SysEx) continue;
    clock += static_cast<double>(e.tick - previous) * rate;
    previous = e.tick;
    if (e.type == Type::Tempo) {
      if (metrical) rate = static_cast<double>(e.tempo_us) / 1000000.0 / q;
      continue;
    }
    out.push_back({clock, e.status, e.data1, e.data2});
  }
  return out;
}

std::expected<Performance, std::string> parse(std::string_view bytes, std::optional<std::uint8_t> only_channel) {
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), only_channel);
}

namespace {

// Collects 7-bit groups from the low end, then writes them in reverse with the high bit on all but
// the last: 200 gives 81 48. Zero still gives one byte. Bits above the 28th are lost, so callers
// limit the value first.
void put_vlq(std::string& out, std::uint32_t value) {
  char buf[4];
  int n = 0;
  do {
    buf[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && n < 4);
  while (n > 1) out += static_cast<char>(buf[--n] | 0x80);
  out += buf[0];
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// 960 ticks a second, halves away from zero; a time that is not a number or
// below zero is tick 0, one beyond the range the largest tick.
std::uint64_t tick_of(double time) {
  // Written as `time > 0` because that comparison is false for NaN, which thus becomes 0 as well.
  const double t = time > 0 ? time : 0.0;
  const double ticks = std::round(t * 960.0);
  return ticks >= 4294967295.0 ? 4294967295ULL : static_cast<std::uint64_t>(ticks);
}

}  // namespace

std::string to_smf(std::span<const Event> events) {
  // Sorted by time, stably; a time that is not a number sorts as 0, where it
  // is also written.
  const auto key = [](double t) { return std::isnan(t) ? 0.0 : t; };
  // Pointers are sorted, so the caller's events stay in place and are not copied.
  std::vector<const Event*> order;
  order.reserve(events.size());
  for (const Event& e : events) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [&](const Event* a, const Event* b) { return key(a->time) < key(b->time); });

  std::string track;
  track.reserve(16 + events.size() * 5);
  // Tempo 500000 microseconds a quarter at tick 0.
  track += std::string_view("\x00\xFF\x51\x03\x07\xA1\x20", 7);
  std::uint64_t last = 0;
  for (const Event* e : order) {
    const EventKind k = e->kind;
    const auto kind = k.kind();
    // Passed over before `last` changes, so the next written event's delta still counts from the
    // last one written.
    if (!kind || *kind == Kind::ChannelLevel) continue;
    const std::uint8_t ch = e->channel & 0x0F;
    // Held to 127, since a data byte with the high bit set would read back as a status: 200 is
    // written as 127.
    const auto b1 = std::min<std::uint8_t>(static_cast<std::uint8_t>(k.raw() >> 8), 127);
    const auto b2 = std::min<std::uint8_t>(static_cast<std::uint8_t>(k.raw() >> 16), 127);
    std::uint8_t msg[3];
    switch (*kind) {
      case Kind::NoteOn:
        msg[0] = 0x90;
        msg[1] = b1;
        // Velocity 0 would read back as a release, so the softest press is written as 1.
        msg[2] = b2 == 0 ? 1 : b2;
        break;
      case Kind::NoteOff:
        msg[0] = 0x80;
        msg[1] = b1;
        msg[2] = 0;
        break;
      case Kind::Sustain:
        msg[0] = 0xB0;
        msg[1] = 64;
        msg[2] = b1;
        break;
      case Kind::Sostenuto:
        msg[0] = 0xB0;
        msg[1] = 66;
        msg[2] = b1;
        break;
      case Kind::Soft:
        msg[0] = 0xB0;
        msg[1] = 67;
        msg[2] = b1;
        break;
      case Kind::Controller:
        msg[0] = 0xB0;
        msg[1] = static_cast<std::uint8_t>(k.raw() >> 8) & 0x7F;
        msg[2] = b2;
        break;
      case Kind::Bend: {
        // The reverse of the reading step: a bend of 0 becomes 8192, written as 0 and 64.
        const int v = std::clamp(k.bend_value() + 8192, 0, 16383);
        msg[0] = 0xE0;
        msg[1] = static_cast<std::uint8_t>(v & 0x7F);
        msg[2] = static_cast<std::uint8_t>(v >> 7);
        break;
      }
      case Kind::ChannelLevel:
        continue;
    }
    msg[0] |= ch;
    // Ticks never go back; a delta holds at most 28 bits.
    const std::uint64_t tick = std::max(last, tick_of(e->time));
    put_vlq(track, static_cast<std::uint32_t>(std::min<std::uint64_t>(tick - last, 0x0FFFFFFF)));
    last = tick;
    track.append(reinterpret_cast<const char*>(msg), 3);
  }
  track += std::string_view("\x00\xFF\x2F\x00", 4);

  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // The last two bytes, 01 E0, are 480.
  std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);  // format 0, one track, 480
  file += "MTrk";
  put_be32(file, static_cast<std::uint32_t>(track.size()));
  file += track;
  return file;
}

}  // namespace orvane_core::midi
