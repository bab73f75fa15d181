// The render command fed what a hostile file or a careless user would give
// it, through the real program: each input ends with its exit code and one
// error line (or renders), and the process's peak memory stays small. Notes
// that "all notes off" ends in a render end as their note off would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "console/run_render.hpp"
#include "console/take_memory.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::test::Ran;
using orvane::test::slurp_file;
using orvane_core::EventKind;
using orvane_core::midi::Event;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// No input may make a render hold more than this.
constexpr std::uint64_t kMostPeakBytes = 1536 * kMiB;

struct Measured {
  int code = -1;
  std::string err;
  std::uint64_t peak_bytes = 0;  // the child's own peak resident memory
};

// The console program with `args` in `dir`, under an address-space limit
// when one is given; its peak memory from wait4's rusage of that child alone.
Measured run_measured(const std::vector<std::string>& args, const fs::path& dir,
                      std::optional<rlim_t> address_space = std::nullopt) {
  std::vector<std::string> all{CANTIVA_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err_path = (dir / "stderr.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    if (err < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (address_space) {
      const rlimit r{*address_space, *address_space};
      if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Measured m;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  }
  m.err = slurp_file(err_path);
  return m;
}

// A Standard MIDI File of one track of raw event bytes, 960 ticks a quarter.
std::string smf_of(const std::string& track) {
  std::string out = "MThd";
  out += std::string("\0\0\0\6\0\0\0\1\x03\xC0", 10);
  out += "MTrk";
  std::string body = track + std::string("\0\xFF\x2F\0", 4);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((body.size() >> shift) & 0xFF);
  return out + body;
}

class RenderHostile : public orvane::test::TempFolderTest {
 protected:
  RenderHostile() : TempFolderTest("cantiva_hostile_") {}

  void put(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  void song(const std::string& name, const std::vector<Event>& events) { put(name, orvane_core::midi::to_smf(events)); }
};

}  // namespace

TEST_F(RenderHostile, EachInputEndsWithItsCodeAndOneLineInLittleMemory) {
  song("tune.mid", {{0.0, 0, EventKind::note_on(60, 90)}, {0.5, 0, EventKind::note_off(60)}});
  // Events of a forged tempo put the last one days out.
  song("far.mid", {{0.0, 0, EventKind::note_on(60, 90)}, {259200.0, 0, EventKind::note_off(60)}});
  // 400 KB of "all notes off" in running status.
  std::string floods = std::string("\0\xB0\x7B\0", 4);
  while (floods.size() < 400 * 1024) floods += std::string("\0\x7B\0", 3);
  put("floods.mid", smf_of(floods));
  // Dense notes: 50,000 note-ons at one tick, running-status notes a tick
  // apart (40 KB of them, a tenth of the 400 KB the engine's own flood test
  // plays, to keep the render short), 65,535 one-note tracks; at Draft, as
  // the bounds on what the engines hold are the same at every quality.
  std::string tick;
  orvane_core::SplitMix64 r(3);
  const auto key = [&] { return static_cast<char>(21 + static_cast<int>(r.uniform() * 88)); };
  for (int i = 0; i < 50000; ++i) tick += std::string("\0\x90", 2) + key() + '\x64';
  put("tick.mid", smf_of(tick));
  std::string running = std::string("\0\x90\x3C\x64", 4);
  while (running.size() < 40 * 1024) {
    const char k = key();
    running += std::string("\0", 1) + k + '\x64' + '\x01' + k + std::string("\0", 1);
  }
  put("running.mid", smf_of(running));
  {
    std::string tracks = "MThd";
    tracks += std::string("\0\0\0\6\0\1\xFF\xFF\x03\xC0", 10);
    const std::string track = std::string("MTrk\0\0\0\x0C\0\x90\x3C\x64\x60\x80\x3C\0\0\xFF\x2F\0", 20);
    for (int i = 0; i < 65535; ++i) tracks += track;
    put("tracks.mid", tracks);
  }
  // A thousand empty layers (once an engine and a thread each), five, an
  // empty file and files of the wrong JSON type.
  std::string many = R"({"layers": [{})";
  for (int i = 1; i < 1000; ++i) many += ",{}";
  put("many.json", many + "]}");
  put("five.json", R"({"layers": [{}, {}, {}, {}, {}]})");
  put("empty.json", "");
  put("array.json", "[]");
  put("layers.json", R"({"layers": {"slot": "A"}})");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string line;  // the whole error stream, or its start when `starts`
    bool starts;
    std::optional<rlim_t> cap;
  };
  const std::vector<Case> cases = {
      {"the last event days out",
       {"render", "far.mid", "-o", "far.flac"},
       1,
       "error: the render would last 259215 s",
       true,
       {}},
      {"a flood of all notes off",
       {"render", "floods.mid", "-o", "floods.wav"},
       0,
       "warning: no notes in input\n",
       false,
       {}},
      {"50,000 note-ons at one tick",
       {"render", "tick.mid", "-o", "tick.flac", "--quality", "draft"},
       0,
       "warning: output clips (peak +",
       true,
       {}},
      {"running-status notes a tick apart",
       {"render", "running.mid", "-o", "running.flac", "--quality", "draft"},
       0,
       "",
       false,
       {}},
      {"65,535 one-note tracks",
       {"render", "tracks.mid", "-o", "tracks.flac", "--quality", "draft"},
       0,
       "warning: output clips (peak +",
       true,
       {}},
      {"a thousand layers",
       {"render", "tune.mid", "-o", "many.wav", "--preset-file", "many.json"},
       1,
       "error: preset file many.json: 1000 layers, more than the 4 slots (A to D) hold\n",
       false,
       {}},
      {"five layers",
       {"render", "tune.mid", "-o", "five.wav", "--preset-file", "five.json"},
       1,
       "error: preset file five.json: 5 layers, more than the 4 slots (A to D) hold\n",
       false,
       {}},
      {"an empty preset file after a built-in",
       {"render", "tune.mid", "-o", "empty.wav", "--preset", "Smooth Tenor", "--preset-file", "empty.json"},
       1,
       "error: invalid preset file empty.json: it is empty (a JSON object was expected)\n",
       false,
       {}},
      {"a preset file that is an array",
       {"render", "tune.mid", "-o", "array.wav", "--preset-file", "array.json"},
       1,
       "error: preset file array.json: a JSON object was expected, not an array\n",
       false,
       {}},
      {"layers that are no array",
       {"render", "tune.mid", "-o", "layers.wav", "--preset-file", "layers.json"},
       1,
       "error: preset file layers.json: \"layers\" must be an array, not an object\n",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<rlim_t> cap = c.cap;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for itself: no
    // such limit can be set. The refusal is then only shown where the
    // machine itself is too small for the take, at the highest rate.
    if (cap) {
      const std::uint64_t frames = 10700ull * 96000 + 1;
      if (orvane::console::take_bytes(frames) <= orvane::console::usable_memory()) {
        std::printf("skipped under AddressSanitizer (the machine would hold the take): %s\n", c.what);
        continue;
      }
      cap.reset();
      auto args = c.args;
      args.insert(args.end(), {"--rate", "96000"});
      const Measured m = run_measured(args, dir_);
      EXPECT_EQ(m.code, c.code) << m.err;
      EXPECT_TRUE(m.err.starts_with("error: the render would hold about ")) << m.err;
      continue;
    }
#endif
    const Measured m = run_measured(c.args, dir_, cap);
    EXPECT_EQ(m.code, c.code) << m.err;
    if (c.starts) {
      EXPECT_TRUE(m.err.starts_with(c.line)) << m.err;
      EXPECT_EQ(m.err.find('\n'), m.err.size() - 1) << m.err;  // one line
    } else {
      EXPECT_EQ(m.err, c.line);
    }
    EXPECT_LT(m.peak_bytes, kMostPeakBytes) << m.peak_bytes / kMiB << " MiB";
    std::printf("%-45s exit %d, peak %4llu MiB\n", c.what, m.code,
                static_cast<unsigned long long>(m.peak_bytes / kMiB));
  }
  // Nothing but the floods' files was written.
  for (const char* name : {"far.flac", "many.wav", "five.wav", "empty.wav", "array.wav", "layers.wav"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : {"floods.wav", "tick.flac", "running.flac", "tracks.flac"})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

TEST_F(RenderHostile, AllNotesOffEndsASungNoteAsItsNoteOffDoes) {
  // A tenor's note ended by controller 123 on its channel, by 120, and by
  // its note off with the pedals lifted: the same file, to the byte. A note
  // of another channel is left sounding by them.
  const std::vector<Event> start{{0.0, 2, EventKind::note_on(55, 100)}};
  const auto with = [&](std::vector<Event> end) {
    auto all = start;
    all.insert(all.end(), end.begin(), end.end());
    return all;
  };
  song("cc123.mid", with({{1.0, 2, EventKind::controller(123, 0)}}));
  song("cc120.mid", with({{1.0, 2, EventKind::controller(120, 0)}}));
  song("off.mid", with({{1.0, 2, EventKind::note_off(55)},
                        {1.0, 2, EventKind::sustain(0)},
                        {1.0, 2, EventKind::sostenuto(0)},
                        {1.0, 2, EventKind::soft(0)}}));
  song("other.mid", with({{1.0, 3, EventKind::controller(123, 0)}}));
  for (const char* name : {"cc123", "cc120", "off", "other"}) {
    const Ran r = orvane::test::cantiva({"render", std::string(name) + ".mid", "-o", std::string(name) + ".wav",
                                         "--format", "f32", "--preset", "Smooth Tenor", "--max-tail", "6"},
                                        dir_);
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
  }
  const std::string off = slurp_file(dir_ / "off.wav");
  EXPECT_EQ(slurp_file(dir_ / "cc123.wav"), off);
  EXPECT_EQ(slurp_file(dir_ / "cc120.wav"), off);
  // The note that nothing ends sings on through the tail.
  EXPECT_GT(fs::file_size(dir_ / "other.wav"), fs::file_size(dir_ / "off.wav") + 48000 * 8);
}
