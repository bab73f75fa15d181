#pragma once
// The audio device layer the live player's device outputs stand on: the
// default output's configuration and a stream that calls back for each
// period it plays. ALSA serves it (`default`, with whatever mixer sits
// behind it); a fake serves the tests that need losses, stalls and odd
// configurations no machine here has.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::platform {

struct AudioError {
  enum class Kind : std::uint8_t { DeviceGone, NotSupported, InvalidArgument, Backend };
  Kind kind = Kind::Backend;
  std::string description;  // the backend's words, for Backend
};

// What the default output plays when left to itself.
struct OutConfig {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::string format;  // short name: F32, I16, I32, ...
};

// A started stream; destroying it stops it.
class OutStream {
 public:
  virtual ~OutStream() = default;
  // Frames the device holds once a period has been handed to it (its
  // buffer): sound written now is heard that much later. 0 when unknown.
  virtual std::uint32_t buffer_frames() const noexcept { return 0; }
};

// Called on the stream's own thread with a period's interleaved frames.
using DataCallback = std::function<void(std::span<float> buffer, unsigned channels)>;
// Called on the stream's thread when the stream is lost; it ends after.
using ErrorCallback = std::function<void(const AudioError&)>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default output's name ("" when it cannot be told), or none.
  virtual std::optional<std::string> default_output() = 0;
  virtual std::expected<OutConfig, AudioError> default_config() = 0;
  // Builds and starts an f32 stream on the default output.
  virtual std::expected<std::unique_ptr<OutStream>, AudioError> build(std::uint32_t channels, double rate,
                                                                      DataCallback data, ErrorCallback error) = 0;
};

// ALSA's default output.
AudioHost& alsa_host();

}  // namespace orvane::platform

namespace orvane::platform {

// The exclusive output's device: ALSA's `hw` (the default card and device),
// no plug, so the device takes exactly what is written.
enum class PcmFormat : std::uint8_t { Float, S32, S24, S24_3, S16 };

class ExclusivePcm {
 public:
  virtual ~ExclusivePcm() = default;
  virtual const std::string& name() const noexcept = 0;
  virtual PcmFormat format() const noexcept = 0;
  virtual std::uint32_t period() const noexcept = 0;  // frames
  // Frames the device holds once a period has been written (its buffer); 0
  // when unknown.
  virtual std::uint32_t buffer() const noexcept { return 0; }
  // 1 when a period can be written, 0 on a time-out, else -errno.
  virtual int wait(int timeout_ms) noexcept = 0;
  // Writes one period; 0 or -errno. An xrun (-EPIPE) is recovered in place
  // and answered -EPIPE, so the caller can count the late period.
  virtual int write(const std::byte* period_bytes) noexcept = 0;  // Whether the card's playback volume is one `hw`
                                                                  // bypasses (a user control,
  // as ALSA's softvol makes), so the output must apply it itself.
  virtual bool soft_volume() const noexcept { return false; }
  // The card, for its mixer: "hw:0".
  virtual const std::string& device_id() const noexcept {
    static const std::string none;
    return none;
  }
};

// The shortest period both outputs ask the device for, in frames at 48 kHz
// (scaled with the rate): one JACK-sized period, 2.7 ms. The device's buffer
// is heard on top of the render-ahead delay, so it is kept to what the device
// needs.
inline constexpr std::uint32_t kShortestPeriod = 128;

struct ExclusiveError {
  int error = 0;      // errno of the failing call, positive
  bool rate = false;  // the device does not take the rate
  std::string name;   // the device's, as far as it was learnt
};

// A card's playback volume control; each reading may fail on its own.
class VolumeControl {
 public:
  virtual ~VolumeControl() = default;
  virtual std::optional<bool> muted() = 0;
  virtual std::optional<double> scalar() = 0;  // 0..1 across the control's range
  virtual std::optional<double> db() = 0;
};

// The playback volume (Master, else PCM) of the card `device_id` names
// through ALSA's mixer; none when it cannot be reached.
std::unique_ptr<VolumeControl> open_volume(const std::string& device_id);

// Opens the device in the first format of `formats` it takes at `rate`, with
// the smallest period it allows from kShortestPeriod on and two periods (three
// where it will not take two).
std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> open_exclusive(std::uint32_t rate,
                                                                            std::span<const PcmFormat> formats);

}  // namespace orvane::platform
