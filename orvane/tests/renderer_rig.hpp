#pragma once
// A Renderer driven by hand, as the render thread drives it but with no
// thread: the test sends commands and events on the channels, or schedules
// events directly, and renders block by block.
#include <memory>
#include <vector>

#include "player/renderer.hpp"

namespace orvane::test {

struct RendererRig {
  // volume_db -6 puts the player's volume stage at exactly unity gain.
  explicit RendererRig(orvane_core::EngineBox first, bool small = true, float volume_db = -6.0f, double rate = 48000.0)
      : stats(std::make_shared<player::Stats>()),
        keys(std::make_shared<player::Keys>()),
        block_frames(small ? 128 : 1024) {
    auto events_pair = player::make_mpsc<player::TimedEvent>();
    auto commands_pair = player::make_mpsc<player::Cmd>();
    auto records_pair = player::make_mpsc<player::Rec>();
    events = std::move(events_pair.first);
    commands = std::move(commands_pair.first);
    records = std::move(records_pair.second);
    stats->volume_db.store(volume_db);
    // As Player::start does: a mix renders pieces only once asked whether it can.
    if (small) (void)first->pieces();
    renderer = std::make_unique<player::Renderer>(std::move(first), std::move(events_pair.second),
                                                  std::move(commands_pair.second), rate, stats, keys,
                                                  player::Recorder(std::move(records_pair.first), rate), small);
  }

  // One block: take, render, done. Keeps the output when asked.
  void block() {
    renderer->take();
    renderer->render(block_frames);
    if (keep_output) {
      const auto l = renderer->out_left(), r = renderer->out_right();
      left.insert(left.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(block_frames));
      right.insert(right.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(block_frames));
    }
    renderer->done(block_frames);
  }
  void blocks(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) block();
  }
  // Renders until the frame count reaches `frame`.
  void render_to(std::uint64_t frame) {
    while (renderer->rendered() < frame) block();
  }
  void send(orvane_core::EventKind word, std::uint64_t time, std::uint8_t channel = 0) {
    events.send({time, channel, word});
  }
  std::vector<player::Rec> drain() {
    std::vector<player::Rec> out;
    while (auto r = records.try_recv()) out.push_back(std::move(*r));
    return out;
  }

  std::shared_ptr<player::Stats> stats;
  std::shared_ptr<player::Keys> keys;
  player::MpscSender<player::TimedEvent> events;
  player::MpscSender<player::Cmd> commands;
  player::MpscReceiver<player::Rec> records;
  std::unique_ptr<player::Renderer> renderer;
  std::size_t block_frames;
  bool keep_output = false;
  std::vector<float> left, right;
};

}  // namespace orvane::test
