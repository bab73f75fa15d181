// Help, the details for a fault report, the guide's message and the
// diagnostics line with its statistics log. The diagnostics run on an App
// inside a host, whose player renders only when the host asks: nothing
// but the test leaves a statistics record there. The log is read back by
// python3's csv module.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_rig.hpp"
#include "live/app.hpp"
#include "live/details.hpp"
#include "live/label.hpp"
#include "player/stats.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::live::App;
using orvane::test::AppTest;
using orvane::test::FakeDevices;

// The text after the last newline is a line too, even an empty one: "a\nb" gives two lines, and
// "a\n" gives "a" and "". A count of the lines therefore also notices a newline left at the end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const auto end = text.find('\n', at);
    // On the last line end is npos, so the count is far too large, and substr cuts it to what is
    // left of the text.
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

class Details : public AppTest {
 protected:
  // Gives nothing once a failure is recorded, so a case checks the result with ASSERT_TRUE before
  // using it. The rate counts only when host is true.
  std::optional<App> start_app(bool host, std::uint32_t host_rate = 44100) {
    auto a = args();
    a.silent = true;
    if (host) a.host = orvane::live::HostSetting{host_rate};
    auto made = start(a, devices);
    // EXPECT, not ASSERT: gtest's ASSERT returns without a value, which a function with a result
    // cannot do.
    EXPECT_TRUE(made) << made.error();
    if (!made) return std::nullopt;
    // Judged alone: no auto-level measurement runs beside it.
    made->auto_level.enabled = false;
    return std::move(*made);
  }
  // The path goes into the list of candidates that details() is given, so a case does not depend
  // on the system it runs on.
  fs::path os_release(const std::string& text) {
    const fs::path file = dir_ / "os-release";
    orvane::test::write_all(file, text);
    return file;
  }
  FakeDevices devices;
};

// The program has 40 rows and a host 27. The 13 between them are exactly the 13 keys listed at the
// end, so a row added to one side only, or one wrongly kept in a host, shows in the counts or in
// the list.
TEST_F(Details, HelpRowsInTheProgramAndInAHost) {
  auto standalone = start_app(false);
  ASSERT_TRUE(standalone);
  const auto rows = standalone->help_rows();
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0].keys, "P or S");
  const auto tilde = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.keys == "~"; });
  ASSERT_NE(tilde, rows.end());
  // The names come through label(), so new wording for a slider passes here; another set of seven
  // sliders or another order does not.
  EXPECT_EQ(tilde->what,
            "Draw a slider's curve along the keyboard: eight bars, from the lowest keys to the highest. The sliders "
            "that take one: " +
                orvane::live::label("hardness") + ", " + orvane::live::label("strike") + ", " +
                orvane::live::label("aftersound") + ", " + orvane::live::label("sustain") + ", " +
                orvane::live::label("damper") + ", " + orvane::live::label("velocity_brightness") + ", " +
                orvane::live::label("knock") + ".");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.keys.empty(); }), 4);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.place.empty(); }), 1);
  // The first App is gone before the second one starts, so the two do not use the fixture's
  // devices at the same time.
  standalone.reset();

  auto host = start_app(true);
  ASSERT_TRUE(host);
  const auto hosted = host->help_rows();
  EXPECT_EQ(hosted.size(), 27u);
  for (const char* gone : {"5", "M", "N", "W", "Z", "Ctrl+Q", "Shift+O", "Shift+W", ", and .", "Shift+5", "[ and ]",
                           "C, Enter", "O, Space, F5, F6"})
    EXPECT_TRUE(std::none_of(hosted.begin(), hosted.end(), [&](const auto& r) { return r.keys == gone; })) << gone;
}

// The lines are checked by their index, so a line put in anywhere moves all those after it and has
// to be added here.
TEST_F(Details, TheDetailsLinesInOrder) {
  auto app = start_app(false);
  ASSERT_TRUE(app);
  // The first path does not exist, so the name must come from the second one, and from its
  // PRETTY_NAME although NAME stands before it.
  const fs::path release[] = {dir_ / "missing", os_release("NAME=\"Test OS\"\nPRETTY_NAME=\"Test OS 7 (Bird)\"\n")};
  auto lines = lines_of(app->details(release));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_TRUE(lines[0].starts_with("Cantiva 1.0.0")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Test OS 7 (Bird), kernel ")) << lines[1];
  EXPECT_EQ(lines[2], "Standalone");
  // The name and the rate are asked of the player itself; only the wording and the rate without
  // decimals are fixed here.
  EXPECT_EQ(lines[3], fmt::format("Output: Silent, {}, {:.0f} Hz", app->player.name(), app->player.rate()));
  EXPECT_EQ(lines[4], "Delay: 20 ms");
  EXPECT_EQ(lines[5], "MIDI in: none");
  EXPECT_EQ(lines[6], "OSC: off");
  EXPECT_EQ(lines[7], "Preset: Smooth Tenor");
  EXPECT_EQ(lines[8], "Layers on: 1 of 4");
  EXPECT_EQ(lines[9], "Dynamic range: " + app->dynamics_said());
  EXPECT_TRUE(lines[10].starts_with("Since start: ")) << lines[10];
  EXPECT_TRUE(lines[10].ends_with(" late notes")) << lines[10];
  EXPECT_EQ(lines.size(), 11u);

  // Unsaved changes, a port, the count set back, the diagnostics lines.
  (void)app->params.set("gain", 3.0);
  // A connection with a null first member and a name: the line needs only the name, no real port.
  app->midi_in_conn = orvane::player::MidiConnection{nullptr, "Keys B"};
  // The base is far above what an App just started can have counted. The line must say 0, where a
  // plain subtraction would fall below it.
  app->dropouts_base = 1'000'000;
  app->second_lines = {"one", "two"};
  lines = lines_of(app->details(release));
  EXPECT_EQ(lines[5], "MIDI in: Keys B");
  EXPECT_EQ(lines[7], "Preset: Smooth Tenor *");
  EXPECT_EQ(lines[11], "Since the count was set back to 0: 0 dropouts");
  EXPECT_EQ(lines[12], "The last 2 seconds, second by second (the sound's time; each part's share of a core):");
  EXPECT_EQ(lines[13], "one");
  EXPECT_EQ(lines[14], "two");
  // The 11 lines from before, one for the count set back, one heading and the two diagnostics
  // lines make 15.
  EXPECT_EQ(lines.size(), 15u);
  EXPECT_FALSE(app->details(release).ends_with('\n'));
}

// In a host the preset follows the host's line directly, as output, delay, MIDI input and OSC have
// no lines there.
TEST_F(Details, TheHostsLine) {
  auto app = start_app(true);
  ASSERT_TRUE(app);
  const fs::path release[] = {os_release("PRETTY_NAME=\"Test OS\"\n")};
  auto lines = lines_of(app->details(release));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Plugin (VST3) in a host that did not give its name, 44100 Hz");
  EXPECT_EQ(lines[3], "Preset: Smooth Tenor");
  for (const auto& line : lines)
    for (const char* gone : {"Output:", "Delay:", "MIDI in:", "OSC:", "Standalone"})
      EXPECT_FALSE(line.starts_with(gone)) << line;
  // The host's own line replaces everything after "in", so the rate is no longer added.
  app->host_line = "Reaper 7";
  EXPECT_EQ(lines_of(app->details(release))[2], "Plugin (VST3) in Reaper 7");
}

// Run by the case below with the test switches as it sets them.
TEST_F(Details, DISABLED_SwitchesChild) {
  auto app = start_app(false);
  ASSERT_TRUE(app);
  const auto lines = lines_of(app->details());
  const auto line =
      std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Test switches"); });
  // The brackets mark both ends of the line. The caller can then tell one switch from two, since
  // "NO_KEYS]" is not found where a second name follows.
  std::printf("[%s]\n", line == lines.end() ? "none" : line->c_str());
}

// A switch is on only when its value is exactly 1: "true" and "1 " with a space after it both
// leave it off. Each row runs in a process of its own, so no row sees the environment of another.
TEST(DetailsSwitches, OnlyExactlyOneCountsAsOn) {
  struct Row {
    std::vector<std::string> env;
    std::string line;
  };
  for (const Row& row : {Row{{"ORVANE_TEST_NO_KEYS=1"}, "[Test switches on: ORVANE_TEST_NO_KEYS]"},
                         Row{{"ORVANE_TEST_NO_KEYS=true"}, "[none]"},
                         Row{{"ORVANE_TEST_NO_KEYS=1", "ORVANE_TEST_NO_REDRAW=1"},
                             "[Test switches on: ORVANE_TEST_NO_KEYS, ORVANE_TEST_NO_REDRAW]"},
                         Row{{"ORVANE_TEST_NO_REDRAW=1 "}, "[none]"}}) {
    const auto run = orvane::test::run_case("Details.DISABLED_SwitchesChild", row.env,
                                            {"ORVANE_TEST_NO_KEYS", "ORVANE_TEST_NO_REDRAW"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find(row.line), std::string::npos) << row.env.front() << "\n" << run.out;
  }
}

// Any full stops at the end of the error are dropped and one is put back, so three, one or none
// all end the sentence alike.
TEST(Guide, TheErrorLosesItsFullStops) {
  EXPECT_EQ(orvane::live::lite::guide("the desktop could not open it.", "/opt/guide.html"),
            "Can't open the user guide: the desktop could not open it. It's at /opt/guide.html");
  EXPECT_EQ(orvane::live::lite::guide("no viewer...", "g.pdf"), "Can't open the user guide: no viewer. It's at g.pdf");
  EXPECT_EQ(orvane::live::lite::guide("none", "g.pdf"), "Can't open the user guide: none. It's at g.pdf");
}

// Each case plays the render thread's part: leave() puts a record where the player would, and
// diag_tick() turns it into a line. The record is reached through the player that app owns, so
// stats is good only as long as app is.
class Diagnostics : public Details {
 protected:
  void SetUp() override {
    Details::SetUp();
    // At 48000 Hz a millisecond is 48 frames, which keeps the dropouts' times in the cases below
    // round.
    auto made = start_app(true, 48000);
    ASSERT_TRUE(made);
    app.emplace(std::move(*made));
    stats = app->player.stats().get();
  }
  // A record as the render thread leaves it.
  void leave(orvane::player::PlayerReport report, std::vector<std::uint64_t> dropouts = {}) {
    {
      // The report and the dropouts have a mutex each. The inner block lets go of the first before
      // the second is taken, so the two are not held together.
      std::lock_guard lock(stats->report_mutex);
      stats->report = report;
    }
    std::lock_guard lock(stats->underrun_mutex);
    stats->underrun_at = std::move(dropouts);
  }
  static orvane::player::PlayerReport report() {
    orvane::player::PlayerReport r;
    // Tenths of a percent: 123 is printed as 12.3%.
    r.load = 123;
    r.seconds = 1.0;
    r.worst_load = 0.5;
    r.worst_frames = 128;
    r.reduction_db = 1.3f;
    r.most_engines = 1;
    return r;
  }
  // Declared in the derived class, so it is destroyed before the devices of the base class that it
  // was started with.
  std::optional<App> app;
  orvane::player::Stats* stats = nullptr;
};

// The marks for time, processor use and frames stay where they were, so the 40 frames drawn here
// still count towards the line of the next record.
TEST_F(Diagnostics, AFrameWithoutARecordChangesNothing) {
  const auto at = app->diag_at;
  const double cpu = app->diag_cpu;
  app->frames = 40;
  clock->step(1s);
  app->diag_tick();
  app->tick();
  EXPECT_TRUE(app->second_lines.empty());
  EXPECT_EQ(app->diag_at, at);
  EXPECT_EQ(app->diag_cpu, cpu);
  EXPECT_EQ(app->diag_frames, 0u);
}

TEST_F(Diagnostics, TheLineOfARecord) {
  // Five frames in a second: the window's rate.
  app->frames = 5;
  clock->step(1s);
  // Dropouts are given in frames: 48000 at 48000 Hz is 1000 ms and 72000 is 1500 ms.
  leave(report(), {48000, 72000});
  app->diag_tick();
  ASSERT_EQ(app->second_lines.size(), 1u);
  const std::string& line = app->second_lines.back();
  // The program's own share of a core differs from run to run, so the line is checked up to that
  // number and again from behind it.
  EXPECT_TRUE(
      line.starts_with("    0.0 s  load 12.3%, busiest piece 50% of its time, limiting 1.3 dB | parts not "
                       "measured | window 5 drawings a second, Cantiva "))
      << line;
  EXPECT_TRUE(line.ends_with("% of a core | dropouts at 1000, 1500 ms")) << line;
  EXPECT_EQ(app->diag_at, clock->now());
  EXPECT_EQ(app->diag_frames, 5u);
  {
    // Writing the line also empties the list, so a dropout is told once; the next line has none.
    std::lock_guard lock(stats->underrun_mutex);
    EXPECT_TRUE(stats->underrun_at.empty());
  }
  // Measured parts: every part named, the busiest piece's too.
  auto measured = report();
  measured.measuring = true;
  measured.parts.voice_ns = 250'000'000;  // a quarter of the second
  measured.parts.peak_count = 3;
  // These two counts are printed as "notes started 7 (1 not ready ahead)"; for the busiest piece,
  // work_a is its number of segments.
  measured.parts.work_b = 7;
  measured.parts.work_c = 1;
  measured.parts.rooms_busy = 1;
  // The busiest piece is given in milliseconds, not as a share: 1'500'000 ns is 1.50.
  measured.worst_parts.voice_ns = 1'500'000;
  measured.worst_parts.work_a = 2;
  // The clock does not move before this second tick, so the text looked for ends at "window" and
  // leaves the rates after it alone.
  leave(measured);
  app->diag_tick();
  const std::string& parts = app->second_lines.back();
  EXPECT_NE(
      parts.find("| strings 25.00, sympathetic 0.00, body 0.00, mics 0.00, eq 0.00, room 0.00, note starts 0.00, "
                 "helpers 0.00, starts: waiting 0.00, starts: worked out here 0.00, starts: ringing strings 0.00, "
                 "limiter 0.00 (% of a core) | voices 3, partials 0, sympathetic 0, engines 1, notes started 7 (1 "
                 "not ready ahead) | tails: room | busiest piece (128 frames): 2 segments, 0 note starts, 0 "
                 "voices, 0 partials, 0 sympathetic; strings 1.50, sympathetic 0.00, body 0.00, mics 0.00, eq "
                 "0.00, room 0.00, note starts 0.00, starts: waiting 0.00, starts: worked out here 0.00, starts: "
                 "ringing strings 0.00 (ms) | window "),
      std::string::npos)
      << parts;
  EXPECT_EQ(parts.find("dropouts"), std::string::npos);
}

TEST_F(Diagnostics, TheLogsRowsReadAsThirtySixColumns) {
  const fs::path log = dir_ / "stats.tsv";
  orvane::test::write_all(log, orvane::live::kStatsHeader);
  app->stats_log = log;
  struct Row {
    std::array<bool, 4> on;
    std::uint64_t engines;
    std::vector<std::uint64_t> dropouts;
  };
  // Retired engines are those beyond the layers that are on: four with two layers on leave 2. One
  // engine with every layer off gives 0, and so does no engine with one layer on, rather than a
  // number below zero.
  for (const Row& row : {Row{{true, true, false, false}, 4, {48000, 72000}}, Row{{false, false, false, false}, 1, {}},
                         Row{{true, false, false, false}, 0, {}}}) {
    app->on = row.on;
    auto r = report();
    r.most_engines = row.engines;
    leave(r, row.dropouts);
    clock->step(1s);
    app->diag_tick();
  }
  // The columns are looked up by the names in the header, so a row that is out of step with it
  // shows as a wrong value as well as a wrong count.
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", "-c",
       "import csv,sys\n"
       "rows=list(csv.reader(open(sys.argv[1],newline=''),delimiter='\\t'))\n"
       "head=rows[0]\n"
       "print(len(head))\n"
       "for r in rows[1:]:\n"
       "  d=dict(zip(head,r))\n"
       "  print(len(r),d['retired_engines'],repr(d['underrun_at_ms']),d['load_pct'],d['tails'],d['busiest_frames'])\n",
       log.string()},
      orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out,
            "36\n"
            "36 2 '1000.0;1500.0' 12.3 none 128\n"
            "36 0 '' 12.3 none 128\n"
            "36 0 '' 12.3 none 128\n");
}

// The loads run from 0 to 244. The five oldest lines are dropped, so the first one kept is record
// 5, 0.5%, and the last is 244, 24.4%.
TEST_F(Diagnostics, TheHistoryKeepsTheLast240Lines) {
  for (int i = 0; i < 245; ++i) {
    auto r = report();
    r.load = static_cast<std::uint64_t>(i);
    leave(r);
    app->diag_tick();
  }
  ASSERT_EQ(app->second_lines.size(), 240u);
  EXPECT_NE(app->second_lines.front().find("load 0.5%"), std::string::npos) << app->second_lines.front();
  EXPECT_NE(app->second_lines.back().find("load 24.4%"), std::string::npos) << app->second_lines.back();
}

}  // namespace
