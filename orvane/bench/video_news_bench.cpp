// The video job's news as the live App takes them each frame while a job
// runs (`App::tick_video_news`: the progress read, the time left, the
// status line, one poll of the result channel, and the "progress" news sent
// at most once a second from a fresh socket), with a real job of
// bench/data/video_song.mid (3 minutes) making its video for the composing
// program beside it, its news going to a UDP socket of the benchmark's.
// Target: at most 10 µs a frame. Printed: news (the progress news the socket
// received while timed), sending_us (the mean of the frames that sent one),
// worst_us (the slowest of the other frames) and per_mille (how far the job
// got meanwhile). BM_VideoNewsSend: one news alone.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "live/app.hpp"
#include "osc/udp.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"
#include "video/request.hpp"

namespace {

namespace fs = std::filesystem;
namespace hand = orvane::video::hand;

constexpr const char* kSong = ORVANE_BENCH_DATA "/video_song.mid";

// Datagrams waiting on the socket, taken without waiting.
std::uint64_t drain(const orvane::osc::UdpSocket& socket) {
  std::uint64_t n = 0;
  char buf[2048];
  while (::recv(socket.fd(), buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
  return n;
}

void BM_VideoNewsStep(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("video_news");
  auto app = orvane::bench::start_app(dir, state);
  if (!app) return;
  app->recordings = dir / "recordings";
  auto socket = orvane::osc::UdpSocket::bind_loopback(0);
  if (!socket || !socket->local_port()) {
    state.SkipWithError("no UDP socket for the news");
    return;
  }
  hand::Request request;
  request.path = kSong;
  request.title = "News Bench";
  request.choices = hand::choices_sent(hand::Sent{});
  request.reply = orvane::osc::Address{0x7F000001, *socket->local_port()};
  app->open_video(request);
  if (!app->video_job) {
    state.SkipWithError(app->status.c_str());
    return;
  }
  drain(*socket);  // "started"
  const std::uint32_t from = app->video_job->running.progress->per_mille.load();
  // Frames that send news and the others, apart: a send opens a socket.
  using Span = std::chrono::steady_clock::duration;
  Span worst{}, sending{};
  std::uint64_t sends = 0;
  for (auto _ : state) {
    const auto sent_before = app->video_job->running.last_news;
    const auto before = std::chrono::steady_clock::now();
    app->tick_video_news();
    const Span took = std::chrono::steady_clock::now() - before;
    if (app->video_job && app->video_job->running.last_news != sent_before) {
      sending += took;
      ++sends;
    } else {
      worst = std::max(worst, took);
    }
  }
  if (!app->video_job) {
    state.SkipWithError("the job ended while it was timed");
    return;
  }
  state.counters["news"] = static_cast<double>(drain(*socket));
  const auto us = [](Span span) { return std::chrono::duration<double, std::micro>(span).count(); };
  state.counters["worst_us"] = us(worst);
  state.counters["sending_us"] = sends ? us(sending) / static_cast<double>(sends) : 0.0;
  state.counters["per_mille"] = static_cast<double>(app->video_job->running.progress->per_mille.load() - from);
}
// One "progress" news alone, as the step sends it: a fresh socket, the
// message, the send, the close.
void BM_VideoNewsSend(benchmark::State& state) {
  auto socket = orvane::osc::UdpSocket::bind_loopback(0);
  if (!socket || !socket->local_port()) {
    state.SkipWithError("no UDP socket for the news");
    return;
  }
  const std::optional<orvane::osc::Address> to = orvane::osc::Address{0x7F000001, *socket->local_port()};
  for (auto _ : state) {
    hand::reply(to, "progress", 42, "1:05 left");
    drain(*socket);
  }
}
BENCHMARK(BM_VideoNewsSend)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BM_VideoNewsStep)->Unit(benchmark::kMicrosecond)->MinTime(5.0)->UseRealTime();

}  // namespace
