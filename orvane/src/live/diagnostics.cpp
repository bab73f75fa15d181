// The diagnostics line: once a measuring period the render thread leaves its
// statistics in the player's shared record, and the frame that finds them
// turns them into one line of the details box's history and, with the
// statistics log on, one tab-separated row appended to the log.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "live/app.hpp"

namespace orvane::live {

namespace {

using orvane_core::Parts;

// Nanoseconds over the period as a percentage of one core.
double core_pct(std::uint64_t ns, double period_s) {
  return static_cast<double>(ns) * 1e-9 / std::max(period_s, 1e-9) * 100.0;
}

double ms(std::uint64_t ns) { return static_cast<double>(ns) * 1e-6; }

// The parts in the line's order, with the names it shows them by; the
// busiest piece's list leaves out the helpers.
struct PartTime {
  const char* name;
  std::uint64_t Parts::*ns;
};
constexpr std::array<PartTime, 11> kParts{{
    {"strings", &Parts::voice_ns},
    {"sympathetic", &Parts::sympathetic_ns},
    {"body", &Parts::body_ns},
    {"mics", &Parts::mics_ns},
    {"eq", &Parts::eq_ns},
    {"room", &Parts::room_ns},
    {"note starts", &Parts::note_start_ns},
    {"helpers", &Parts::ahead_ns},
    {"starts: waiting", &Parts::note_wait_ns},
    {"starts: worked out here", &Parts::note_here_ns},
    {"starts: ringing strings", &Parts::note_ring_ns},
}};

// The effects whose tails still sound.
std::vector<std::string_view> tails(const Parts& parts) {
  std::vector<std::string_view> names;
  if (parts.voices_sounding != 0) names.emplace_back("body");
  if (parts.tails_sounding != 0) names.emplace_back("mics");
  if (parts.rooms_busy != 0) names.emplace_back("room");
  return names;
}

// One row of the statistics log, with its line feed.
std::string log_row(const player::PlayerReport& r, double time_s, std::uint64_t dropouts,
                    const std::vector<double>& dropouts_ms, std::uint64_t late, std::uint64_t retired, double fps,
                    double cpu_pct) {
  const Parts& p = r.parts;
  const Parts& w = r.worst_parts;
  std::vector<std::string> at;
  at.reserve(dropouts_ms.size());
  for (const double t : dropouts_ms) at.push_back(fmt::format("{:.1f}", t));
  const auto load = [&](std::uint64_t ns) { return fmt::format("{:.2f}", core_pct(ns, r.seconds)); };
  const auto busy = [&](std::uint64_t ns) { return fmt::format("{:.3f}", ms(ns)); };
  const auto tail_names = tails(p);
  const std::array<std::string, 36> columns = {
      fmt::format("{:.3f}", time_s),
      fmt::format("{:.1f}", static_cast<double>(r.load) / 10.0),
      fmt::format("{:.1f}", r.worst_load * 100.0),
      fmt::format("{}", p.peak_count),
      fmt::format("{}", dropouts),
      fmt::format("{}", fmt::join(at, ";")),
      fmt::format("{}", late),
      fmt::format("{:.1f}", r.reduction_db),
      fmt::format("{}", retired),
      fmt::format("{:.0f}", fps),
      fmt::format("{:.1f}", cpu_pct),
      load(p.voice_ns),
      load(p.sympathetic_ns),
      load(p.body_ns),
      load(p.mics_ns),
      load(p.eq_ns),
      load(p.room_ns),
      load(r.output_nanos),
      load(p.note_start_ns),
      load(p.ahead_ns),
      fmt::format("{}", p.partials),
      fmt::format("{}", p.sympathetic_partials),
      tail_names.empty() ? std::string("none") : fmt::format("{}", fmt::join(tail_names, ",")),
      fmt::format("{}", r.worst_frames),
      fmt::format("{}", w.work_a),
      fmt::format("{}", w.work_b),
      busy(w.voice_ns),
      busy(w.sympathetic_ns),
      busy(w.body_ns),
      busy(w.mics_ns),
      busy(w.eq_ns),
      busy(w.room_ns),
      busy(w.note_start_ns),
      busy(w.note_wait_ns),
      busy(w.note_here_ns),
      busy(w.note_ring_ns),
  };
  return fmt::format("{}\n", fmt::join(columns, "\t"));
}

// What the line says of the engine's work.
std::string load_text(const player::PlayerReport& r) {
  std::string text = fmt::format("load {:.1f}%, busiest piece {:.0f}% of its time, limiting {:.1f} dB",
                                 static_cast<double>(r.load) / 10.0, r.worst_load * 100.0, r.reduction_db);
  if (!r.measuring) return text + " | parts not measured";
  const Parts& p = r.parts;
  const Parts& w = r.worst_parts;
  std::vector<std::string> parts, busiest;
  for (const PartTime& part : kParts) {
    parts.push_back(fmt::format("{} {:.2f}", part.name, core_pct(p.*part.ns, r.seconds)));
    if (part.ns != &Parts::ahead_ns) busiest.push_back(fmt::format("{} {:.2f}", part.name, ms(w.*part.ns)));
  }
  const auto tail_names = tails(p);
  text += fmt::format(
      " | {}, limiter {:.2f} (% of a core) | voices {}, partials {}, sympathetic {}, engines {}, notes started {} ({} "
      "not ready ahead) | tails: {}",
      fmt::join(parts, ", "), core_pct(r.output_nanos, r.seconds), p.peak_count, p.partials, p.sympathetic_partials,
      r.most_engines, p.work_b, p.work_c,
      tail_names.empty() ? std::string("none") : fmt::format("{}", fmt::join(tail_names, ", ")));
  text += fmt::format(
      " | busiest piece ({} frames): {} segments, {} note starts, {} voices, {} partials, {} "
      "sympathetic; {} (ms)",
      r.worst_frames, w.work_a, w.work_b, w.peak_count, w.partials, w.sympathetic_partials, fmt::join(busiest, ", "));
  return text;
}

}  // namespace

double processor_seconds() noexcept {
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void App::diag_tick() {
  auto& stats = *player.stats();
  // 1. The newest record, if one came: one lock on a frame without.
  std::optional<player::PlayerReport> taken;
  {
    std::lock_guard lock(stats.report_mutex);
    if (!stats.report) return;
    taken = std::exchange(stats.report, std::nullopt);
  }
  const player::PlayerReport& r = *taken;

  // 2. Now, the slots on, the processor time; the span since the mark.
  const Instant now = platform.clock->now();
  const auto slots_on = static_cast<std::uint64_t>(std::count(on.begin(), on.end(), true));
  const double cpu = processor_seconds();
  const double seconds = std::max(std::chrono::duration<double>(now - diag_at).count(), 0.0);
  const double divisor = std::max(seconds, 0.001);

  // 3. Where the sound stands, and the dropouts since the last line.
  const double rate = player.rate();
  const double time_s = static_cast<double>(stats.pulled.load(std::memory_order_relaxed)) / rate;
  std::vector<double> dropouts_ms;
  {
    std::lock_guard lock(stats.underrun_mutex);
    dropouts_ms.reserve(stats.underrun_at.size());
    for (const std::uint64_t at : stats.underrun_at) dropouts_ms.push_back(static_cast<double>(at) / rate * 1000.0);
    stats.underrun_at.clear();  // its room stays reserved for the audio side
  }

  // 4-5.
  const double fps = static_cast<double>(frames - diag_frames) / divisor;
  const double cpu_pct = (cpu - diag_cpu) / divisor * 100.0;
  std::string dropout_text;
  if (!dropouts_ms.empty()) {
    std::vector<std::string> at;
    for (const double t : dropouts_ms) at.push_back(fmt::format("{:.0f}", t));
    dropout_text = fmt::format(" | dropouts at {} ms", fmt::join(at, ", "));
  }

  // 6-7.
  std::string line = fmt::format("{:7.1f} s  {} | window {:.0f} drawings a second, Cantiva {:.1f}% of a core{}", time_s,
                                 load_text(r), fps, cpu_pct, dropout_text);

  // 8.
  diag_at = now;
  diag_cpu = cpu;
  diag_frames = frames;

  // 9. The log's row, the file opened and closed for it; failures pass.
  if (stats_log) {
    const std::uint64_t engines = r.most_engines;
    const std::uint64_t floor = std::max<std::uint64_t>(slots_on, 1);
    const std::string row =
        log_row(r, time_s, stats.underruns.load(std::memory_order_relaxed), dropouts_ms,
                stats.late.load(std::memory_order_relaxed), engines > floor ? engines - floor : 0, fps, cpu_pct);
    if (std::FILE* f = std::fopen(stats_log->c_str(), "ab")) {
      (void)std::fwrite(row.data(), 1, row.size(), f);
      (void)std::fclose(f);
    }
  }

  // 10.
  second_lines.push_back(std::move(line));
  while (second_lines.size() > kSecondLines) second_lines.pop_front();
}

}  // namespace orvane::live
