/*
 * Plays sound through ALSA in two ways, as shared streams on the `default` PCM and as exclusive
 * ones on `hw`, and reads a card's volume. The shared host negotiates a configuration, then hands
 * the PCM to a stream whose own thread waits for room, asks the data callback for one period and
 * writes it. The exclusive path leaves waiting and writing to its caller. Both set the sample
 * format before `short_periods` installs the parameters, then prepare the PCM, and only then move
 * the handle from `Pcm` to the object that will close it.
 */
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.hpp"
#include "platform/audio.hpp"
#include "platform/priority.hpp"

namespace orvane::platform {

namespace {

// ALSA prints its own complaints on stderr; the program says what matters.
void quiet(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
  // The handler holds for the whole process; the static makes the first caller install it once,
  // even when threads race.
  static const bool once = [] {
    snd_lib_error_set_handler(&quiet);
    return true;
  }();
  (void)once;
}

// Takes ALSA's negative errno codes. Those that mean a vanished device carry no text, the others
// keep ALSA's message.
AudioError from_errno(int err) {
  if (err == -ENODEV || err == -EBADFD || err == -ENOENT) return {AudioError::Kind::DeviceGone, {}};
  // A device another program holds answers EBUSY; the code the shared
  // output's in-use text looks for rides along.
  if (err == -EBUSY) return {AudioError::Kind::Backend, std::string(snd_strerror(err)) + " (8889000A)"};
  return {AudioError::Kind::Backend, snd_strerror(err)};
}

// Closes the PCM on every early return. Whoever takes the handle over must set `pcm` to null.
struct Pcm {
  snd_pcm_t* pcm = nullptr;
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
};

int open_default(Pcm& p, int mode) {
  silence_alsa();
  return snd_pcm_open(&p.pcm, "default", SND_PCM_STREAM_PLAYBACK, mode);
}

// 48,000 Hz when the device takes it, else the nearest; two channels;
// float when taken.
int negotiate(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate, unsigned& channels, bool& is_float) {
  // Starts from everything the device can do; each later call narrows that, so the order decides
  // what is left to choose from.
  if (int e = snd_pcm_hw_params_any(pcm, hw); e < 0) return e;
  if (int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0) return e;
  // This only tests for float and leaves the format unset; build() sets it afterwards.
  is_float = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
  if (int e = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels); e < 0) return e;
  int dir = 0;
  // The rate and channel count go in as wishes and come back as what the device offers, so a
  // caller that needs exact values must compare them.
  return snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir);
}

// The smallest period the device allows from kShortestPeriod (at 48 kHz) on,
// two of them, three where two are refused; what was granted comes back. A
// stream that is kept full holds its whole buffer ahead of what is heard, so
// the fewer and shorter the periods, the sooner a note sounds.
int short_periods(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned rate, snd_pcm_uframes_t& period,
                  snd_pcm_uframes_t& buffer) {
  // Scaled so that the period lasts equally long at any rate: at 96,000 Hz it is twice
  // kShortestPeriod frames. It never asks for fewer than 16.
  period = std::max<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(kShortestPeriod) * rate / 48000, 16);
  int dir = 0;
  snd_pcm_uframes_t least = period;
  // A device whose shortest period is longer takes its shortest.
  if (snd_pcm_hw_params_get_period_size_min(hw, &least, &dir) == 0 && least > period) period = least;
  dir = 0;
  (void)snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  unsigned periods = 2;
  if (snd_pcm_hw_params_set_periods(pcm, hw, periods, 0) < 0) {
    periods = 3;
    dir = 0;
    (void)snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir);
  }
  // This installs the configuration. The sizes asked for above were only wishes, so the granted
  // ones are read back after it.
  if (int e = snd_pcm_hw_params(pcm, hw); e < 0) return e;
  dir = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  return 0;
}

// Owns the PCM and the thread that feeds it. Both callbacks run on that thread, so neither may
// destroy the stream: the destructor would wait for its own thread.
class AlsaStream final : public OutStream {
 public:
  AlsaStream(snd_pcm_t* pcm, unsigned channels, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer, DataCallback data,
             ErrorCallback error)
      : pcm_(pcm),
        channels_(channels),
        period_(period),
        buffer_frames_(static_cast<std::uint32_t>(buffer)),
        data_(std::move(data)),
        error_(std::move(error)) {
    // Sized before the thread starts, because run() uses the buffer without a lock.
    buffer_.resize(period_ * channels_);
    thread_ = std::jthread([this](std::stop_token token) { run(token); });
  }
  ~AlsaStream() override {
    thread_.request_stop();
    const std::uint64_t one = 1;
    // The event is never read back, so it stays readable and ends the current wait and any later
    // one at once.
    if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
    // Must come before the closes below, as the thread uses the event and the PCM until it ends.
    if (thread_.joinable()) thread_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    // Discards the frames still queued instead of playing them out.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  std::uint32_t buffer_frames() const noexcept override { return buffer_frames_; }

 private:
  // snd_pcm_wait's answers (1 ready or in error, 0 timed out or stopped,
  // negative on failure), woken by the stop as well.
  int wait(int timeout_ms) {
    pollfd fds[8];
    const int n = snd_pcm_poll_descriptors_count(pcm_);
    // One of the 8 slots is kept for the stop event, so at most 7 PCM descriptors fit. With more,
    // or without an event, the plain wait is used, and run() then notices a stop only when its 50
    // ms are over or the PCM is ready.
    if (n <= 0 || n >= static_cast<int>(std::size(fds)) || stop_fd_ < 0) return snd_pcm_wait(pcm_, timeout_ms);
    if (int e = snd_pcm_poll_descriptors(pcm_, fds, static_cast<unsigned>(n)); e < 0) return e;
    fds[n] = {stop_fd_, POLLIN, 0};
    const int ready = ::poll(fds, static_cast<nfds_t>(n + 1), timeout_ms);
    // A signal counts as a timeout, after which run() simply goes round again.
    if (ready < 0) return errno == EINTR ? 0 : -errno;
    if (ready == 0 || fds[n].revents != 0) return 0;
    unsigned short revents = 0;
    // ALSA has to translate the raw poll results, since a plugin's descriptors need not show
    // POLLOUT when there is room to write.
    if (int e = snd_pcm_poll_descriptors_revents(pcm_, fds, static_cast<unsigned>(n), &revents); e < 0) return e;
    return (revents & (POLLOUT | POLLERR)) != 0 ? 1 : 0;
  }

  // Each round writes one period or nothing. A negative answer from the wait, the room check or
  // the write ends up in `wrote` and takes the same path: recover, or report and finish.
  void run(std::stop_token token) {
    orvane_core::name_this_thread("orvane shared");
    (void)raise_time_critical();
    while (!token.stop_requested()) {
      // The wait ends on the stop too, so that the device is let go at once
      // and plays no period past it.
      int w = wait(50);
      if (w == 0 || token.stop_requested()) continue;
      snd_pcm_sframes_t avail = w < 0 ? w : snd_pcm_avail_update(pcm_);
      // The callback is asked only when a whole period fits: with a period of 128 and 100 frames
      // free, nothing is rendered yet.
      if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < period_) continue;
      snd_pcm_sframes_t wrote = avail;
      if (avail >= 0) {
        data_(buffer_, channels_);
        wrote = snd_pcm_writei(pcm_, buffer_.data(), period_);
      }
      if (wrote >= 0 || wrote == -EAGAIN) continue;
      const int err = static_cast<int>(wrote);
      // A late period: recovered in place, silently.
      if ((err == -EPIPE || err == -ESTRPIPE) && snd_pcm_recover(pcm_, err, 1) == 0) continue;
      // Reported once, as the thread ends here. The stream object stays, without sound, until its
      // owner destroys it.
      error_(from_errno(err));
      return;
    }
  }

  snd_pcm_t* pcm_;
  unsigned channels_;
  snd_pcm_uframes_t period_;
  std::uint32_t buffer_frames_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<float> buffer_;
  int stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::jthread thread_;
};

class AlsaHost final : public AudioHost {
 public:
  std::optional<std::string> default_output() override {
    Pcm p;
    // Non-blocking, so that a busy device answers with an error instead of holding up the caller.
    if (open_default(p, SND_PCM_NONBLOCK) < 0) return std::nullopt;
    return std::string(snd_pcm_name(p.pcm));
  }

  std::expected<OutConfig, AudioError> default_config() override {
    Pcm p;
    if (int e = open_default(p, SND_PCM_NONBLOCK); e < 0) return std::unexpected(from_errno(e));
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = 48000, channels = 2;
    bool is_float = false;
    if (int e = negotiate(p.pcm, hw, rate, channels, is_float); e < 0) return std::unexpected(from_errno(e));
    std::string format = "F32";
    if (!is_float) {
      // S16 is tested last and wins over S32, so a device that takes both is reported as I16, and
      // so is one that takes neither.
      format = "I16";
      if (snd_pcm_hw_params_test_format(p.pcm, hw, SND_PCM_FORMAT_S32_LE) == 0) format = "I32";
      if (snd_pcm_hw_params_test_format(p.pcm, hw, SND_PCM_FORMAT_S16_LE) == 0) format = "I16";
    }
    return OutConfig{rate, channels, format};
  }

  std::expected<std::unique_ptr<OutStream>, AudioError> build(std::uint32_t channels, double rate, DataCallback data,
                                                              ErrorCallback error) override {
    Pcm p;
    if (int e = open_default(p, SND_PCM_NONBLOCK); e < 0) return std::unexpected(from_errno(e));
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // Rounded to whole hertz: 47,999.6 asks for 48,000.
    unsigned r = static_cast<unsigned>(std::lround(rate)), c = channels;
    bool is_float = false;
    if (int e = negotiate(p.pcm, hw, r, c, is_float); e < 0) return std::unexpected(from_errno(e));
    // The nearest values must equal the request, because the stream hands the callback's floats on
    // without converting samples, channels or rate.
    if (!is_float || c != channels || r != static_cast<unsigned>(std::lround(rate)))
      return std::unexpected(AudioError{AudioError::Kind::NotSupported, {}});
    if (int e = snd_pcm_hw_params_set_format(p.pcm, hw, SND_PCM_FORMAT_FLOAT_LE); e < 0)
      return std::unexpected(from_errno(e));
    snd_pcm_uframes_t period = 0, buffer = 0;
    if (int e = short_periods(p.pcm, hw, r, period, buffer); e < 0) return std::unexpected(from_errno(e));
    if (int e = snd_pcm_prepare(p.pcm); e < 0) return std::unexpected(from_errno(e));
    snd_pcm_t* pcm = p.pcm;
    // The stream closes the PCM from here on; a handle left in `p` would be closed twice.
    p.pcm = nullptr;
    return std::make_unique<AlsaStream>(pcm, c, period, buffer, std::move(data), std::move(error));
  }
};

}  // namespace

AudioHost& alsa_host() {
  static AlsaHost host;
  return host;
}

}  // namespace orvane::platform

namespace orvane::platform {

namespace {

snd_pcm_format_t alsa_format(PcmFormat f) {
  switch (f) {
    case PcmFormat::Float:
      return SND_PCM_FORMAT_FLOAT_LE;
    case PcmFormat::S32:
      return SND_PCM_FORMAT_S32_LE;
    case PcmFormat::S24:
      return SND_PCM_FORMAT_S24_LE;
    case PcmFormat::S24_3:
      return SND_PCM_FORMAT_S24_3LE;
    case PcmFormat::S16:
      break;
  }
  return SND_PCM_FORMAT_S16_LE;
}

// The card's playback volume element: Master, else PCM.
snd_mixer_elem_t* playback_volume(snd_mixer_t* mixer) {
  // The element found belongs to the mixer and is valid only until the mixer is closed.
  for (const char* name : {"Master", "PCM"}) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_selem_id_set_index(id, 0);
    // A Master element without a playback volume is passed over, and PCM gets its turn.
    if (auto* elem = snd_mixer_find_selem(mixer, id); elem && snd_mixer_selem_has_playback_volume(elem)) return elem;
  }
  return nullptr;
}

// Whether the card's playback volume is a user control: softvol's kind,
// which only PCMs through the softvol plugin apply.
bool user_volume(const std::string& card) {
  snd_hctl_t* hctl = nullptr;
  if (snd_hctl_open(&hctl, card.c_str(), 0) < 0) return false;
  bool user = false;
  if (snd_hctl_load(hctl) == 0) {
    for (const char* name : {"Master Playback Volume", "PCM Playback Volume"}) {
      snd_ctl_elem_id_t* id = nullptr;
      snd_ctl_elem_id_alloca(&id);
      snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
      snd_ctl_elem_id_set_name(id, name);
      snd_hctl_elem_t* elem = snd_hctl_find_elem(hctl, id);
      if (!elem) continue;
      snd_ctl_elem_info_t* info = nullptr;
      snd_ctl_elem_info_alloca(&info);
      // The info must be filled before it is asked, which the order of the two tests ensures. The
      // first control found decides, whatever the other one is.
      user = snd_hctl_elem_info(elem, info) == 0 && snd_ctl_elem_info_is_user(info);
      break;
    }
  }
  snd_hctl_close(hctl);
  return user;
}

// Owns the mixer and, through it, the element. Only muted() takes in outside changes, so scalar()
// and db() give the levels as of its last call.
class AlsaVolume final : public VolumeControl {
 public:
  AlsaVolume(snd_mixer_t* mixer, snd_mixer_elem_t* elem) : mixer_(mixer), elem_(elem) {}
  ~AlsaVolume() override { snd_mixer_close(mixer_); }
  std::optional<bool> muted() override {
    refresh();
    if (!snd_mixer_selem_has_playback_switch(elem_)) return std::nullopt;
    int on = 1;
    if (snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0) return std::nullopt;
    // ALSA's switch is on while sound passes, so muted is its opposite.
    return on == 0;
  }
  std::optional<double> scalar() override {
    long lo = 0, hi = 0, v = 0;
    // An empty range is refused, as it would divide by zero below. In a range of 0 to 64, a level
    // of 48 gives 0.75.
    if (snd_mixer_selem_get_playback_volume_range(elem_, &lo, &hi) < 0 || hi <= lo) return std::nullopt;
    if (snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) return std::nullopt;
    return static_cast<double>(v - lo) / static_cast<double>(hi - lo);
  }
  std::optional<double> db() override {
    long centi = 0;
    if (snd_mixer_selem_get_playback_dB(elem_, SND_MIXER_SCHN_FRONT_LEFT, &centi) < 0) return std::nullopt;
    // ALSA counts in hundredths of a decibel: -1250 is -12.5 dB.
    return static_cast<double>(centi) / 100.0;
  }

 private:
  // Takes in the changes made since the last round.
  void refresh() { (void)snd_mixer_handle_events(mixer_); }

  snd_mixer_t* mixer_;
  snd_mixer_elem_t* elem_;
};

// Takes over a PCM that is already configured and prepared, and closes it in the end. It has no
// thread of its own.
class AlsaExclusive final : public ExclusivePcm {
 public:
  AlsaExclusive(snd_pcm_t* pcm, std::string name, PcmFormat format, std::uint32_t period, std::uint32_t buffer,
                std::string device_id, bool soft_volume)
      : pcm_(pcm),
        name_(std::move(name)),
        format_(format),
        period_(period),
        buffer_(buffer),
        device_id_(std::move(device_id)),
        soft_volume_(soft_volume) {}
  ~AlsaExclusive() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  const std::string& name() const noexcept override { return name_; }
  PcmFormat format() const noexcept override { return format_; }
  std::uint32_t period() const noexcept override { return period_; }
  std::uint32_t buffer() const noexcept override { return buffer_; }
  bool soft_volume() const noexcept override { return soft_volume_; }
  const std::string& device_id() const noexcept override { return device_id_; }
  int wait(int timeout_ms) noexcept override {
    const int w = snd_pcm_wait(pcm_, timeout_ms);
    return w > 0 ? 1 : w;
  }
  int write(const std::byte* bytes) noexcept override {
    // `bytes` must hold period_ interleaved two-channel frames in format_. The PCM was opened in
    // blocking mode, so this waits when there is no room.
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes, period_);
    if (n >= 0) return 0;
    const int err = static_cast<int>(n);
    if (err == -EPIPE || err == -ESTRPIPE) {
      // The period is not written again after a recovery. -EPIPE tells the caller of the gap, and
      // a recovered suspend answers the same.
      if (snd_pcm_recover(pcm_, err, 1) == 0) return -EPIPE;
    }
    return err;
  }

 private:
  snd_pcm_t* pcm_;
  std::string name_;
  PcmFormat format_;
  std::uint32_t period_;
  std::uint32_t buffer_;
  std::string device_id_;
  bool soft_volume_;
};

}  // namespace

std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> open_exclusive(std::uint32_t rate,
                                                                            std::span<const PcmFormat> formats) {
  silence_alsa();
  Pcm p;
  // `hw` is the card without ALSA's converting plugins, so the device itself must take the rate
  // and format chosen below.
  if (int e = snd_pcm_open(&p.pcm, "hw", SND_PCM_STREAM_PLAYBACK, 0); e < 0)
    return std::unexpected(ExclusiveError{-e, false, {}});
  std::string name;
  std::string device_id;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(p.pcm, info) == 0) {
    char* card = nullptr;
    if (snd_pcm_info_get_card(info) >= 0) device_id = "hw:" + std::to_string(snd_pcm_info_get_card(info));
    if (snd_card_get_name(snd_pcm_info_get_card(info), &card) == 0 && card) {
      name = card;
      // ALSA allocates the name and leaves it to the caller to free.
      std::free(card);
    }
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // Holds `name` by reference, so that errors carry the card's name, and turns ALSA's negative
  // codes into positive errno values.
  auto fail = [&](int e, bool at_rate = false) { return std::unexpected(ExclusiveError{-e, at_rate, name}); };
  if (int e = snd_pcm_hw_params_any(p.pcm, hw); e < 0) return fail(e);
  if (int e = snd_pcm_hw_params_set_access(p.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0) return fail(e);
  if (int e = snd_pcm_hw_params_set_channels(p.pcm, hw, 2); e < 0) return fail(e);
  (void)snd_pcm_hw_params_set_rate_resample(p.pcm, hw, 0);
  // Fixed before the formats are tried, so that their tests answer for this rate. Finding no
  // format is therefore also marked as a failure at the rate.
  if (snd_pcm_hw_params_set_rate(p.pcm, hw, rate, 0) < 0) return fail(-EINVAL, true);
  const PcmFormat* chosen = nullptr;
  // The first format taken wins, so the caller lists them in order of preference.
  for (const PcmFormat& f : formats)
    if (snd_pcm_hw_params_test_format(p.pcm, hw, alsa_format(f)) == 0) {
      chosen = &f;
      break;
    }
  if (!chosen) return fail(-EINVAL, true);
  if (int e = snd_pcm_hw_params_set_format(p.pcm, hw, alsa_format(*chosen)); e < 0) return fail(e);
  snd_pcm_uframes_t period = 0, buffer = 0;
  if (int e = short_periods(p.pcm, hw, rate, period, buffer); e < 0) return fail(e);
  if (int e = snd_pcm_prepare(p.pcm); e < 0) return fail(e);
  snd_pcm_t* pcm = p.pcm;
  p.pcm = nullptr;
  // Worked out before the return statement, which moves `device_id` away.
  const bool soft = !device_id.empty() && user_volume(device_id);
  return std::make_unique<AlsaExclusive>(pcm, std::move(name), *chosen, static_cast<std::uint32_t>(period),
                                         static_cast<std::uint32_t>(buffer), std::move(device_id), soft);
}

std::unique_ptr<VolumeControl> open_volume(const std::string& device_id) {
  silence_alsa();
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  snd_mixer_elem_t* elem = nullptr;
  // Elements can be found only after the mixer has been attached, registered and loaded, in this
  // order.
  if (snd_mixer_attach(mixer, device_id.c_str()) == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
      snd_mixer_load(mixer) == 0)
    elem = playback_volume(mixer);
  if (!elem) {
    // No AlsaVolume exists yet to close the mixer, so it is closed here.
    snd_mixer_close(mixer);
    return nullptr;
  }
  return std::make_unique<AlsaVolume>(mixer, elem);
}

}  // namespace orvane::platform
