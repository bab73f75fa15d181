// Ardour 7.3 plays the instrument: its Lua session tool makes a session on
// the dummy backend whose MIDI track plays Cantiva, fed by a Lua note table
// placed before it, exports it, saves it, and in a new process reopens it
// and exports again. The export is the recording.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "files/wav.hpp"
#include "frame/midi.hpp"
#include "host/ardour.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::vst::test::Ardour;
using orvane_core::EventKind;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SKIP_SANITIZED() GTEST_SKIP() << "a sanitized module cannot load into Ardour's unsanitized programs"
#else
#define ORVANE_SKIP_SANITIZED() (void)0
#endif

constexpr double kRate = 48000.0;
constexpr std::size_t kFrames = 192000;

// The note table of ardour_note_table.lua: frame, status, data1, data2.
struct Row {
  std::size_t frame;
  std::uint8_t status, data1, data2;
};
const Row kTable[] = {{4800, 0x90, 48, 100},   {24000, 0x80, 48, 0}, {48000, 0x90, 55, 90}, {52800, 0xB0, 64, 127},
                      {67200, 0x80, 55, 0},    {72000, 0xB0, 64, 0}, {91200, 0x90, 60, 80}, {110400, 0x80, 60, 0},
                      {134400, 0x90, 64, 110}, {153600, 0x80, 64, 0}};

// The left channel of a WAV file.
std::vector<float> left_of(const std::string& bytes) {
  auto reader = orvane::files::wav::Reader::open(bytes);
  EXPECT_TRUE(reader);
  if (!reader) return {};
  const std::vector<float> all = reader->samples();
  std::vector<float> left;
  for (std::size_t i = 0; i < all.size(); i += reader->header().channels) left.push_back(all[i]);
  return left;
}

// Where a note starts: the first frame from a little before its time whose
// level reaches a tenth of the note's first 300 ms.
std::size_t onset(const std::vector<float>& x, std::size_t at) {
  const std::size_t from = at - 1000, to = std::min(x.size(), at + 14400);
  float peak = 0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
  for (std::size_t i = from; i < to; ++i)
    if (std::fabs(x[i]) >= 0.1f * peak) return i;
  return to;
}

// The strongest partial below 600 Hz over 250 ms from 100 ms after the
// onset (Hann window): a 1 Hz scan, then 0.01 Hz about its best.
double partial(const std::vector<float>& x, std::size_t start) {
  const std::size_t n = 12000, from = start + 4800;
  const auto power = [&](double f) {
    double re = 0, im = 0;
    const double w = 2 * std::numbers::pi * f / kRate;
    for (std::size_t i = 0; i < n && from + i < x.size(); ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1));
      re += hann * x[from + i] * std::cos(w * static_cast<double>(i));
      im -= hann * x[from + i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
  };
  double best = 40, most = -1;
  for (double f = 40; f < 600; f += 1)
    if (const double p = power(f); p > most) most = p, best = f;
  const double coarse = best;
  for (double f = coarse - 1; f <= coarse + 1; f += 0.01)
    if (const double p = power(f); p > most) most = p, best = f;
  return best;
}

TEST(VstArdour, PlaysSavesAndReopensTheSound) {
  ORVANE_SKIP_SANITIZED();
  ASSERT_TRUE(fs::exists("/usr/bin/ardour7-lua")) << "Ardour is missing: scripts/install-deps installs ardour";
  Ardour ardour("ardour_play");
  ardour.add_script(fs::path(ORVANE_TEST_DATA) / "ardour_note_table.lua");
  ASSERT_EQ(ardour.scan(), 0) << ardour.read("scan.log");
  const fs::path out = ardour.home() / "out";
  fs::create_directories(out);
  const auto run = [&](const std::string& mode, const std::string& name) {
    return ardour.lua("ardour_export.lua",
                      {"ORVANE_SESSION=" + (ardour.home() / "session").string(), "ORVANE_MODE=" + mode,
                       "ORVANE_FRAMES=" + std::to_string(kFrames), "ORVANE_OUT=" + out.string(), "ORVANE_NAME=" + name},
                      mode + ".log", mode == "make" ? ardour.home() / "session" : fs::path());
  };
  const int made = run("make", "first");
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << made << "\n" << ardour.read("make.log");
  const std::vector<float> first = left_of(ardour.read(out / "first.wav"));
  ASSERT_EQ(first.size(), kFrames);

  // The same table through our own host.
  std::vector<orvane_core::midi::Event> song;
  for (const Row& r : kTable) {
    const double t = static_cast<double>(r.frame) / kRate;
    const EventKind kind = r.status == 0x90   ? EventKind::note_on(r.data1, r.data2)
                           : r.status == 0x80 ? EventKind::note_off(r.data1)
                                              : EventKind::sustain(r.data2);
    song.push_back({t, 0, kind});
  }
  std::ofstream(ardour.home() / "table.mid", std::ios::binary) << orvane_core::midi::to_smf(song);
  const int ours = std::system((std::string("ORVANE_HOME='") + (ardour.home() / "plugin").string() + "' " +
                                ORVANE_VST_HOST + " render '" + (ardour.home() / "table.mid").string() + "' -o '" +
                                (ardour.home() / "ours.wav").string() + "'")
                                   .c_str());
  ASSERT_EQ(ours, 0);
  const std::vector<float> reference = left_of(ardour.read("ours.wav"));

  // Onsets as far apart as in the table (within 1 ms), and each note's
  // strongest low partial where ours has it (within 0.5 Hz).
  std::vector<long> lags;
  for (const Row& r : kTable) {
    if (r.status != 0x90) continue;
    const std::size_t a = onset(first, r.frame), b = onset(reference, r.frame);
    lags.push_back(static_cast<long>(a) - static_cast<long>(b));
    const double fa = partial(first, a), fb = partial(reference, b);
    EXPECT_NEAR(fa, fb, 0.5) << "key " << int(r.data1);
  }
  const auto [least, most] = std::minmax_element(lags.begin(), lags.end());
  EXPECT_LE(*most - *least, 48) << "onsets differ from the table's spacing by " << *most - *least << " frames";

  // The session keeps our state text in the processor's chunk: a container
  // ("VST3", a version, the class ID, where its list of parts begins) whose
  // component part, from byte 48 to that list, is our JSON text whole.
  const std::string check =
      "python3 -c \"import base64,json,re,sys\n"
      "x=open(sys.argv[1]).read()\n"
      "c=base64.b64decode(re.search(r'<chunk>([^<]*)</chunk>',x).group(1))\n"
      "assert c[:4]==b'VST3' and c[8:40]==b'4599A0D99D684FD68D512813DE558CC3'\n"
      "j=json.loads(c[48:int.from_bytes(c[40:48],'little')].decode('utf-8'))\n"
      "print(len(j['layers']))\" '" +
      (ardour.home() / "session" / "session.ardour").string() + "' > '" + (ardour.home() / "chunk.txt").string() +
      "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ardour.read("chunk.txt");
  EXPECT_EQ(ardour.read("chunk.txt"), "1\n");

  // Reopened in a new process, the session sounds the same.
  const int reopened = run("reload", "second");
  ASSERT_TRUE(WIFEXITED(reopened) && WEXITSTATUS(reopened) == 0) << reopened << "\n" << ardour.read("reload.log");
  const std::vector<float> second = left_of(ardour.read(out / "second.wav"));
  ASSERT_EQ(second.size(), kFrames);
  // The same samples, but for a least step of the 16-bit file where the
  // singer's last release rounds the other way (seen: 2 frames of 192000).
  std::size_t differ = 0;
  float steps = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    differ += first[i] != second[i];
    steps = std::max(steps, std::fabs(first[i] - second[i]) * 32768.0f);
  }
  EXPECT_LE(steps, 1.0f) << "the reopened session's samples differ by " << steps << " steps";
  EXPECT_LE(differ, kFrames / 10000) << differ << " frames differ after reopening";
}

}  // namespace
