#include "console/render_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "base/files.hpp"
#include "base/numtext.hpp"
#include "console/auto_level.hpp"
#include "console/legacy_hook.hpp"
#include "console/render_output.hpp"
#include "console/render_report.hpp"
#include "console/sound_of.hpp"
#include "console/take_memory.hpp"
#include "console/vary_trim.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "player/limit_as_live.hpp"

namespace orvane::console {
namespace {

namespace fs = std::filesystem;
using orvane_core::loudness::fixed;
using Fail = std::unexpected<RenderFailure>;

Fail fail(int code, std::string message) { return Fail(RenderFailure{code, std::move(message)}); }

void say(std::FILE* err, const std::string& line) {
  std::fputs((line + "\n").c_str(), err);
  std::fflush(err);
}

// The file a path names, for telling whether two paths are one file.
struct FileId {
  bool exists = false;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  fs::path canonical;
};

FileId file_id(const fs::path& p) {
  FileId id;
  std::error_code ec;
  id.canonical = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) id.canonical = p.lexically_normal();
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool same_file(const FileId& a, const FileId& b) {
  // Devices, FIFOs and terminals (/dev/null twice) are no file to spoil.
  if ((a.exists && !a.regular) || (b.exists && !b.regular)) return false;
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.canonical == b.canonical;
}

// An output that is an input or another output would be spoiled by the
// render: refused before anything is read.
std::expected<void, RenderFailure> distinct_files(const RenderArgs& a) {
  struct Named {
    const char* what;
    fs::path path;
    bool output;
  };
  std::vector<Named> named{{"INPUT", a.input, false}};
  if (a.sound.preset_file) named.push_back({"--preset-file", *a.sound.preset_file, false});
  named.push_back({"--output", a.output, true});
  if (a.report) named.push_back({"--report", *a.report, true});
  if (a.load_report) named.push_back({"--load-report", *a.load_report, true});
  std::vector<FileId> ids;
  for (const auto& n : named) ids.push_back(file_id(n.path));
  for (std::size_t i = 0; i < named.size(); ++i)
    for (std::size_t j = i + 1; j < named.size(); ++j)
      if ((named[i].output || named[j].output) && same_file(ids[i], ids[j]))
        return fail(1, fmt::format("{} and {} name one file ({}); give each its own", named[i].what, named[j].what,
                                   named[j].path.string()));
  return {};
}

std::expected<void, RenderFailure> bounded_options(const RenderArgs& a) {
  const auto finite = [](const char* option, std::optional<double> v) -> std::expected<void, RenderFailure> {
    if (v && !std::isfinite(*v))
      return fail(1, fmt::format("{} must be a finite number, not {}", option, orvane_core::short_number(*v)));
    return {};
  };
  if (auto r = finite("--max-tail", a.max_tail); !r) return r;
  if (auto r = finite("--normalize", a.normalize); !r) return r;
  if (auto r = finite("--loudness", a.loudness); !r) return r;
  if (a.threads > kMostThreads) return fail(1, fmt::format("--threads {} is more than {}", a.threads, kMostThreads));
  // Louder than 0 LUFS, or peaks above full scale, only clip; the quiet
  // ends are as far down as a take can still be measured and heard.
  if (a.loudness && (*a.loudness > kLoudestLufs || *a.loudness < kQuietestLufs))
    return fail(1, fmt::format("--loudness {} is outside {} to {} LUFS", orvane_core::short_number(*a.loudness),
                               kQuietestLufs, kLoudestLufs));
  if (a.normalize && (*a.normalize > kHighestPeakDb || *a.normalize < kLowestPeakDb))
    return fail(1, fmt::format("--normalize {} is outside {} to {} dBFS", orvane_core::short_number(*a.normalize),
                               kLowestPeakDb, kHighestPeakDb));
  return {};
}

// Why nothing could be written at `path`, found before any work is done; the
// whole-file writer still meets whatever changes there meanwhile.
std::optional<std::string> unwritable(const fs::path& path) {
  fs::path final = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return orvane_core::os_error_text({EISDIR, std::generic_category()});
    // A device or FIFO is written in place, whatever its folder allows.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // A link is followed: the file it leads to is the one replaced.
    std::error_code ec;
    if (auto resolved = fs::canonical(path, ec); !ec) final = resolved;
  }
  fs::path folder = final.parent_path();
  if (folder.empty()) folder = ".";
  struct stat at {};
  if (::stat(folder.c_str(), &at) != 0) {
    if (errno == ENOENT) return fmt::format("the folder {} does not exist", folder.string());
    return fmt::format("the folder {}: {}", folder.string(),
                       orvane_core::os_error_text({errno, std::generic_category()}));
  }
  if (!S_ISDIR(at.st_mode)) return fmt::format("{} is not a folder", folder.string());
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return fmt::format("the folder {} cannot be written: {}", folder.string(),
                       orvane_core::os_error_text({errno, std::generic_category()}));
  return std::nullopt;
}

bool is_device(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The files the render will write, judged before a note is rendered: a name
// that says neither FLAC nor WAV, and folders that are missing or closed.
std::expected<void, RenderFailure> writable_targets(const RenderArgs& a) {
  if (!is_flac_name(a.output) && !is_wav_name(a.output) && !is_device(a.output))
    return fail(1, fmt::format("cannot write {}: name the file .flac or .wav, the two formats the render writes "
                               "(--format chooses their samples)",
                               a.output.string()));
  if (auto why = unwritable(a.output)) return fail(2, fmt::format("cannot write {}: {}", a.output.string(), *why));
  if (a.load_report)
    if (auto why = unwritable(*a.load_report))
      return fail(2, fmt::format("cannot write load report {}: {}", a.load_report->string(), *why));
  if (a.report)
    if (auto why = unwritable(*a.report))
      return fail(2, fmt::format("cannot write report {}: {}", a.report->string(), *why));
  return {};
}

char slot_letter(unsigned slot) { return static_cast<char>('A' + slot); }

bool sings(const orvane_core::Params& p) { return p.get("engine") >= 0.5; }

// The older renderer plays the piano model alone: a sung sound is refused,
// and of a band only its first layer, a piano, is heard, said in a warning.
std::expected<void, RenderFailure> legacy_plays(const RenderArgs& a, const sound::SoundArgs& sound,
                                                std::vector<std::string>& warnings) {
  if (!a.legacy) return {};
  auto layers = level::sound_layers(sound);
  if (!layers || layers->empty()) return {};  // the sound's own error comes at its step
  if (sings(layers->front().params))
    return fail(1, "--legacy plays the piano model only, and this sound is sung: render it without --legacy");
  if (layers->size() > 1) {
    std::string left_out;
    for (std::size_t i = 1; i < layers->size(); ++i)
      left_out += fmt::format("{}{} ({})", i > 1 ? ", " : "", slot_letter((*layers)[i].slot),
                              sings((*layers)[i].params) ? "a voice" : "a piano");
    warnings.push_back(fmt::format("--legacy plays the layer on slot {} alone; left out: {}",
                                   slot_letter(layers->front().slot), left_out));
  }
  return {};
}

// Words reach a voice from --lyrics or the preset, never from the song's
// lyric events; said when words go nowhere: --lyrics to a sound without a
// voice, and a song's words where no voice has words of its own to sing.
void lyrics_warnings(const RenderArgs& a, const sound::SoundArgs& sound, const orvane_core::midi::Performance& song,
                     std::vector<std::string>& warnings) {
  bool voice = false, worded = false;
  if (!a.legacy)
    if (auto layers = level::sound_layers(sound))
      for (const auto& layer : *layers)
        if (sings(layer.params)) {
          voice = true;
          worded = worded || (layer.params.lyrics && layer.params.get("voice_lyrics") >= 0.5);
        }
  if (sound.lyrics && !voice)
    warnings.emplace_back(a.legacy ? "--lyrics is not sung: --legacy plays the piano alone"
                                   : "--lyrics is not sung: this sound has no voice");
  if (song.lyrics > 0 && voice && !worded)
    warnings.push_back(
        fmt::format("the song's {} lyric events are not sung: a voice sings the words of --lyrics or "
                    "of its preset file's \"lyrics\"",
                    song.lyrics));
}

}  // namespace

std::expected<std::string, std::string> read_input(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(orvane_core::os_error_text({errno, std::generic_category()}));
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(orvane_core::os_error_text({e, std::generic_category()}));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMostInputBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("it is larger than {} MiB", kMostInputBytes >> 20));
    }
  }
  ::close(fd);
  return bytes;
}

namespace {

// The process-wide work-stealing pool, sized by the first render that asks.
void size_work_pool(std::uint64_t threads) {
  static std::once_flag once;
  std::call_once(once, [threads] {
    // Lives for the process, as the pool it sizes.
    static tbb::global_control* control = new tbb::global_control(
        tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(std::max<std::uint64_t>(threads, 1)));
    (void)control;
  });
}

// Variation: its seed is needed with a strength; a seed without one is
// ignored.
std::expected<void, RenderFailure> take_variation(const RenderArgs& a, sound::SoundArgs& sound) {
  if (a.vary > 0 && !a.vary_seed) return fail(1, "--vary needs --vary-seed (the same seed gives the same sound)");
  sound.variation.reset();
  if (a.vary > 0) sound.variation = sound::Variation{*a.vary_seed, a.vary};
  return {};
}

// Auto level measures the sound before the render; its line is printed with
// or without --verbose, and the trim rides as the gain offset into every
// later use of the options.
std::expected<void, RenderFailure> auto_level(const RenderArgs& a, sound::SoundArgs& sound, std::FILE* err) {
  if (!a.auto_level) return {};
  auto level = measure_auto_level(sound);
  if (!level) return fail(1, level.error());
  say(err, auto_level_line(*level));
  sound.gain_offset = level->trim_db;
  return {};
}

// The lookahead the offline driver offers an engine, which lengthens what it
// renders before the engine's latency is cut off.
constexpr double kMostLookahead = 0.1;

std::uint64_t frames_for(double seconds, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0) * rate));
}

std::string too_long_for_wav(std::uint64_t frames, const RenderArgs& a) {
  return fmt::format(
      "the render would be {} frames long, more than a WAV file's 32-bit sizes hold at this rate and "
      "format ({} frames); write FLAC instead",
      frames, most_frames(a.output, a.format));
}

}  // namespace

std::expected<void, RenderFailure> render_with(const RenderArgs& a, std::FILE* err) {
  if (auto r = distinct_files(a); !r) return r;
  if (auto r = bounded_options(a); !r) return r;
  if (auto r = writable_targets(a); !r) return r;
  sound::SoundArgs sound = a.sound;
  std::vector<std::string> warnings;
  if (auto r = take_variation(a, sound); !r) return r;
  if (auto r = legacy_plays(a, sound, warnings); !r) return r;
  if (auto r = auto_level(a, sound, err); !r) return r;

  if (a.rate != 44100 && a.rate != 48000 && a.rate != 96000)
    return fail(1, fmt::format("unsupported sample rate {} (use 44100, 48000 or 96000)", a.rate));
  const double rate = a.rate;

  auto bytes = read_input(a.input);
  if (!bytes) return fail(1, fmt::format("cannot read {}: {}", a.input.string(), bytes.error()));
  std::optional<std::uint8_t> only;
  if (a.channel) only = static_cast<std::uint8_t>(*a.channel - 1);
  auto song = orvane_core::midi::parse(*bytes, only);
  if (!song) return fail(1, song.error());
  bytes->clear();
  bytes->shrink_to_fit();

  const double last = song->events.empty() ? 0.0 : song->events.back().time;
  const double tail = std::max(a.max_tail, 0.0);
  // A forged file can put its last event days out; both bounds are known
  // before anything is rendered.
  if (!(last + tail <= kMostRenderSeconds))
    return fail(1, fmt::format("the render would last {} s (its last event at {} s and the tail), more than the 3 "
                               "hours a render may take",
                               orvane_core::short_number(last + tail), orvane_core::short_number(last)));
  if (const auto least = frames_for(last, a.rate); least > most_frames(a.output, a.format))
    return fail(1, too_long_for_wav(least, a));
  // The streaming take is held whole: one the machine can't hold is refused
  // here, not by an allocation hours in (the older renderer has its own).
  if (!a.legacy) {
    const std::uint64_t frames = frames_for(last + tail, a.rate) + 1 + frames_for(kMostLookahead, a.rate);
    if (auto refused = take_too_large(frames, usable_memory())) return fail(1, std::move(*refused));
  }

  auto params = sound_params(sound);
  if (!params) return fail(1, params.error());

  size_work_pool(a.threads);

  if (song->dropped > 0) warnings.push_back(fmt::format("{} notes outside A0-C8 were dropped", song->dropped));
  const std::uint64_t notes = song->note_count();
  if (notes == 0) warnings.emplace_back("no notes in input");
  lyrics_warnings(a, sound, *song, warnings);
  if (sound.verbose && song->ignored > 0)
    say(err, fmt::format("ignored {} MIDI events that no sound plays (program changes, aftertouch, controllers "
                         "other than 1, 2, 11, 64, 66, 67 and 121)",
                         song->ignored));

  const RenderSettings settings{tail, sound.seed, a.rate, sound.quality};
  const auto start = std::chrono::steady_clock::now();
  orvane_core::render::Rendered take;
  if (a.legacy) {
    auto rendered = render_legacy(*song, *params, settings);
    if (!rendered) return fail(1, rendered.error());
    take = std::move(*rendered);
  } else {
    auto engine = sound_engine(sound, *params, rate);
    if (!engine) return fail(1, engine.error());
    std::vector<orvane_core::mix::BlockCost> costs;
    auto channels =
        orvane_core::mix::render_offline_timed(**engine, song->events, rate, tail, a.load_report ? &costs : nullptr);
    engine->reset();
    if (a.load_report) {
      if (auto w = orvane_core::write_atomically(*a.load_report, load_report_text(costs, rate)); !w)
        return fail(2, fmt::format("cannot write load report {}: {}", a.load_report->string(),
                                   orvane_core::os_error_text(w.error())));
    }
    take =
        orvane_core::render::finish(channels.left, channels.right, 1.0, last, channels.left.size(), notes, 0, a.rate);
  }
  std::optional<VaryFacts> varied;
  if (sound.variation) {
    auto trim = vary_trim(sound, *song, take);
    if (!trim) return fail(1, trim.error());
    const double gain = std::pow(10.0, *trim / 20.0);
    for (auto* ch : {&take.left, &take.right})
      for (float& x : *ch) x = static_cast<float>(x * gain);
    take.peak_db = peak_dbfs(take.left, take.right);
    varied = VaryFacts{sound.variation->amount, sound.variation->seed, *trim};
    if (sound.verbose)
      say(err, fmt::format("varied {} (seed {}), held at the preset's loudness by {} dB", varied->strength,
                           varied->seed, fixed(*trim, 2, true)));
  }
  const double render_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const auto frames = take.left.size(); frames > most_frames(a.output, a.format))
    return fail(1, too_long_for_wav(frames, a));

  double peak = take.peak_db;
  std::optional<double> normalized_gain;
  if (a.band_level_db) {
    const float most = player::limit_as_live(take.left, take.right, *a.band_level_db, rate);
    peak = peak_dbfs(take.left, take.right);
    if (sound.verbose)
      say(err, fmt::format("band level {} dB, the live limiter took at most {} dB", fixed(*a.band_level_db, 1, true),
                           fixed(most, 1, false)));
  }
  if (a.normalize) {
    float most = 0.0f;
    for (const auto* ch : {&take.left, &take.right})
      for (float x : *ch)
        if (!std::isnan(x)) most = std::max(most, std::fabs(x));
    if (most > 0.0f) {
      const double gain = std::pow(10.0, *a.normalize / 20.0) / most;
      for (auto* ch : {&take.left, &take.right})
        for (float& x : *ch) x = static_cast<float>(x * gain);
      normalized_gain = 20.0 * std::log10(gain);
      peak = *a.normalize;
    }
  }
  if (a.loudness) {
    if (auto levelled = orvane_core::loudness::level_to_at_most(take.left, take.right, rate, *a.loudness, -1.0, 12.0)) {
      peak = levelled->peak;
      normalized_gain = levelled->gain;
      say(err, levelled->says());
    } else {
      warnings.emplace_back("silence: no loudness to bring anywhere");
    }
  }
  if (holds_integers(a.output, a.format) && peak > 0.0)
    warnings.push_back(fmt::format("output clips (peak {} dBFS); consider --normalize -1", fixed(peak, 1, true)));

  if (auto w = write_take(a.output, take, a.format); !w)
    return fail(2, fmt::format("cannot write {}: {}", a.output.string(), w.error()));
  for (const auto& w : warnings) say(err, "warning: " + w);

  const double duration = take.seconds;
  const double factor = duration / std::max(render_seconds, 1e-9);
  if (sound.verbose)
    say(err, fmt::format("{} notes, {} oscillators, {}s audio in {}s ({}x realtime), peak {} dBFS", take.notes,
                         take.other, fixed(duration, 1, false), fixed(render_seconds, 2, false),
                         fixed(factor, 1, false), fixed(peak, 1, false)));

  if (a.report) {
    Report r;
    r.input = a.input.string();
    r.output = a.output.string();
    r.preset = sound.preset;
    r.quality = std::string(sound::quality_name(sound.quality));
    r.sample_rate = a.rate;
    const auto registry = orvane_core::params::registry();
    for (std::size_t i = 0; i < registry.size(); ++i) r.params.emplace_back(registry[i].name, params->values[i]);
    r.notes = take.notes;
    r.oscillators = take.other;
    r.duration_seconds = duration;
    r.peak_dbfs = peak;
    r.render_seconds = render_seconds;
    r.realtime_factor = factor;
    r.normalized_gain_db = normalized_gain;
    r.vary = varied;
    r.warnings = warnings;
    if (auto w = orvane_core::write_atomically(*a.report, report_text(r)); !w)
      return fail(2,
                  fmt::format("cannot write report {}: {}", a.report->string(), orvane_core::os_error_text(w.error())));
  }
  return {};
}

}  // namespace orvane::console
