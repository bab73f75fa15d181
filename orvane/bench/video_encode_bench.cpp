// The whole video of a 3-minute piano song (bench/data/video_song.mid,
// written by tools/make_video_song), tall and wide, piece by piece.
// BM_VideoSound: the sound track on the "default" piano; prints its × real
// time. BM_VideoDrawConvert: a frame drawn and converted to NV12, scalar and
// AVX2: target at most 5 ms a tall frame on one core. BM_Nv12Convert: the
// conversion alone: the AVX2 form at most 1 ms a tall frame.
// BM_VideoEncode: every frame drawn, converted and encoded with the sound
// into the file: prints frames a second and × real time; target at least 3×
// real time tall (5,505 frames within about 60 s). BM_VideoEncodeCli: the
// same frames drawn and converted here, piped raw to the ffmpeg program with
// the same settings and the same sound: our encode should take at most 1.15×
// its time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "sound/engine_spec.hpp"
#include "video/encode.hpp"
#include "video/nv12.hpp"
#include "video/sound.hpp"

// Times the stages of one song's video separately and then together, so that each figure can be
// set against the whole. The painter built from the song and a fixed look drives the rest: its
// layout sizes the frame buffers, and its length sets both the length of the sound and the number
// of frames. The sound is rendered once, at the first request, and shared by the two encode
// benchmarks, which ask for it before their clocks start. The ffmpeg run has its own frame loop
// and a strict order: start the child, write every frame to its pipe, close the pipe, then wait
// for it to exit.
extern char** environ;

namespace {

namespace draw = orvane::video::draw;
namespace make = orvane::video::make;
namespace nv12 = orvane::video::nv12;
namespace oc = orvane_core;

// Reads the whole file as raw bytes; the empty second iterator marks the end of the stream. A file
// that does not open gives an empty vector, not an error.
std::vector<std::uint8_t> song_bytes() {
  std::ifstream in(ORVANE_BENCH_DATA "/video_song.mid", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only `landscape` varies between calls, so tall and wide runs draw the same song and texts. The
// song is moved into the painter, so each call reads the file again.
draw::Painter painter_of(bool wide) {
  auto song = orvane::video::song::Song::read(song_bytes());
  draw::Look look;
  look.title = "A Song for the Benchmark";
  look.second = "three minutes of piano";
  look.tag_text = "Made with Cantiva";
  look.landscape = wide;
  auto painter = draw::Painter::make(std::move(*song), std::move(look));
  return std::move(*painter);
}

// The engine is built inside the callback because its sample rate is known only when make::sound
// passes it in. A preset that fails to load comes back as the callback's error.
std::expected<make::Track, std::string> render_sound(double length) {
  make::JobProgress progress;
  return make::sound(
      song_bytes(),
      [](double rate) -> std::expected<oc::EngineBox, std::string> {
        auto params = orvane::sound::player_preset("default");
        if (!params) return std::unexpected(params.error());
        return orvane::sound::EngineSpec{}.build(*params, rate);
      },
      std::nullopt, length, progress);
}

// The sound, made once for the encodes.
const std::vector<std::int16_t>& the_sound() {
  // Initialised on the first call and kept for the process's life, so later calls cost nothing.
  // The length comes from the tall painter, and the wide encodes use the same samples. A failed
  // render leaves the vector empty.
  static const std::vector<std::int16_t> samples = [] {
    auto track = render_sound(painter_of(false).length());
    return track ? std::move(track->samples) : std::vector<std::int16_t>{};
  }();
  return samples;
}

void BM_VideoSound(benchmark::State& state) {
  // Taken before the clock starts, which keeps building the painter out of the figure. Reading the
  // song's bytes inside render_sound is still timed.
  const double length = painter_of(false).length();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto track = render_sound(length);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!track) {
      state.SkipWithError(track.error().c_str());
      return;
    }
    state.counters["x_real_time"] = length / seconds;
    state.SetLabel(track->level_line);
  }
}
BENCHMARK(BM_VideoSound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const nv12::Kernels& kernels_of(std::int64_t form) { return form == 1 ? nv12::kNv12Avx2 : nv12::kNv12Scalar; }
const char* label_of(std::int64_t wide, std::int64_t form) {
  static const char* labels[] = {"tall scalar", "tall avx2", "wide scalar", "wide avx2"};
  // Both arguments must be 0 or 1, as the registrations below pass them: wide 1 with form 0 gives
  // index 2, "wide scalar".
  return labels[wide * 2 + form];
}

void BM_VideoDrawConvert(benchmark::State& state) {
  const auto painter = painter_of(state.range(0) == 1);
  const auto& kernels = kernels_of(state.range(1));
  const auto& layout = painter.layout();
  auto frame = draw::Picture::filled(layout.frame_width, layout.frame_height, 0);
  // NV12 takes one brightness byte a pixel plus a colour pair for each 2 × 2 block, so 1.5 bytes a
  // pixel: a 1080 × 1920 frame would need 3,110,400 bytes.
  std::vector<std::uint8_t> out(layout.frame_width * layout.frame_height * 3 / 2);
  std::uint64_t i = 0;
  for (auto _ : state) {
    // Steps through the song at 30 frames a second and wraps after 5,400 frames, so the times run
    // from 0 to just under 180 s. The average then covers quiet and busy passages, not one
    // repeated picture.
    painter.scene(static_cast<double>(i++ % 5400) / 30.0, frame);
    nv12::convert_with(kernels, frame.pixels, layout.frame_width, layout.frame_height, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(label_of(state.range(0), state.range(1)));
}
BENCHMARK(BM_VideoDrawConvert)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_Nv12Convert(benchmark::State& state) {
  const auto painter = painter_of(state.range(0) == 1);
  const auto& kernels = kernels_of(state.range(1));
  const auto& layout = painter.layout();
  auto frame = draw::Picture::filled(layout.frame_width, layout.frame_height, 0);
  // Drawn once, outside the loop, so the conversion works on real picture content while the
  // drawing stays untimed.
  painter.scene(60.0, frame);
  std::vector<std::uint8_t> out(layout.frame_width * layout.frame_height * 3 / 2);
  for (auto _ : state) {
    nv12::convert_with(kernels, frame.pixels, layout.frame_width, layout.frame_height, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(label_of(state.range(0), state.range(1)));
}
BENCHMARK(BM_Nv12Convert)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_VideoEncode(benchmark::State& state) {
  const auto painter = painter_of(state.range(0) == 1);
  const auto& sound = the_sound();
  const auto path = orvane::bench::scratch_folder("video_encode") / "ours.mp4";
  const auto frames = make::frame_count(painter.length(), painter.look().card);
  for (auto _ : state) {
    make::JobProgress progress;
    const auto started = std::chrono::steady_clock::now();
    const auto done = make::encode(painter, sound, path, false, progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Two ways to fail: an error with its own text, or a result other than Done, which has no text
    // and is reported as "no encoder".
    if (!done || *done != make::Encoded::Done) {
      state.SkipWithError(done ? "no encoder" : done.error().c_str());
      return;
    }
    state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
    // Frames over 30 give the video's seconds: 5,505 frames are 183.5 s, so an encode of 60 s runs
    // at about 3.06 × real time.
    state.counters["x_real_time"] = static_cast<double>(frames) / 30.0 / seconds;
  }
  state.SetLabel(state.range(0) == 1 ? "wide" : "tall");
}
BENCHMARK(BM_VideoEncode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The 16-bit stereo sound as a plain WAV file, for the ffmpeg program.
void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& sound) {
  std::ofstream out(path, std::ios::binary);
  // Writes the lowest byte first, as WAV requires: 48000 is 0xBB80, so its four bytes go out as 80
  // BB 00 00.
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // Two bytes a value, with left and right counted separately in `sound`: 180 s at 48 kHz are
  // 17,280,000 values, or 34,560,000 bytes.
  const auto data = static_cast<std::uint32_t>(sound.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 36 of them plus the
  // samples are counted.
  put(36 + data, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);  // PCM
  put(2, 2);
  put(48000, 4);
  // Bytes a second, then below it bytes per stereo frame: 2 channels × 2 bytes = 4, and 48000 × 4
  // = 192,000. These must agree with the channel count, rate and bit depth around them.
  put(48000 * 4, 4);
  put(4, 2);
  put(16, 2);
  out.write("data", 4);
  put(data, 4);
  for (const auto v : sound) put(static_cast<std::uint16_t>(v), 2);
}

// The ffmpeg program reading raw NV12 frames on its standard input.
struct Cli {
  // A pid of -1 means that nothing was started. Otherwise the caller owns both members: it closes
  // `input` to end the stream and then waits for `pid`.
  pid_t pid = -1;
  int input = -1;
};
Cli start_cli(const draw::FrameLayout& layout, const std::filesystem::path& wav, const std::filesystem::path& out) {
  int fds[2];
  // Close-on-exec keeps the write end out of the child. If ffmpeg inherited it, its input would
  // never end and the wait for its exit would hang.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const std::string size = std::to_string(layout.frame_width) + "x" + std::to_string(layout.frame_height);
  // Raw frames have no header, so format, size and rate must stand before the "-i" they describe.
  // "-y" lets a repeated run overwrite the old file without a question. The two 60s with
  // scenecut=0 fix a key frame every 60 frames, which is 2 s.
  std::vector<std::string> argv{"/usr/bin/ffmpeg",
                                "-v",
                                "error",
                                "-y",
                                "-f",
                                "rawvideo",
                                "-pix_fmt",
                                "nv12",
                                "-s",
                                size,
                                "-r",
                                "30",
                                "-i",
                                "-",
                                "-i",
                                wav.string(),
                                "-c:v",
                                "libx264",
                                "-preset",
                                "veryfast",
                                "-profile:v",
                                "high",
                                "-g",
                                "60",
                                "-keyint_min",
                                "60",
                                "-bf",
                                "0",
                                "-x264-params",
                                "scenecut=0",
                                "-b:v",
                                "8M",
                                "-color_primaries",
                                "bt709",
                                "-color_trc",
                                "bt709",
                                "-colorspace",
                                "bt709",
                                "-color_range",
                                "tv",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "192k",
                                "-use_editlist",
                                "0",
                                out.string()};
  std::vector<char*> args;
  // These pointers refer into `argv`, which must therefore stay unchanged until the spawn. The
  // list ends with a null pointer, as exec expects.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 0 does not carry the close-on-exec flag, so it survives into ffmpeg as
  // standard input while the original pair is closed there.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  Cli cli;
  // posix_spawn returns an error number and may leave the pid undefined on failure, so it is set
  // back to -1 for the caller's check. It does not search PATH, hence the full program path.
  if (posix_spawn(&cli.pid, args[0], &actions, nullptr, args.data(), environ) != 0) cli.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  cli.input = fds[1];
  return cli;
}

void BM_VideoEncodeCli(benchmark::State& state) {
  const auto painter = painter_of(state.range(0) == 1);
  const auto& sound = the_sound();
  const auto dir = orvane::bench::scratch_folder("video_encode");
  const auto wav = dir / "sound.wav";
  write_wav(wav, sound);
  const auto& layout = painter.layout();
  const auto frames = make::frame_count(painter.length(), painter.look().card);
  auto frame = draw::Picture::filled(layout.frame_width, layout.frame_height, 0);
  std::vector<std::uint8_t> out(layout.frame_width * layout.frame_height * 3 / 2);
  for (auto _ : state) {
    // The clock covers ffmpeg's start, all the frames and its exit; the WAV file and the painter
    // were made before.
    const auto started = std::chrono::steady_clock::now();
    const Cli cli = start_cli(layout, wav, dir / "cli.mp4");
    if (cli.pid < 0) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    const double length = painter.length();
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / 30.0;
      if (t < length + 0.6) {
        painter.scene(t, frame);
      } else {
        // The scene runs to 0.6 s past the song, then fades into the end card over another 0.6 s.
        // With a length of 180 s, k is 0 at 180.6, 0.5 at 180.9 and stays 1 from 181.2.
        const double k = std::min((t - length - 0.6) / 0.6, 1.0);
        // The blend changes `frame` itself, so the held last scene is drawn anew for each step of
        // the fade; otherwise every step would build on the one before.
        if (k < 1.0) painter.scene(length + 0.6, frame);
        make::blend(frame, painter.end_card(), k);
      }
      nv12::convert(frame.pixels, layout.frame_width, layout.frame_height, out);
      for (std::size_t at = 0; at < out.size();) {
        // A pipe may take only part of a frame, so `at` moves on by what was accepted. The write
        // blocks while the pipe is full, which ties the drawing to ffmpeg's pace.
        const ssize_t n = ::write(cli.input, out.data() + at, out.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
    ::close(cli.input);
    // The pipe has to be closed before the wait: its end tells ffmpeg that no frames are left, and
    // without it both processes would wait for each other.
    int status = 0;
    ::waitpid(cli.pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The exit code means something only after a normal exit, so WIFEXITED is asked first; an
    // ffmpeg ended by a signal also counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
    state.counters["x_real_time"] = static_cast<double>(frames) / 30.0 / seconds;
  }
  state.SetLabel(state.range(0) == 1 ? "wide" : "tall");
}
// Real time matters here because the encoding runs in another process, whose work this process's
// CPU time would leave out.
BENCHMARK(BM_VideoEncodeCli)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
