// What to_smf writes, read by another program: mido (Debian python3-mido).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/midi.hpp"

namespace midi = orvane_core::midi;
using orvane_core::EventKind;

namespace {

// One line per channel message: seconds, channel, type and its numbers.
constexpr const char* kDump = R"(
import sys, mido
t = 0.0
for msg in mido.MidiFile(sys.argv[1]):
    t += msg.time
    if msg.is_meta:
        continue
    if msg.type in ('note_on', 'note_off'):
        nums = (msg.note, msg.velocity)
    elif msg.type == 'control_change':
        nums = (msg.control, msg.value)
    elif msg.type == 'pitchwheel':
        nums = (msg.pitch, 0)
    else:
        nums = (-1, -1)
    print('%.9f %d %s %d %d' % (t, msg.channel, msg.type, nums[0], nums[1]))
)";

// One row of the script's output. For notes a and b are note and velocity, for controllers number
// and value, for bends the signed pitch and 0; message types the script has no case for print -1
// -1.
struct Line {
  double time;
  int channel;
  std::string type;
  int a, b;
};

// Runs the script on the file and parses what it prints. A pipe that cannot be opened gives an
// empty list; a nonzero exit is recorded without stopping the test, so the rows read so far still
// come back.
std::vector<Line> dump_with_mido(const std::filesystem::path& file) {
  const auto script = file.parent_path() / "dump.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before python opens it.
  std::ofstream(script) << kDump;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
  std::vector<Line> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::istringstream in(buf);
    Line l;
    // A row without five readable fields is skipped and shows up later as a wrong line count.
    if (in >> l.time >> l.channel >> l.type >> l.a >> l.b) lines.push_back(l);
  }
  EXPECT_EQ(pclose(pipe), 0) << "mido could not read the file";
  return lines;
}

}  // namespace

TEST(MidiWriteSlow, MidoReadsWhatWeWrite) {
  const std::vector<midi::Event> events = {
      {0.0, 0, EventKind::note_on(60, 100)},   {0.25, 1, EventKind::note_on(64, 0)},  // velocity 0 is written as 1
      {0.5, 0, EventKind::bend(-8192)},        {0.75, 0, EventKind::bend(0)},
      {1.0, 0, EventKind::bend(8191)},         {1.1, 15, EventKind::sustain(127)},
      {1.2, 9, EventKind::controller(121, 0)}, {1.3, 0, EventKind::channel_level(-3)},  // left out
      {2.123456, 0, EventKind::note_off(60)},  {3600.0, 1, EventKind::note_off(64)},
  };
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-mido-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "take.mid";
  std::ofstream(file, std::ios::binary) << midi::to_smf(events);

  const auto lines = dump_with_mido(file);
  // The rows are in memory by now, so the directory goes before an ASSERT can leave the test
  // early.
  std::filesystem::remove_all(dir);
  struct Want {
    double time;
    int channel;
    std::string type;
    int a, b;
  };
  const Want want[] = {
      {0.0, 0, "note_on", 60, 100},       {0.25, 1, "note_on", 64, 1},      {0.5, 0, "pitchwheel", -8192, 0},
      {0.75, 0, "pitchwheel", 0, 0},      {1.0, 0, "pitchwheel", 8191, 0},  {1.1, 15, "control_change", 64, 127},
      {1.2, 9, "control_change", 121, 0}, {2.123456, 0, "note_off", 60, 0}, {3600.0, 1, "note_off", 64, 0},
  };
  // Nine rows for ten events, since the channel level is not written. The loop below indexes both
  // lists by this count.
  ASSERT_EQ(lines.size(), std::size(want));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // 2.123456 s is 2038.5 ticks at 960 a second, so it cannot come back exactly.
    EXPECT_NEAR(lines[i].time, want[i].time, 1.0 / 960 + 1e-9);  // within one tick
    EXPECT_EQ(lines[i].channel, want[i].channel);
    EXPECT_EQ(lines[i].type, want[i].type);
    EXPECT_EQ(lines[i].a, want[i].a);
    EXPECT_EQ(lines[i].b, want[i].b);
  }
}
