#pragma once
// What the engine sounded, carried from the render thread to the screen: keys
// down, the three pedals, when each of the first four layer slots last took a
// note. The render thread reports each event as it renders it, stamped with
// its time on the audio clock; the reader applies a report only once the
// clock has reached it, so the screen shows keys as they are heard.
//
// The writer never waits: a busy writer lock or a full ring drops the report
// and marks the view lost, and the next read starts again from keys up and
// pedals at 0 rather than leave a key stuck.
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "player/spsc_ring.hpp"

namespace orvane::player {

// Report codes: 0..127 a MIDI note down (value 1) or up (0); sustain,
// sostenuto and soft with the pedal value; a layer slot took a note-on;
// every key and pedal released. Other codes are consumed without effect.
inline constexpr std::uint8_t kSustainCode = 200;
inline constexpr std::uint8_t kSostenutoCode = 201;
inline constexpr std::uint8_t kSoftCode = 202;
inline constexpr std::uint8_t kSlotCode = 210;  // 210..213: slots 0..3
inline constexpr std::uint8_t kReleaseAllCode = 255;

struct Report {
  std::uint64_t time = 0;  // frames of the audio clock
  std::uint8_t code = 0;
  std::uint8_t value = 0;
};

// The state as heard, as Keys::at returns it.
struct KeysSnapshot {
  std::bitset<128> held;
  std::array<std::uint8_t, 3> pedals{};               // sustain, sostenuto, soft
  std::array<std::optional<std::uint64_t>, 4> slots;  // last note-on time of slots 0..3
};

// The switch that silences key reports for tests of the live window: the
// live program sets it at start-up from ORVANE_TEST_NO_KEYS. Process-wide.
void set_keys_off(bool off) noexcept;
bool keys_off() noexcept;
// Whether a value of ORVANE_TEST_NO_KEYS turns reports off: exactly "1".
bool keys_off_from(const char* value) noexcept;
// Sets the switch from this process's ORVANE_TEST_NO_KEYS.
void read_keys_off() noexcept;

class Keys {
 public:
  static constexpr std::size_t kRingReports = 16384;

  Keys();

  // The render thread alone. Never blocks, never allocates.
  void send(Report report) noexcept;
  // The screen: the state as heard at `now` frames of the audio clock.
  KeysSnapshot at(std::uint64_t now);

 private:
  std::mutex writer_mutex_;
  RingProducer<Report> writer_;
  std::mutex reader_mutex_;
  RingConsumer<Report> reader_;
  std::deque<Report> pending_;  // taken from the ring, not due yet, in arrival order
  KeysSnapshot heard_;
  std::atomic<bool> lost_{false};
};

}  // namespace orvane::player
