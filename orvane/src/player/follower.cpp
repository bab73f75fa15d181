#include "player/follower.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "platform/priority.hpp"
#include "player/song.hpp"

namespace orvane::player::midiout {

namespace {

constexpr double kJump = 0.08;       // a locked position further off than this is a jump
constexpr double kSteady = 0.03;     // how close a pending position must keep to the wall clock
constexpr double kSteadyFor = 0.06;  // and for how long, before the follower locks on
constexpr double kPull = 0.005;      // the share of the difference taken each step
constexpr std::uint8_t kExpression = 11;

std::uint32_t packed(std::array<std::uint8_t, 3> m) {
  return std::uint32_t{m[0]} | (std::uint32_t{m[1]} << 8) | (std::uint32_t{m[2]} << 16);
}

bool is_pedal(std::uint8_t controller) { return controller == 64 || controller == 66 || controller == 67; }

}  // namespace

Follower::Follower(std::vector<FileMessage> messages, std::unique_ptr<Sink> out, std::vector<FileMessage> state)
    : messages_(std::move(messages)), state_(std::move(state)), out_(std::move(out)) {}

void Follower::step(bool playing, double b, double now) {
  if (!playing) {
    if (locked_) silence();
    pending_ = false;
    return;
  }
  if (locked_) {
    double f = position_ + (now - stepped_);
    if (std::fabs(b - f) <= kJump) {
      f += (b - f) * kPull;
      while (next_ < messages_.size() && messages_[next_].time <= f) send(messages_[next_++].bytes);
      position_ = f;
      stepped_ = now;
      return;
    }
    silence();
  }
  if (pending_ && std::fabs(b - (pending_at_ + now - pending_since_)) <= kSteady) {
    if (now - pending_since_ < kSteadyFor) return;
    pending_ = false;
    const auto first_at = std::ranges::lower_bound(messages_, b, {}, &FileMessage::time);
    const auto k = static_cast<std::size_t>(first_at - messages_.begin());
    // The pedals in force at b, in the order each first appeared.
    std::vector<std::array<std::uint8_t, 3>> pedals;
    for (std::size_t i = 0; i < k; ++i) {
      const auto& m = messages_[i].bytes;
      if ((m[0] & 0xF0) != 0xB0 || !is_pedal(m[1])) continue;
      const auto same = std::ranges::find_if(pedals, [&](const auto& p) { return p[0] == m[0] && p[1] == m[1]; });
      if (same == pedals.end()) {
        pedals.push_back(m);
      } else {
        (*same)[2] = m[2];
      }
    }
    // The channels' state first, so the first notes sound with the program
    // and volume the file has by then. Bends and expression are kept account
    // of (put back by silence); a program, bank, volume or pan stays as the
    // file set it.
    for (const auto& m : Song::state_at(state_, b)) {
      const std::uint8_t kind = m[0] & 0xF0;
      if (kind == 0xE0 || (kind == 0xB0 && m[1] == kExpression))
        send(m);
      else
        out_->send(packed(m));
    }
    for (const auto& p : pedals) send(p);
    locked_ = true;
    position_ = b;
    stepped_ = now;
    next_ = k;
    return;
  }
  pending_ = true;
  pending_at_ = b;
  pending_since_ = now;
}

void Follower::send(std::array<std::uint8_t, 3> m) {
  const std::uint8_t kind = m[0] & 0xF0;
  if (kind == 0x80) {
    const auto same = std::ranges::find_if(
        sounding_, [&](const auto& s) { return (s.first & 0x0F) == (m[0] & 0x0F) && s.second == m[1]; });
    if (same != sounding_.end()) {
      *same = sounding_.back();
      sounding_.pop_back();
    }
  } else if (kind == 0x90) {
    sounding_.emplace_back(m[0], m[1]);
  } else {
    const std::pair<std::uint8_t, std::uint8_t> key{m[0], kind == 0xE0 ? std::uint8_t{0} : m[1]};
    if (std::ranges::find(touched_, key) == touched_.end()) touched_.push_back(key);
  }
  out_->send(packed(m));
}

void Follower::silence() {
  for (const auto& [status, note] : sounding_)
    out_->send(packed({static_cast<std::uint8_t>(0x80 | (status & 0x0F)), note, 0}));
  sounding_.clear();
  // Put back where a song starts: a bend centred, expression full (0 would
  // mute the next song), every other controller and pedal at 0.
  for (const auto& [status, first] : touched_) {
    if ((status & 0xF0) == 0xE0) {
      out_->send(packed({status, 0x00, 0x40}));
    } else if ((status & 0xF0) == 0xB0 && first == kExpression) {
      out_->send(packed({status, first, 127}));
    } else {
      out_->send(packed({status, first, 0}));
    }
  }
  touched_.clear();
  locked_ = false;
}

Sender Sender::start(std::vector<FileMessage> messages, std::unique_ptr<Sink> out, Follow follow,
                     std::vector<FileMessage> state) {
  Sender sender;
  const auto run = [](std::stop_token stop, Follower follower, Follow where) {
    orvane_core::name_this_thread("orvane follower");
    (void)platform::raise_highest();
    const auto start = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      const auto position = where();
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      follower.step(position.has_value(), position.value_or(0.0), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    follower.silence();
  };
  try {
    sender.thread_ =
        std::jthread(run, Follower(std::move(messages), std::move(out), std::move(state)), std::move(follow));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("failed to spawn thread: ") + e.what());
  }
  return sender;
}

}  // namespace orvane::player::midiout
