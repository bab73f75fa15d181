#pragma once
// What the live App's tests start an App on: fake audio devices (a shared
// device, and an exclusive one whose rate or start can be refused and whose
// period is the test's), fake MIDI ports, a clock the test steps, a folder
// of the case's own as HOME, XDG_CONFIG_HOME and user folder, and the
// settings file read back by python3's json module.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "live/app.hpp"
#include "platform/fake_audio.hpp"
#include "player/shared_out.hpp"
#include "temp_folder.hpp"

namespace orvane::test {

// A shared device at 48 kHz in 10-ms periods, and an exclusive one.
class FakeDevices final : public orvane::player::Devices {
 public:
  // The exclusive device: its period in frames, and the texts its rate and
  // its start are refused with (none: they work).
  struct Exclusive {
    std::uint32_t period = 480;
    std::optional<std::string> rate_error = std::nullopt;
    std::optional<std::string> start_error = std::nullopt;
  };
  FakeDevices() : FakeDevices(Exclusive{}) {}
  explicit FakeDevices(Exclusive exclusive)
      : exclusive_(std::move(exclusive)),
        shared_host_(setup(480, "Speakers")),
        exclusive_host_(setup(exclusive_.period, "Studio Card")) {}

  std::expected<double, std::string> rate(orvane::player::OutputMode mode) override {
    if (mode == orvane::player::OutputMode::Exclusive) {
      if (exclusive_.rate_error) return std::unexpected(*exclusive_.rate_error);
      return orvane::player::shared_rate(exclusive_host_);
    }
    return orvane::player::shared_rate(shared_host_);
  }
  std::unique_ptr<orvane::player::OutputSide> start(orvane::player::OutputMode mode, orvane::player::RingReader reader,
                                                    double rate, orvane::player::OutputReport report) override {
    if (mode == orvane::player::OutputMode::Exclusive) {
      if (exclusive_.start_error) {
        report.set_value(std::unexpected(*exclusive_.start_error));
        return nullptr;
      }
      return std::make_unique<orvane::player::shared_out::SharedOut>(exclusive_host_, std::move(reader), rate,
                                                                     std::move(report));
    }
    return std::make_unique<orvane::player::shared_out::SharedOut>(shared_host_, std::move(reader), rate,
                                                                   std::move(report));
  }

 private:
  static orvane::platform::FakeAudioHost::Setup setup(std::uint32_t period, const char* device) {
    orvane::platform::FakeAudioHost::Setup s;
    s.device = device;
    s.period = period;
    return s;
  }
  Exclusive exclusive_;
  orvane::platform::FakeAudioHost shared_host_;
  orvane::platform::FakeAudioHost exclusive_host_;
};

// Ports that list the test's names and open nothing.
struct FakeMidi final : orvane::platform::MidiSystem {
  std::vector<std::string> ins, outs;
  std::vector<std::string> inputs() override { return ins; }
  std::expected<std::unique_ptr<orvane::platform::MidiIn>, std::string> open_input(
      std::size_t, const std::string&, orvane::platform::MidiCallback) override {
    return std::unexpected(std::string("invalid port"));
  }
  std::vector<std::string> outputs() override { return outs; }
  std::expected<std::unique_ptr<orvane::platform::Port>, std::string> open_output(std::size_t, const std::string&,
                                                                                  const std::string&) override {
    return std::unexpected(std::string("invalid port"));
  }
};

// Time moves only when the test says so.
class StepClock final : public orvane::live::Clock {
 public:
  orvane::live::Instant now() override { return at_; }
  std::uint64_t wall_ns() override {
    return 1'700'000'000'000'000'000ull + static_cast<std::uint64_t>(offset().count());
  }
  void step(std::chrono::nanoseconds by) { at_ += by; }

 private:
  std::chrono::nanoseconds offset() const { return at_ - orvane::live::Instant{}; }
  orvane::live::Instant at_{};
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The settings file as python3's json module reads it, printed back with
// sorted keys and repr'd values ("{'sliders': '2', 'version': 1}"), or the
// error it raised.
inline std::string python_reads(const std::filesystem::path& path) {
  auto run = run_child({"/usr/bin/python3", "-c",
                        "import json,sys\n"
                        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                        "print('{'+', '.join(repr(k)+': '+repr(d[k]) for k in sorted(d))+'}',end='')",
                        path.string()},
                       environment_without({}));
  return run.code == 0 ? run.out : "python3 failed: " + run.out;
}

// A folder of the case's own; HOME and XDG_CONFIG_HOME point into it before
// anything starts a thread.
class AppTest : public TempFolderTest {
 protected:
  AppTest() : TempFolderTest("orvane_app_") {}
  // A piano build (a slot's, or the own dynamic range's measurement) computes
  // its body's response in a parallel loop. oneTBB's library is not built
  // with the thread sanitizer, so the hand-overs between its pool threads are
  // invisible to it and every such loop reads as a race; here the loops run
  // on the threads that call them (the same samples for any number of
  // threads), and what is judged is the App's own threads.
  tbb::global_control one_thread_loops_{tbb::global_control::max_allowed_parallelism, 1};
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "user");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }

  // The settings file the App finds when none is named.
  std::filesystem::path known_settings() const { return dir_ / "config" / "Tarvo Works" / "Cantiva" / "settings.json"; }
  std::filesystem::path settings() const { return dir_ / "settings.json"; }

  // Draft quality, OSC off, the case's user folder and settings file.
  orvane::live::LiveArgs args() const {
    orvane::live::LiveArgs a;
    a.osc_in = 0;
    a.sound.quality = orvane::sound::Quality::Draft;
    a.home_folder = dir_ / "user";
    a.settings = settings();
    return a;
  }

  std::expected<orvane::live::App, std::string> start(orvane::live::LiveArgs a, FakeDevices& devices) {
    return orvane::live::App::create(std::move(a), orvane::live::Platform{midi, &devices, clock});
  }

  std::shared_ptr<FakeMidi> midi = std::make_shared<FakeMidi>();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
};

}  // namespace orvane::test
