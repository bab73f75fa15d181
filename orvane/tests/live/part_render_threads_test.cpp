// Part renders for the composing program: the ask refused while one runs or
// when nothing is heard, the WAV file read back by soxi and by python3's
// numpy (2 channels of 32-bit float at the asked rate, the finished length),
// the band level through the live limiter (no limiting and no lag for a
// quiet part, the ceiling held for a loud one), and a path that cannot be
// written answered with an error that leaves the next ask free.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../osc/peers.hpp"
#include "band_rig.hpp"
#include "child_process.hpp"
#include "frame/midi.hpp"
#include "live/part_render.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = orvane_core;
using namespace std::chrono_literals;
using orvane::test::BandTest;
using orvane::test::PeerProgram;
using orvane::test::run_child;
using orvane::test::write_all;

// A phrase on channel 1 at the velocity given: a note every 0.3 s.
std::string phrase(std::uint8_t velocity, std::size_t count = 3) {
  std::vector<oc::midi::Event> events;
  const std::uint8_t notes[] = {60, 64, 67};
  for (std::size_t i = 0; i < count; ++i) {
    events.push_back({0.3 * static_cast<double>(i), 0, oc::EventKind::note_on(notes[i % 3], velocity)});
    events.push_back({0.3 * static_cast<double>(i) + 0.25, 0, oc::EventKind::note_off(notes[i % 3])});
  }
  return oc::midi::to_smf(events);
}

std::string run(const std::vector<std::string>& argv) {
  const auto r = run_child(argv, orvane::test::environment_without({}));
  return r.code == 0 ? r.out : "failed: " + r.out;
}

// soxi's channels, rate, bits, encoding and samples, one a line.
std::string soxi(const fs::path& wav) {
  std::string out;
  for (const char* flag : {"-c", "-r", "-b", "-e", "-s"}) out += run({"/usr/bin/soxi", flag, wav.string()});
  // soxi warns of the extensible header's short fmt chunk, and reads on.
  std::string kept;
  for (const auto& line : orvane::test::lines_of(out))
    if (line.find("WARN") == std::string::npos) kept += line + "\n";
  return kept;
}

// numpy on the data chunk: "frames peak", and with a second file the lag of
// the largest cross-correlation within 200 frames.
constexpr const char* kReadWav = R"PY(
import sys, numpy as np
def data(path):
    b = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(b):
        size = int.from_bytes(b[at+4:at+8], 'little')
        if b[at:at+4] == b'data':
            return np.frombuffer(b[at+8:at+8+size], dtype='<f4').reshape(-1, 2)
        at += 8 + size + (size & 1)
a = data(sys.argv[1])
out = '%d %.6f' % (len(a), np.abs(a).max())
if len(sys.argv) > 2:
    b = data(sys.argv[2])
    x, y = a[:, 0].astype(np.float64), b[:, 0].astype(np.float64)
    lags = list(range(-200, 201))
    def c(k):
        return float(np.dot(x[max(k,0):len(x)+min(k,0)], y[max(-k,0):len(y)+min(-k,0)]))
    out += ' %d' % lags[int(np.argmax([c(k) for k in lags]))]
print(out)
)PY";

std::string numpy(const std::vector<std::string>& files) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kReadWav};
  argv.insert(argv.end(), files.begin(), files.end());
  return run(argv);
}

class PartRenders : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    write_all(dir_ / "soft.mid", phrase(40));
    write_all(dir_ / "loud.mid", phrase(127));
    write_all(dir_ / "long.mid", phrase(80, 200));
  }
  orvane::live::PartRender job(const std::string& song, const fs::path& wav, std::optional<float> gain) {
    orvane::osc::RenderAsk ask;
    ask.midi = (dir_ / song).string();
    ask.wav = wav;
    ask.rate = 44100.0;
    ask.level = gain;
    return {ask, app().heard_layers(), 44100.0, std::nullopt, app().build_options};
  }
};

TEST_F(PartRenders, WavIsTwoFloatChannelsAtTheAskedRate) {
  app().toggle_layer(1);
  const fs::path wav = dir_ / "part.wav";
  const auto message = orvane::live::render_part(job("soft.mid", wav, std::nullopt));
  ASSERT_TRUE(message) << message.error();
  EXPECT_TRUE(std::regex_match(*message, std::regex(R"(\d+(\.\d)? s, 2 layers)"))) << *message;
  const std::string read = soxi(wav);
  const auto frames = std::stoul(numpy({wav.string()}));
  EXPECT_EQ(read, fmt::format("2\n44100\n32\nFloating Point PCM\n{}\n", frames)) << read;
  EXPECT_NEAR(static_cast<double>(frames) / 44100.0, std::stod(*message), 0.05);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

  const fs::path nowhere = dir_ / "missing" / "x.wav";
  const auto refused = orvane::live::render_part(job("soft.mid", nowhere, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(nowhere.string() + " could not be written: ")) << refused.error();
}

TEST_F(PartRenders, BandLevelKeepsLengthAndCeiling) {
  const fs::path plain = dir_ / "plain.wav", quiet = dir_ / "quiet.wav", loud = dir_ / "loud.wav";
  ASSERT_TRUE(orvane::live::render_part(job("soft.mid", plain, std::nullopt)));
  const auto down = orvane::live::render_part(job("soft.mid", quiet, -6.0f));
  ASSERT_TRUE(down) << down.error();
  const std::string plain_read = numpy({plain.string()});
  ASSERT_LT(std::stod(plain_read.substr(plain_read.find(' '))), 0.891) << plain_read;
  EXPECT_TRUE(down->ends_with(", 1 layer, band level -6.0 dB, limited 0.0 dB at most")) << *down;
  const std::string both = numpy({quiet.string(), plain.string()});
  EXPECT_EQ(both.substr(0, both.find(' ')), plain_read.substr(0, plain_read.find(' ')));
  EXPECT_TRUE(both.ends_with(" 0\n")) << both;

  app().routing[0].level_db = 12.0f;
  const auto up = orvane::live::render_part(job("loud.mid", loud, 12.0f));
  ASSERT_TRUE(up) << up.error();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*up, m, std::regex(R"(band level \+12\.0 dB, limited (\d+\.\d) dB at most$)"))) << *up;
  EXPECT_GT(std::stod(m[1]), 0.0);
  const std::string loud_read = numpy({loud.string()});
  EXPECT_LE(std::stod(loud_read.substr(loud_read.find(' '))), 0.891 * 0.5011872 + 1e-6) << loud_read;
}

// A MIDI path that is a FIFO or a file past the input bound gives an error
// at once: the job neither waits for a writer nor reads without end.
TEST_F(PartRenders, UnreadableSongsAreRefused) {
  const fs::path fifo = dir_ / "fifo.mid", huge = dir_ / "huge.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_all(huge, phrase(80));
  fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
  const struct {
    const char* song;
    const char* error;
  } rows[] = {
      {"fifo.mid", "the MIDI file could not be read: it is not a regular file"},
      {"huge.mid", "the MIDI file could not be read: it is larger than 64 MiB"},
      {"none.mid", "the MIDI file could not be read: No such file or directory"},
  };
  for (const auto& row : rows) {
    const auto refused = orvane::live::render_part(job(row.song, dir_ / "part.wav", std::nullopt));
    ASSERT_FALSE(refused) << row.song;
    EXPECT_EQ(refused.error(), row.error);
  }
  EXPECT_FALSE(fs::exists(dir_ / "part.wav"));
}

// The child of the case below: files may not grow past 64 KiB, so the WAV
// fails part-way through its samples.
TEST_F(PartRenders, DISABLED_WriteCutOff) {
  const fs::path target = std::getenv("ORVANE_TEST_TARGET");
  orvane::test::limit_file_size(64 * 1024);
  const auto refused = orvane::live::render_part(job("long.mid", target, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File too large (os error 27)");
}

TEST_F(PartRenders, AWriteCutOffKeepsTheAskersOldFile) {
  const fs::path target = dir_ / "part.wav";
  // The caches the child's render reads are made here, where files may grow.
  ASSERT_TRUE(orvane::live::render_part(job("soft.mid", target, std::nullopt)));
  write_all(target, "the asker's old take");
  const auto run =
      orvane::test::run_case("PartRenders.DISABLED_WriteCutOff", {"ORVANE_TEST_TARGET=" + target.string()});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(orvane::test::read_all(target), "the asker's old take");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

class PartAsks : public PartRenders {
 protected:
  void SetUp() override {
    PartRenders::SetUp();
    app().osc_port = orvane::test::free_port();
    app().listen_osc();
    ASSERT_TRUE(app().osc_in) << app().status;
  }
  std::unique_ptr<PeerProgram> send(const std::string& song, const fs::path& wav, int id) {
    return std::make_unique<PeerProgram>(orvane::test::python_peer(
        {"send", std::to_string(app().osc_in->port()), "60", "/ov/render", "s:" + (dir_ / song).string(),
         "s:" + wav.string(), "i:" + std::to_string(id), "f:44100"}));
  }
  // Ticks until the peer's first answer; its arguments joined by '|'.
  std::string answer(PeerProgram& peer) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (peer.text().find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      app().tick();
      peer.read_for(10ms);
    }
    std::string line = peer.line(0ms);
    peer.stop();
    for (int i = 0; i < 4 && !line.empty(); ++i) line = line.substr(line.find(' ') + 1);
    return line;
  }
};

TEST_F(PartAsks, BusyMutedAndUnwritable) {
  auto& a = app();
  const fs::path wav = dir_ / "first.wav";
  auto first = send("long.mid", wav, 1);
  ASSERT_TRUE(orvane::test::tick_until(
      a, [&] { return a.part_render_busy->load(); }, 20s));
  EXPECT_EQ(a.status, "Rendering long.mid for Melvarre.");
  auto second = send("soft.mid", dir_ / "second.wav", 2);
  EXPECT_EQ(answer(*second), "2|busy|" + (dir_ / "second.wav").string() + "|Cantiva is rendering another part.");
  const std::string done = answer(*first);
  EXPECT_TRUE(done.starts_with("1|done|" + wav.string() + "|")) << done;
  EXPECT_TRUE(done.ends_with(" s, 1 layer")) << done;
  EXPECT_FALSE(a.part_render_busy->load());

  const fs::path nowhere = dir_ / "missing" / "x.wav";
  const std::string refused = answer(*send("soft.mid", nowhere, 3));
  EXPECT_TRUE(refused.starts_with("3|error|" + nowhere.string() + "|")) << refused;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  a.solo_or_mute(0, false);
  EXPECT_EQ(answer(*send("soft.mid", wav, 4)),
            "4|error|" + wav.string() + "|Nothing is heard in Cantiva: every layer is muted.");
}

}  // namespace
