// The video job around the sound and the encode.
// BM_VideoJob: the 3-minute tall video of bench/data/video_song.mid on the
// "default" piano through make::make, beside make::sound and make::encode
// alone on the same song: the job's own steps (reading the song, the
// painter, the sweep, the free space, the index rewrite, the rename) should
// add at most 2 %. Prints both times and the difference in percent
// (job_over_pct), and the own steps timed alone on the made video
// (own_steps_pct). BM_IndexFirst: the index moved in front of a 190 MB file
// (a 3-minute tall video at 8 Mb/s) on tmpfs, read once and written once:
// target at least 400 MB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "sound/engine_spec.hpp"
#include "video/encode.hpp"
#include "video/job.hpp"
#include "video/mp4.hpp"
#include "video/sound.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace make = orvane::video::make;
namespace oc = orvane_core;
namespace fs = std::filesystem;

constexpr const char* kSong = ORVANE_BENCH_DATA "/video_song.mid";

std::vector<std::uint8_t> song_bytes() {
  std::ifstream in(kSong, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

draw::Look look() {
  draw::Look look;
  look.title = "A Song for the Benchmark";
  look.second = "three minutes of piano";
  look.tag_text = "Made with Cantiva";
  return look;
}

make::EngineMaker piano() {
  return [](double rate) -> std::expected<oc::EngineBox, std::string> {
    auto params = orvane::sound::player_preset("default");
    if (!params) return std::unexpected(params.error());
    return orvane::sound::EngineSpec{}.build(*params, rate);
  };
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_VideoJob(benchmark::State& state) {
  const fs::path folder = orvane::bench::empty_scratch_folder("video_job");
  for (auto _ : state) {
    // The job, whole.
    make::Job job;
    job.midi = kSong;
    job.folder = folder;
    job.engine = piano();
    job.look = look();
    job.hardware = false;
    make::JobProgress job_progress;
    auto started = std::chrono::steady_clock::now();
    const auto made = make::make(std::move(job), job_progress);
    const double job_seconds = seconds_since(started);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }

    // The sound and the encode alone, the painter made beforehand.
    auto song = orvane::video::song::Song::read(song_bytes());
    auto painter = draw::Painter::make(std::move(*song), look());
    const fs::path alone = folder / "alone.mp4";
    make::JobProgress progress;
    started = std::chrono::steady_clock::now();
    const auto track = make::sound(song_bytes(), piano(), std::nullopt, painter->length(), progress);
    const auto encoded = make::encode(*painter, track->samples, alone, false, progress);
    const double parts_seconds = seconds_since(started);
    if (!encoded || *encoded != make::Encoded::Done) {
      state.SkipWithError("the encode alone failed");
      return;
    }

    // The own steps after the encode, alone: sweep, free space, the index
    // rewrite and the rename.
    started = std::chrono::steady_clock::now();
    make::sweep(folder);
    benchmark::DoNotOptimize(make::free_space(folder));
    const fs::path moved = folder / "moved.mp4.part2";
    if (!orvane::video::mp4::index_first(alone, moved)) {
      state.SkipWithError("the index rewrite failed");
      return;
    }
    fs::rename(moved, folder / "moved.mp4");
    const double own_seconds = seconds_since(started);

    state.counters["job_s"] = job_seconds;
    state.counters["parts_s"] = parts_seconds;
    state.counters["job_over_pct"] = (job_seconds - parts_seconds) / parts_seconds * 100.0;
    state.counters["own_steps_pct"] = own_seconds / parts_seconds * 100.0;
    state.counters["MB"] = static_cast<double>(fs::file_size(made->path)) / 1e6;
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}
BENCHMARK(BM_VideoJob)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// An MP4 of the shape the encoder writes: "ftyp", the media, then the index
// with a chunk offset table.
void write_mp4(const fs::path& path, std::uint64_t media) {
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
  };
  std::string head;
  be32(head, 24);
  head += "ftypisom";
  be32(head, 512);
  head += "isomiso2";
  be32(head, static_cast<std::uint32_t>(media + 8));
  head += "mdat";
  constexpr std::uint32_t kChunks = 5400;
  std::string stco;
  be32(stco, 16 + 4 * kChunks);
  stco += "stco";
  be32(stco, 0);
  be32(stco, kChunks);
  for (std::uint32_t i = 0; i < kChunks; ++i) be32(stco, 32 + static_cast<std::uint32_t>(media / kChunks * i));
  std::string box = stco;
  for (const char* kind : {"stbl", "minf", "mdia", "trak", "moov"}) {
    std::string outer;
    be32(outer, static_cast<std::uint32_t>(box.size() + 8));
    outer += kind;
    box = outer + box;
  }
  std::ofstream out(path, std::ios::binary);
  out << head;
  std::vector<char> piece(1 << 20);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 2654435761u >> 24);
  for (std::uint64_t left = media; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece.size()));
    out.write(piece.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
  out << box;
}

void BM_IndexFirst(benchmark::State& state) {
  const fs::path folder = fs::path("/dev/shm") / ("cantiva_bench_index_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path source = folder / "video.mp4.part";
  const fs::path destination = folder / "video.mp4.part2";
  write_mp4(source, 190'000'000);
  const auto size = fs::file_size(source);
  for (auto _ : state) {
    if (auto moved = orvane::video::mp4::index_first(source, destination); !moved) {
      state.SkipWithError(moved.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  fs::remove_all(folder);
}
BENCHMARK(BM_IndexFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
