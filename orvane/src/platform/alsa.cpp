#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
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
  static const bool once = [] {
    snd_lib_error_set_handler(&quiet);
    return true;
  }();
  (void)once;
}

AudioError from_errno(int err) {
  if (err == -ENODEV || err == -EBADFD || err == -ENOENT) return {AudioError::Kind::DeviceGone, {}};
  // A device another program holds answers EBUSY; the code the shared
  // output's in-use text looks for rides along.
  if (err == -EBUSY) return {AudioError::Kind::Backend, std::string(snd_strerror(err)) + " (8889000A)"};
  return {AudioError::Kind::Backend, snd_strerror(err)};
}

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
  if (int e = snd_pcm_hw_params_any(pcm, hw); e < 0) return e;
  if (int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0) return e;
  is_float = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
  if (int e = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels); e < 0) return e;
  int dir = 0;
  return snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir);
}

class AlsaStream final : public OutStream {
 public:
  AlsaStream(snd_pcm_t* pcm, unsigned channels, snd_pcm_uframes_t period, DataCallback data, ErrorCallback error)
      : pcm_(pcm), channels_(channels), period_(period), data_(std::move(data)), error_(std::move(error)) {
    buffer_.resize(period_ * channels_);
    thread_ = std::jthread([this](std::stop_token token) { run(token); });
  }
  ~AlsaStream() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

 private:
  void run(std::stop_token token) {
    orvane_core::name_this_thread("orvane shared");
    (void)raise_time_critical();
    while (!token.stop_requested()) {
      // A short wait, so that dropping the stream returns soon.
      int w = snd_pcm_wait(pcm_, 50);
      if (w == 0) continue;
      snd_pcm_sframes_t avail = w < 0 ? w : snd_pcm_avail_update(pcm_);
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
      error_(from_errno(err));
      return;
    }
  }

  snd_pcm_t* pcm_;
  unsigned channels_;
  snd_pcm_uframes_t period_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<float> buffer_;
  std::jthread thread_;
};

class AlsaHost final : public AudioHost {
 public:
  std::optional<std::string> default_output() override {
    Pcm p;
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
    unsigned r = static_cast<unsigned>(std::lround(rate)), c = channels;
    bool is_float = false;
    if (int e = negotiate(p.pcm, hw, r, c, is_float); e < 0) return std::unexpected(from_errno(e));
    if (!is_float || c != channels || r != static_cast<unsigned>(std::lround(rate)))
      return std::unexpected(AudioError{AudioError::Kind::NotSupported, {}});
    if (int e = snd_pcm_hw_params_set_format(p.pcm, hw, SND_PCM_FORMAT_FLOAT_LE); e < 0)
      return std::unexpected(from_errno(e));
    // The mixer's own period when left alone; about 10 ms is what a shared
    // stream usually gets.
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(r / 100);
    int dir = 0;
    (void)snd_pcm_hw_params_set_period_size_near(p.pcm, hw, &period, &dir);
    unsigned periods = 2;
    (void)snd_pcm_hw_params_set_periods_near(p.pcm, hw, &periods, &dir);
    if (int e = snd_pcm_hw_params(p.pcm, hw); e < 0) return std::unexpected(from_errno(e));
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (int e = snd_pcm_prepare(p.pcm); e < 0) return std::unexpected(from_errno(e));
    snd_pcm_t* pcm = p.pcm;
    p.pcm = nullptr;
    return std::make_unique<AlsaStream>(pcm, c, period, std::move(data), std::move(error));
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

class AlsaExclusive final : public ExclusivePcm {
 public:
  AlsaExclusive(snd_pcm_t* pcm, std::string name, PcmFormat format, std::uint32_t period)
      : pcm_(pcm), name_(std::move(name)), format_(format), period_(period) {}
  ~AlsaExclusive() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  const std::string& name() const noexcept override { return name_; }
  PcmFormat format() const noexcept override { return format_; }
  std::uint32_t period() const noexcept override { return period_; }
  int wait(int timeout_ms) noexcept override {
    const int w = snd_pcm_wait(pcm_, timeout_ms);
    return w > 0 ? 1 : w;
  }
  int write(const std::byte* bytes) noexcept override {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes, period_);
    if (n >= 0) return 0;
    const int err = static_cast<int>(n);
    if (err == -EPIPE || err == -ESTRPIPE) {
      if (snd_pcm_recover(pcm_, err, 1) == 0) return -EPIPE;
    }
    return err;
  }

 private:
  snd_pcm_t* pcm_;
  std::string name_;
  PcmFormat format_;
  std::uint32_t period_;
};

}  // namespace

std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> open_exclusive(std::uint32_t rate,
                                                                            std::span<const PcmFormat> formats) {
  silence_alsa();
  Pcm p;
  if (int e = snd_pcm_open(&p.pcm, "hw", SND_PCM_STREAM_PLAYBACK, 0); e < 0)
    return std::unexpected(ExclusiveError{-e, false, {}});
  std::string name;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_alloca(&info);
  if (snd_pcm_info(p.pcm, info) == 0) {
    char* card = nullptr;
    if (snd_card_get_name(snd_pcm_info_get_card(info), &card) == 0 && card) {
      name = card;
      std::free(card);
    }
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  auto fail = [&](int e, bool at_rate = false) { return std::unexpected(ExclusiveError{-e, at_rate, name}); };
  if (int e = snd_pcm_hw_params_any(p.pcm, hw); e < 0) return fail(e);
  if (int e = snd_pcm_hw_params_set_access(p.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0) return fail(e);
  if (int e = snd_pcm_hw_params_set_channels(p.pcm, hw, 2); e < 0) return fail(e);
  (void)snd_pcm_hw_params_set_rate_resample(p.pcm, hw, 0);
  if (snd_pcm_hw_params_set_rate(p.pcm, hw, rate, 0) < 0) return fail(-EINVAL, true);
  const PcmFormat* chosen = nullptr;
  for (const PcmFormat& f : formats)
    if (snd_pcm_hw_params_test_format(p.pcm, hw, alsa_format(f)) == 0) {
      chosen = &f;
      break;
    }
  if (!chosen) return fail(-EINVAL, true);
  if (int e = snd_pcm_hw_params_set_format(p.pcm, hw, alsa_format(*chosen)); e < 0) return fail(e);
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(rate * 3 / 1000, 1);
  int dir = 0;
  (void)snd_pcm_hw_params_set_period_size_near(p.pcm, hw, &period, &dir);
  unsigned periods = 2;
  (void)snd_pcm_hw_params_set_periods_near(p.pcm, hw, &periods, &dir);
  if (int e = snd_pcm_hw_params(p.pcm, hw); e < 0) return fail(e);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  if (int e = snd_pcm_prepare(p.pcm); e < 0) return fail(e);
  snd_pcm_t* pcm = p.pcm;
  p.pcm = nullptr;
  return std::make_unique<AlsaExclusive>(pcm, std::move(name), *chosen, static_cast<std::uint32_t>(period));
}

}  // namespace orvane::platform
