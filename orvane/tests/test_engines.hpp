#pragma once
// Small engines for the player's tests. A Probe writes down every event it is
// handed and every render call, into a log the test keeps after the engine
// has been moved away (and destroyed: the log says when). It sounds a
// constant level, or a sine per held note that is exact to the frame and the
// same however its frames are split into calls, so a render in pieces can be
// compared with one in whole blocks sample for sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "frame/engine.hpp"

namespace orvane::test {

struct Heard {
  std::uint64_t frame;  // the engine's own frame the event lands on
  std::uint8_t channel;
  orvane_core::EventKind word;
  friend bool operator==(const Heard&, const Heard&) = default;
};

struct ProbeLog {
  std::vector<Heard> heard;
  std::uint64_t blocks = 0;  // process calls
  std::uint64_t pieces = 0;  // process_piece calls
  std::uint64_t frames = 0;  // frames rendered
  std::uint64_t prefetched = 0;
  std::vector<std::uint8_t> announced;  // the notes prefetched, in order
  std::uint64_t forgotten = 0;
  bool destroyed = false;
};

struct ProbeSettings {
  bool pieces = true;
  bool never_idle = true;   // else idle once no note sounds
  float level_left = 0.0f;  // a constant output
  float level_right = 0.0f;
  bool sines = false;           // a sine per held note (0.1 x velocity / 127), released notes decaying
  double tone_amplitude = 0.0;  // a steady sine on both channels
  double tone_hz = 1000.0;
};

class Probe final : public orvane_core::Engine {
 public:
  explicit Probe(std::shared_ptr<ProbeLog> log, ProbeSettings settings = {})
      : log_(std::move(log)), settings_(settings) {
    log_->heard.reserve(4096);
    log_->announced.reserve(4096);
    pending_.reserve(4096);
    notes_.reserve(256);
  }
  ~Probe() override { log_->destroyed = true; }

  void event(std::size_t offset, orvane_core::EventKind word) override { event_on(offset, 0, word); }
  void event_on(std::size_t offset, std::uint8_t channel, orvane_core::EventKind word) override {
    log_->heard.push_back({frame_ + offset, channel, word});
    pending_.push_back({frame_ + offset, channel, word});
  }
  void process(std::span<float> left, std::span<float> right) override {
    orvane_core::require_block(left, right);
    ++log_->blocks;
    render(left.first(orvane_core::kBlock), right.first(orvane_core::kBlock));
  }
  bool pieces() override { return settings_.pieces; }
  void process_piece(std::span<float> left, std::span<float> right) override {
    ++log_->pieces;
    const std::size_t n = std::min({left.size(), right.size(), orvane_core::kBlock});
    render(left.first(n), right.first(n));
  }
  bool idle() const override { return !settings_.never_idle && notes_.empty() && pending_.empty(); }
  std::size_t active_voices() const override { return notes_.size(); }
  void prefetch(std::uint8_t note, std::uint8_t) override {
    ++log_->prefetched;
    if (log_->announced.size() < log_->announced.capacity()) log_->announced.push_back(note);
  }
  void forget_announced() override { ++log_->forgotten; }

 private:
  struct Note {
    std::uint8_t channel;
    std::uint8_t note;
    double amplitude;
    double phase = 0.0;
    bool held = true;
  };

  void render(std::span<float> left, std::span<float> right) {
    log_->frames += left.size();
    for (std::size_t i = 0; i < left.size(); ++i, ++frame_) {
      apply_due();
      double s = 0.0;
      for (auto& n : notes_) {
        s += n.amplitude * std::sin(n.phase);
        n.phase += 2.0 * std::numbers::pi * 440.0 * std::exp2((n.note - 69) / 12.0) / 48000.0;
        if (n.phase > 2.0 * std::numbers::pi) n.phase -= 2.0 * std::numbers::pi;
        if (!n.held) n.amplitude *= 0.999;
      }
      std::erase_if(notes_, [](const Note& n) { return n.amplitude < 1e-6; });
      const double tone = settings_.tone_amplitude *
                          std::sin(2.0 * std::numbers::pi * settings_.tone_hz * static_cast<double>(frame_) / 48000.0);
      left[i] = settings_.level_left + static_cast<float>(s + tone);
      right[i] = settings_.level_right + static_cast<float>(0.5 * s + tone);
    }
  }

  void apply_due() {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      const Heard& e = pending_[k];
      if (e.frame > frame_) {
        pending_[kept++] = e;
        continue;
      }
      if (!settings_.sines) continue;
      const auto ch = static_cast<std::uint8_t>(e.channel & 0x0F);
      if (e.word.is_press())
        notes_.push_back({ch, e.word.note(), 0.1 * e.word.velocity() / 127.0});
      else if (e.word.is_release())
        for (auto& n : notes_)
          if (n.channel == ch && n.note == e.word.note()) n.held = false;
    }
    pending_.resize(kept);
  }

  std::shared_ptr<ProbeLog> log_;
  ProbeSettings settings_;
  std::vector<Heard> pending_;
  std::vector<Note> notes_;
  std::uint64_t frame_ = 0;
};

inline std::unique_ptr<Probe> probe(std::shared_ptr<ProbeLog> log, ProbeSettings settings = {}) {
  return std::make_unique<Probe>(std::move(log), settings);
}

}  // namespace orvane::test
