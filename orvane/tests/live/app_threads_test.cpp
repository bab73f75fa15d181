// The live App as it starts: what the options and the kept settings give,
// the fallback from exclusive output and the devices that play later than
// asked, the touch curves, the start's own messages and refusals, and the
// drop that waits for the workers before anything else goes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "app_rig.hpp"
#include "frame/engine.hpp"
#include "live/settings.hpp"
#include "player/keys.hpp"
#include "sound/built_ins.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::LiveArgs;
using orvane::sound::Touch;
using orvane::test::AppTest;
using orvane::test::FakeDevices;
using orvane::test::python_reads;
using orvane::test::read_all;
using orvane::test::write_all;

// The player's delay in effect, in milliseconds.
double delay_ms(const App& app) { return static_cast<double>(app.player.delay()) / app.player.rate() * 1000.0; }

// The settings file of one key and a version, as keep_setting writes it.
std::string kept(std::string_view key, std::string_view value) {
  // The text has no newline at its end, since the kept-choices test compares the whole file byte
  // for byte with what it wrote. With `delay` and `0.150` the second line reads `"delay":
  // "0.150",`; the value is a quoted string, even for a number.
  return fmt::format("{{\n  \"{}\": \"{}\",\n  \"version\": 1\n}}", key, value);
}

// Standard error while `run` runs, as text.
std::string error_stream_of(const std::function<void()>& run) {
  // Text still buffered in `stderr` has to leave by the old descriptor, or it would turn up in the
  // capture.
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  // Descriptor 2 itself is swapped, not the `stderr` stream, so writes that go straight to the
  // descriptor are caught as well. The duplicate keeps the real target open until it is put back.
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  run();
  // This flush comes before descriptor 2 is restored; afterwards the remaining text would go to
  // the real standard error and be lacking in the result.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The duplicated descriptor shares its file offset with `capture`, so after the writes it stands
  // at the end of the text and reading must go back to the start.
  std::rewind(capture);
  std::string text;
  char buf[512];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, capture)) text.append(buf, n);
  std::fclose(capture);
  return text;
}

class AppStart : public AppTest {};

TEST_F(AppStart, NoSoundAndNoFileInTheKnownFolder) {
  FakeDevices devices;
  LiveArgs a = args();
  // `args()` names a settings file; with none named, the App falls back to the folder under
  // XDG_CONFIG_HOME, which the fixture has pointed into the case's own folder.
  a.settings.reset();
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  for (const auto& slot : app->slots) EXPECT_EQ(slot.name, "Smooth Tenor");
  EXPECT_EQ(app->preset_name, "Smooth Tenor");
  EXPECT_EQ(app->edited, 0u);
  EXPECT_EQ(app->on, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_EQ(app->sliders, 2);
  EXPECT_EQ(app->output_kind, orvane::live::kShared);
  EXPECT_EQ(app->settings_path, known_settings());
  EXPECT_EQ(app->list_entry, (std::pair<std::string, std::string>{"set:0", "Smooth Tenor"}));
  EXPECT_EQ(app->dynamics, 18.0);
  EXPECT_EQ(app->build_options.dynamics, 18.0);
  EXPECT_TRUE(app->auto_level.enabled);
  EXPECT_EQ(app->status, "");
  EXPECT_EQ(app->osc_port, 0);
  EXPECT_EQ(app->recordings, dir_ / "user" / "recordings");
  // The first engine sits in slot A of the player's mix, trimmed to 1.
  std::atomic<int> seen{0};
  // `seen` tells three states apart: 0 while the callback has not run, 1 when the mix is as
  // wanted, 2 when it ran and found something else. A plain bool could not separate a late
  // callback from a wrong mix.
  app->player.layers([&](orvane_core::mix::LayerMix& mix) {
    seen = mix.has_layer(0) && !mix.has_layer(1) && mix.trim(0) == 1.0f ? 1 : 2;
  });
  // Waits at most 500 times 2 ms, about a second, and leaves early once the callback has stored
  // its answer.
  for (int i = 0; i < 500 && seen == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(seen, 1);
  // The start alone has written the slider view in use, and a JSON reader that is not the App's
  // own accepts the file.
  EXPECT_EQ(python_reads(known_settings()), "{'sliders': '2', 'version': 1}");
}

TEST_F(AppStart, KeptChoicesAsTheyRead) {
  // The rows fill these fields by position, so a new field belongs at the end, with a default.
  // `delay_ms` has none, so a row must give the first three values.
  struct Row {
    std::string file;  // the settings file's text; empty for none
    double delay_arg = 0.02;
    double delay_ms;
    std::uint32_t kind = orvane::live::kShared;
    // A file that exists without a usable slider view gives 3, whereas a start with no file at all
    // gives 2, as the test above expects.
    int sliders = 3;
    double dynamics = 18.0;
    bool auto_level = true;
  };
  // A kept delay counts when the option stands at 0.02: "0.150" gives 150 ms, but with 0.03 asked
  // the option wins and gives 30. A delay of "3", or one written as a bare number, is passed over.
  // Words match by exact case. Dynamics are brought into range, so 3 becomes 6, -1 becomes 0 and
  // 100 becomes 60, while "inf" does not count as a number and leaves 18.
  const Row rows[] = {
      {kept("delay", "0.150"), 0.02, 150.0},
      {kept("delay", "0.150"), 0.03, 30.0},
      {kept("delay", "3"), 0.02, 20.0},
      {"{\"delay\": 0.15}", 0.02, 20.0},
      {kept("output", "Exclusive"), 0.02, 20.0, orvane::live::kShared},
      {kept("output", "exclusive"), 0.02, 20.0, orvane::live::kExclusive},
      {kept("sliders", "0"), 0.02, 20.0, orvane::live::kShared, 3},
      {kept("sliders", "4"), 0.02, 20.0, orvane::live::kShared, 3},
      {kept("sliders", "x"), 0.02, 20.0, orvane::live::kShared, 3},
      {kept("sliders", "+2"), 0.02, 20.0, orvane::live::kShared, 2},
      {kept("sliders", "1"), 0.02, 20.0, orvane::live::kShared, 1},
      {kept("dynamics", "3"), 0.02, 20.0, orvane::live::kShared, 3, 6.0},
      {kept("dynamics", "-1"), 0.02, 20.0, orvane::live::kShared, 3, 0.0},
      {kept("dynamics", "100"), 0.02, 20.0, orvane::live::kShared, 3, 60.0},
      {kept("dynamics", "inf"), 0.02, 20.0, orvane::live::kShared, 3, 18.0},
      {kept("dynamics", "24.5"), 0.02, 20.0, orvane::live::kShared, 3, 24.5},
      {kept("auto_level", "off"), 0.02, 20.0, orvane::live::kShared, 3, 18.0, false},
      {kept("auto_level", "Off"), 0.02, 20.0, orvane::live::kShared, 3, 18.0, true},
      {"[1]", 0.02, 20.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file + " --delay " + std::to_string(row.delay_arg));
    // The file is written afresh for each row, so nothing the previous App kept carries over into
    // this one.
    write_all(settings(), row.file);
    FakeDevices devices;
    LiveArgs a = args();
    a.delay = row.delay_arg;
    auto app = start(a, devices);
    ASSERT_TRUE(app) << app.error();
    // The delay is checked twice: here as the player's whole frames turned back into milliseconds
    // (150 ms is 7200 frames at 48 kHz), and below as the App's own figure in seconds.
    EXPECT_DOUBLE_EQ(delay_ms(*app), row.delay_ms);
    EXPECT_DOUBLE_EQ(app->delay * 1000.0, row.delay_ms);
    EXPECT_EQ(app->output_kind, row.kind);
    EXPECT_EQ(app->sliders, row.sliders);
    EXPECT_EQ(app->dynamics, row.dynamics);
    EXPECT_EQ(app->build_options.dynamics, row.dynamics);
    EXPECT_EQ(app->auto_level.enabled, row.auto_level);
    // A kept slider view stays as it was written, however it reads; else
    // the one in use is kept from now on.
    const auto kept_text = orvane::live::setting(settings(), "sliders");
    // The search is in the row's text, not the file, because the start may have added the key. A
    // view such as "x" therefore has to survive byte for byte although 3 is in use, and a file of
    // "[1]" has to end up holding "3".
    if (row.file.find("\"sliders\"") != std::string::npos)
      EXPECT_EQ(read_all(settings()), row.file);
    else
      EXPECT_EQ(kept_text, std::to_string(row.sliders));
  }
}

TEST_F(AppStart, HostModeReadsAndWritesNoSettings) {
  // Each value differs from what a start without settings gives (on, 18 and 2), so reading any of
  // them would show in the checks below.
  const std::string file = "{\n  \"auto_level\": \"off\",\n  \"dynamics\": \"30\",\n  \"sliders\": \"1\"\n}";
  write_all(known_settings(), file);
  FakeDevices devices;
  LiveArgs a = args();
  a.settings.reset();
  // A port is asked for on purpose: in a host `osc_port` must still come out as 0.
  a.osc_in = 9333;
  a.delay = 0.0123;
  a.host = orvane::live::HostSetting{44100};
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->output_kind, orvane::live::kHost);
  EXPECT_EQ(app->host_rate, 44100u);
  EXPECT_FALSE(app->settings_path);
  EXPECT_EQ(app->sliders, 2);
  EXPECT_EQ(app->dynamics, 18.0);
  EXPECT_TRUE(app->auto_level.enabled);
  EXPECT_EQ(app->osc_port, 0);
  EXPECT_EQ(app->delay, 0.0123);  // no floor in a host
  // The curve changes in memory although there is no settings path, and the file in the known
  // folder must stay as it was.
  app->set_touch(Touch{.softest = 20});
  EXPECT_EQ(app->touch.softest, 20);
  EXPECT_EQ(read_all(known_settings()), file);
}

TEST_F(AppStart, ExclusiveThatFailsStartsSharedAndSaysWhy) {
  struct Row {
    FakeDevices::Exclusive exclusive;
    std::string error;
  };
  // The two rows fail at different stages. The first is refused when the rate is asked for; the
  // second gets a rate, and then the start reports the error and returns no output. Both must end
  // in the same shared start with the error's text in the message.
  const Row rows[] = {
      {{480, "the device is busy (os error 16)", std::nullopt}, "the device is busy (os error 16)"},
      {{480, std::nullopt, "the card went away"}, "the card went away"},
  };
  // The earlier message (the MIDI-out warning) is replaced.
  write_all(settings(), kept("midi_out", "Synth"));
  for (const auto& row : rows) {
    FakeDevices devices(row.exclusive);
    LiveArgs a = args();
    a.exclusive = true;
    auto app = start(a, devices);
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->output_kind, orvane::live::kShared);
    EXPECT_EQ(app->status,
              "Exclusive mode isn't available (" + row.error + "). Cantiva plays through the system's mixer.");
    EXPECT_DOUBLE_EQ(delay_ms(*app), 20.0);
  }
  // Exclusive that works says so.
  FakeDevices devices;
  // The settings still name the absent port "Synth", so this start also shows that the message of
  // a working exclusive output stands without the MIDI warning.
  LiveArgs a = args();
  a.exclusive = true;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->output_kind, orvane::live::kExclusive);
  EXPECT_EQ(app->status, "Output: Studio Card, for Cantiva alone. No other program sounds on it meanwhile.");
  EXPECT_DOUBLE_EQ(app->delay, 0.02);
}

TEST_F(AppStart, ADeviceThatRaisesTheDelaySaysByHowMuch) {
  // 1024 frames a period at 48 kHz; the 20 ms asked become the period plus
  // what the 15-ms floor leaves beyond 10 ms of it: 1024 + 240 frames.
  FakeDevices devices({1024, std::nullopt, std::nullopt});
  LiveArgs a = args();
  a.exclusive = true;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  // 1024 frames at 48 kHz last 21.33 ms, and the 240 more make 1264 frames, or 26.33 ms. With the
  // 480-frame period of the test above the same sum is 720 frames, 15 ms, which lies under the 20
  // asked, so nothing is raised or said there.
  EXPECT_EQ(app->status,
            "Output: Studio Card, for Cantiva alone. No other program sounds on it meanwhile. Studio Card takes "
            "21.333333333333332 ms of sound at a time, so Cantiva plays 26.333333333333332 ms after the keys here "
            "instead of 20 (no dropouts).");
}

TEST_F(AppStart, TheMidiOutWarningKnowsAPortByItsWholeName) {
  struct Row {
    std::vector<std::string> ports;
    std::string status;
  };
  // Case does not matter but the length does: "synth" counts as the kept "Synth", while "Synth 2"
  // is another port even though it begins the same way.
  const Row rows[] = {
      {{"synth"}, ""},
      {{"Synth 2"}, "The MIDI port \u201cSynth\u201d isn't connected. Choose another."},
      {{}, "The MIDI port \u201cSynth\u201d isn't connected. Choose another."},
  };
  write_all(settings(), kept("midi_out", "Synth"));
  for (const auto& row : rows) {
    midi->outs = row.ports;
    FakeDevices devices;
    auto app = start(args(), devices);
    ASSERT_TRUE(app) << app.error();
    // The kept name stays as it was written, whether the port is absent or listed in another case.
    EXPECT_EQ(app->midi_out_name, "Synth");
    EXPECT_EQ(app->status, row.status) << ::testing::PrintToString(row.ports);
  }
}

TEST_F(AppStart, PresetFileNamesAndRefusedPresets) {
  // The slots take the preset file's name without its last extension.
  const auto file = dir_ / "my.piano.json";
  write_all(file, "{\"base\": \"Smooth Tenor\", \"params\": {}}");
  FakeDevices devices;
  LiveArgs a = args();
  a.sound.preset_file = file;
  auto app = start(a, devices);
  ASSERT_TRUE(app) << app.error();
  for (const auto& slot : app->slots) EXPECT_EQ(slot.name, "my.piano");
  // A preset from a file has no entry in the list, unlike the built-in one, which gives "set:0".
  EXPECT_FALSE(app->list_entry);

  // An unknown preset: the sound options' own text, and nothing written.
  LiveArgs unknown = args();
  unknown.sound.preset = "Warm_Grand";
  // The successful start above kept its slider view here. Without removing the file, the last
  // check could not show that a refused start writes nothing.
  std::filesystem::remove(settings());
  auto refused = start(unknown, devices);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown preset 'Warm_Grand' (see `cantiva-cli presets`)");
  EXPECT_FALSE(std::filesystem::exists(settings()));
}

TEST_F(AppStart, TouchCurvesLoadAndKeep) {
  const std::string light = "LIGHT 0.250 10 120 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000";
  struct Row {
    std::string text;
    bool kept;  // the text reads, else the default curve
    bool all;
  };
  // A line holds the shape, a number, the softest and loudest velocity, eight levels and, if
  // wanted, "all". A softest of 0, a loudest of 128, an infinite number, a missing level or a
  // missing shape refuses the whole line. "All" with a capital does not: the curve still reads,
  // with all notes off.
  const Row rows[] = {
      {light, true, false},
      {light + " all", true, true},
      {light + " All", true, false},
      {"LIGHT 0.250 0 120 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000", false, false},
      {"LIGHT 0.250 10 128 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000", false, false},
      {"LIGHT inf 10 120 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000", false, false},
      {"LIGHT 0.250 10 120 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000", false, false},
      {"0.250 10 120 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000", false, false},
  };
  write_all(settings(), kept("sliders", "2"));
  FakeDevices devices;
  auto app = start(args(), devices);
  ASSERT_TRUE(app) << app.error();
  // No keyboard at start: the curve of "touch:", here none kept.
  EXPECT_EQ(app->touch, Touch{});
  EXPECT_EQ(app->touch_keyboard, "");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    orvane::live::keep_setting(settings(), "touch:Keys", row.text);
    app->load_touch("Keys");
    EXPECT_EQ(app->touch_keyboard, "Keys");
    // Stays the default curve for a refused line, so the table below is also checked to have gone
    // back from the previous row's curve.
    Touch want;
    if (row.kept) {
      want = *Touch::from_text(row.text);
      EXPECT_EQ(want.shape, orvane::sound::Shape::Light);
      EXPECT_EQ(want.softest, 10);
    }
    EXPECT_EQ(app->touch, want);
    const auto& map = *app->player.velocity();
    EXPECT_EQ(map.all_notes.load(), row.all);
    // Starts at 1 because a note-on with velocity 0 is a note-off in MIDI; entry 0 is checked on
    // its own further down.
    for (int v = 1; v < 128; ++v) EXPECT_EQ(map.table[v].load(), want.velocity(static_cast<std::uint8_t>(v))) << v;
  }

  // The curve in use again writes nothing; flipping All notes adds or drops
  // " all" and nothing else.
  app->load_touch("Keys");
  // The last row's text was refused, so this is the default curve while the file still holds the
  // unreadable line. Setting the same curve must leave even that line alone.
  const Touch in_use = app->touch;
  const std::string before = read_all(settings());
  app->set_touch(in_use);
  EXPECT_EQ(read_all(settings()), before);
  Touch all = in_use;
  all.all = true;
  app->set_touch(all);
  EXPECT_EQ(orvane::live::setting(settings(), "touch:Keys"), in_use.text() + " all");
  app->set_touch(in_use);
  EXPECT_EQ(orvane::live::setting(settings(), "touch:Keys"), in_use.text());

  // The keyboard of no name keeps its curve under "touch:".
  app->load_touch("");
  // The zeros are kept as text, but the table raises them to 1 so that a struck key cannot turn
  // into a note-off.
  app->set_touch(Touch{.softest = 0, .loudest = 0});
  EXPECT_EQ(orvane::live::setting(settings(), "touch:"),
            "linear 0.500 0 0 0.1250 0.2500 0.3750 0.5000 0.6250 "
            "0.7500 0.8750 1.0000");
  const auto& map = *app->player.velocity();
  for (int v = 1; v < 128; ++v) EXPECT_EQ(map.table[v].load(), 1) << v;
  EXPECT_EQ(map.table[0].load(), 0);
  // A new App starts on the curve kept for no keyboard: velocities of 0
  // do not read back, so the default; a curve that reads, itself.
  {
    // This App reads "linear 0.500 0 0 ..." back and refuses it for its zeros, just as the row
    // with softest 0 was refused.
    auto again = start(args(), devices);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->touch, Touch{});
  }
  // `app` is still on the keyboard of no name, so this replaces the refused text under "touch:"
  // and the next start finds a curve that reads.
  app->set_touch(Touch{.softest = 20, .all = true});
  auto again = start(args(), devices);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->touch, (Touch{.softest = 20, .all = true}));
  EXPECT_TRUE(again->player.velocity()->all_notes.load());
  EXPECT_EQ(again->player.velocity()->table[1].load(), 20);
}

TEST_F(AppStart, AnUnwritableFolderSaysSoOnceAndTheAppKeepsTheValue) {
  // A plain file stands where the settings' folder should be, so creating anything beneath it
  // fails with ENOTDIR, error 20 on Linux. Unlike a folder without write permission, this also
  // fails for root.
  write_all(dir_ / "plain", "a file, not a folder");
  FakeDevices devices;
  LiveArgs a = args();
  a.settings = dir_ / "plain" / "settings.json";
  // Declared outside the lambda so that the App outlives the capture and can be used for the
  // second one.
  std::optional<App> app;
  const std::string said = error_stream_of([&] {
    auto started = start(a, devices);
    // A fatal assertion returns from the lambda alone, so standard error is still restored; the
    // check after the capture then stops the test.
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
  });
  ASSERT_TRUE(app);
  EXPECT_EQ(said, "settings " + a.settings->string() + ": Not a directory (os error 20)\n");
  // A second failed write says the same line again, once, and the new curve is in force all the
  // same.
  const std::string again = error_stream_of([&] { app->set_touch(Touch{.all = true}); });
  EXPECT_EQ(again, said);
  EXPECT_TRUE(app->touch.all);
  EXPECT_TRUE(app->player.velocity()->all_notes.load());
}

TEST_F(AppStart, TheEnvironmentsSwitches) {
  FakeDevices devices;
  const auto log = dir_ / "stats.tsv";
  struct Row {
    const char* keys;
    const char* stats_log;  // nullptr: unset
    const char* measure;
    bool keys_off;
    bool measuring;
  };
  // The two switches answer to "1" and not to "true" or "yes". A stats log turns measuring on by
  // itself, even beside a measure of "0".
  const Row rows[] = {
      {"1", nullptr, nullptr, true, false}, {"true", nullptr, nullptr, false, false},
      {nullptr, nullptr, "1", false, true}, {nullptr, nullptr, "yes", false, false},
      {nullptr, "stats", "0", false, true},
  };
  for (const auto& row : rows) {
    // A null value unsets the variable, so a row does not inherit what the row before it had set.
    const auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("ORVANE_TEST_NO_KEYS", row.keys);
    set("ORVANE_STATS_LOG", row.stats_log ? log.c_str() : nullptr);
    set("ORVANE_MEASURE", row.measure);
    // Both switches belong to the process, not to an App, so they are put back to off before each
    // start; otherwise the first row's would still be on in the second.
    orvane_core::set_measuring(false);
    orvane::player::set_keys_off(false);
    auto app = start(args(), devices);
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(orvane::player::keys_off(), row.keys_off);
    EXPECT_EQ(orvane_core::measuring(), row.measuring);
    EXPECT_EQ(app->stats_log.has_value(), row.stats_log != nullptr);
  }
  ::unsetenv("ORVANE_TEST_NO_KEYS");
  ::unsetenv("ORVANE_MEASURE");
  orvane::player::set_keys_off(false);
  // The header once, for a new file, with its 36 columns.
  const std::string header = read_all(log);
  EXPECT_EQ(header.substr(0, 15), "time_s\tload_pct");
  // Tabs stand between columns, so 36 columns have 35 of them. The count covers the whole file, so
  // a header written twice would fail here.
  EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 35);
  EXPECT_EQ(header.back(), '\n');
  // A log that holds rows is carried on; an empty one gets the header.
  write_all(log, "time_s\n1.000\n");
  // The App is a temporary, gone at the end of this statement, so the log is read after its drop.
  ASSERT_TRUE(start(args(), devices));
  EXPECT_EQ(read_all(log), "time_s\n1.000\n");
  write_all(log, "");
  ASSERT_TRUE(start(args(), devices));
  EXPECT_EQ(read_all(log), header);
  ::unsetenv("ORVANE_STATS_LOG");
  orvane_core::set_measuring(false);
}

TEST_F(AppStart, SayAppends) {
  FakeDevices devices;
  auto app = start(args(), devices);
  ASSERT_TRUE(app) << app.error();
  app->say("One.");
  EXPECT_EQ(app->status, "One.");
  // The first text went into an empty status and got no space in front; from the second on, a
  // space joins them.
  app->say("Two.");
  EXPECT_EQ(app->status, "One. Two.");
}

TEST_F(AppStart, TheDropWaitsForEveryWorkerInOrderFirst) {
  FakeDevices devices;
  auto app = std::make_unique<App>(*start(args(), devices));
  std::mutex mutex;
  std::vector<std::string> ended;
  // The workers need this plain pointer: `reset()` empties `app` before it destroys the App, so
  // reading through `app` during the drop would find null.
  const App* seen = app.get();
  // Both read the App's fields as they end, after the drop has begun: every
  // field must still stand (the sanitizers' builds see a read of one gone).
  for (int i = 0; i < 2; ++i)
    app->keep_worker(orvane::live::start_worker("orvane test", [&, i] {
      // The worker kept first ends last, so a drop that waited for just one of the two could leave
      // the list short or the App's fields gone too early.
      std::this_thread::sleep_for(i == 0 ? 60ms : 10ms);
      std::lock_guard lock(mutex);
      ended.push_back(std::to_string(i) + " " + seen->preset_name + " " + std::to_string(seen->player.rate()));
    }));
  // Returns once both workers have ended, which is why `ended` can be read below without the
  // mutex. It also has to happen before the mutex and the list go out of scope, since the workers
  // hold references to them.
  app.reset();
  ASSERT_EQ(ended.size(), 2u);
  // Worker 1 sleeps 10 ms and worker 0 60 ms, so 1 comes first. The rate has six decimals because
  // `std::to_string` prints a double that way.
  EXPECT_EQ(ended[0], "1 Smooth Tenor 48000.000000");
  EXPECT_EQ(ended[1], "0 Smooth Tenor 48000.000000");
}

}  // namespace
