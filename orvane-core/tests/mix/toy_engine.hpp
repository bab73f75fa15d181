#pragma once
// What the layer mix's tests and its threads tests share: a small engine to
// put in the layers, and a way to render blocks or pieces of any engine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/engine.hpp"

namespace {

using namespace orvane_core;

struct Heard {
  std::uint64_t frame;  // absolute frame the event takes effect at
  std::uint8_t channel;
  EventKind word;
};

// A small engine: a decaying sine per held note (pitch from the note,
// amplitude from the velocity), sustain holding released notes, every event
// it hears recorded with the absolute frame it lands on.
class ToyEngine final : public Engine {
 public:
  explicit ToyEngine(std::optional<TakenRoom> room = std::nullopt) : room_(std::move(room)) {}
  void event(std::size_t offset, EventKind word) override { event_on(offset, 0, word); }
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override {
    pending_.push_back({frame_ + offset, channel, word});
    heard.push_back({frame_ + offset, channel, word});
  }
  void process(std::span<float> l, std::span<float> r) override {
    require_block(l, r);
    render(l.first(kBlock), r.first(kBlock));
  }
  void process_piece(std::span<float> l, std::span<float> r) override {
    const auto n = std::min({l.size(), r.size(), kBlock});
    render(l.first(n), r.first(n));
  }
  bool idle() const override {
    for (const auto& v : voices_)
      if (v.amp > 1e-6f) return false;
    return pending_.empty();
  }
  std::size_t active_voices() const override {
    std::size_t n = 0;
    for (const auto& v : voices_) n += v.amp > 1e-6f;
    return n;
  }
  std::optional<TakenRoom> take_room() override {
    auto r = std::move(room_);
    room_.reset();
    return r;
  }
  std::vector<Heard> heard;

 private:
  struct V {
    std::uint8_t note;
    float amp;
    bool held;
    double phase = 0;
  };
  void render(std::span<float> l, std::span<float> r) {
    for (std::size_t i = 0; i < l.size(); ++i, ++frame_) {
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->frame > frame_) {
          ++it;
          continue;
        }
        const EventKind w = it->word;
        if (w.is_press())
          voices_.push_back({w.note(), w.velocity() / 127.0f, true});
        else if (w.is_release())
          for (auto& v : voices_)
            if (v.note == w.note()) v.held = false;
        if (w.is(Kind::Sustain)) sustain_ = w.pedal_down();
        it = pending_.erase(it);
      }
      float s = 0;
      for (auto& v : voices_) {
        s += v.amp * static_cast<float>(std::sin(v.phase));
        v.phase += 0.001 * v.note;
        if (!v.held && !sustain_) v.amp *= 0.999f;
      }
      std::erase_if(voices_, [](const V& v) { return v.amp <= 1e-6f; });
      l[i] = s;
      r[i] = 0.5f * s;
    }
  }
  std::vector<Heard> pending_;
  std::vector<V> voices_;
  bool sustain_ = false;
  std::uint64_t frame_ = 0;
  std::optional<TakenRoom> room_;
};

std::vector<float> render_blocks(Engine& e, int blocks, bool pieces = false, std::size_t piece = 1024) {
  std::vector<float> out;
  std::vector<float> l(kBlock), r(kBlock);
  for (int b = 0; b < blocks; ++b) {
    if (pieces) {
      for (std::size_t done = 0; done < kBlock; done += piece) {
        e.process_piece(std::span(l).first(piece), std::span(r).first(piece));
        out.insert(out.end(), l.begin(), l.begin() + static_cast<long>(piece));
      }
    } else {
      e.process(l, r);
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  return out;
}

}  // namespace
