#pragma once
// What the video job's tests share: short songs written as MIDI files, the
// engines that play them (the piano, or the probe's sines where only the
// job's way through matters), a job of the tests' making, ffprobe's reading
// of a video, and a python3-liblo listener for the job's news.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "frame/midi.hpp"
#include "sound/engine_spec.hpp"
#include "test_engines.hpp"
#include "video/ffprobe.hpp"
#include "video/job.hpp"

namespace orvane::test {

namespace video_rig {

namespace oc = orvane_core;
namespace fs = std::filesystem;

// Notes struck one after another from 0.1 s, `gap` apart, 0.3 s long, the
// last ending at `length` (a pedal lifted then): a song of that length.
inline fs::path write_song(const fs::path& path, double length, double gap = 0.25) {
  std::vector<oc::midi::Event> events;
  std::uint8_t key = 48;
  for (double t = 0.1; t + 0.3 <= length; t += gap) {
    events.push_back({t, 0, oc::EventKind::note_on(key, 90)});
    events.push_back({t + 0.3, 0, oc::EventKind::note_off(key)});
    key = static_cast<std::uint8_t>(key >= 72 ? 48 : key + 5);
  }
  events.push_back({length, 0, oc::EventKind::sustain(0)});
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const std::string smf = oc::midi::to_smf(events);
  std::ofstream(path, std::ios::binary) << smf;
  return path;
}

// A file whose only event is a controller: no notes.
inline fs::path write_no_notes(const fs::path& path) {
  const std::vector<oc::midi::Event> events{{0.5, 0, oc::EventKind::sustain(100)}};
  std::ofstream(path, std::ios::binary) << oc::midi::to_smf(events);
  return path;
}

inline video::make::EngineMaker piano() {
  return [](double rate) -> std::expected<oc::EngineBox, std::string> {
    auto params = sound::player_preset("default");
    if (!params) return std::unexpected(params.error());
    return sound::EngineSpec{}.build(*params, rate);
  };
}

inline video::make::EngineMaker sines() {
  return [](double) -> std::expected<oc::EngineBox, std::string> {
    ProbeSettings settings;
    settings.sines = true;
    settings.never_idle = false;
    return probe(std::make_shared<ProbeLog>(), settings);
  };
}

inline video::make::Job job_of(const fs::path& midi, const fs::path& folder, std::string title,
                               video::make::EngineMaker engine) {
  video::make::Job job;
  job.midi = midi;
  job.folder = folder;
  job.engine = std::move(engine);
  job.look.title = std::move(title);
  job.look.tag_text = "Made with Cantiva";
  job.look.landscape = true;
  job.look.card = false;
  job.hardware = false;
  return job;
}

inline ChildRun run(std::vector<std::string> argv) { return run_child(std::move(argv), environment_without({})); }

// A small file last written `seconds` ago; false when its time could not be
// set.
inline bool write_aged(const fs::path& path, double seconds) {
  std::ofstream(path) << "x";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[1].tv_sec -= static_cast<time_t>(seconds);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A python3-liblo server on a port of its own: prints the port, then one
// line per message, "<seconds> <path> <types> <sender port> <args|...>",
// until it has heard `last` kinds ("done,cancelled,failed") or `seconds`
// pass.
inline constexpr const char* kNewsListener = R"PY(
import sys, time, liblo
server = liblo.Server(proto=liblo.UDP)
print(server.port, flush=True)
start = time.monotonic()
ends = sys.argv[2].split(',')
over = [False]
def heard(path, args, types, src):
    print('%.3f %s %s %d %s' % (time.monotonic() - start, path, types, src.port, '|'.join(str(a) for a in args)), flush=True)
    if args and args[0] in ends: over[0] = True
server.add_method(None, None, heard)
until = start + float(sys.argv[1])
while time.monotonic() < until and not over[0]:
    server.recv(20)
tail = time.monotonic() + float(sys.argv[3])
while time.monotonic() < tail:
    server.recv(20)
)PY";

struct News {
  double at = 0;
  std::string path, types;
  int from = 0;
  std::vector<std::string> args;
};

inline std::vector<News> news_of(const std::string& text) {
  std::vector<News> out;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the port
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    News n;
    in >> n.at >> n.path >> n.types >> n.from;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::size_t at = 0;
    for (std::size_t bar; (bar = rest.find('|', at)) != std::string::npos; at = bar + 1)
      n.args.push_back(rest.substr(at, bar - at));
    n.args.push_back(rest.substr(at));
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace video_rig

}  // namespace orvane::test
