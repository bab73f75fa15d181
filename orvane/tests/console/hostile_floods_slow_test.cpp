// Hostile MIDI files, each small and generated here, rendered by the real
// program in a child process: note-ons by the tens of thousands at one tick,
// in running status, or one to a track over 65,535 tracks. Each renders (exit
// 0, a file written) and the child's peak memory (getrusage) stays under
// 1.5 GB: the engines keep to their voice bounds whatever the file holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put_delta(Bytes& b, std::uint32_t v) {
  std::uint8_t parts[5];
  int n = 0;
  do {
    parts[n++] = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
  } while (v != 0);
  while (n > 1) b.push_back(static_cast<std::uint8_t>(parts[--n] | 0x80));
  b.push_back(parts[0]);
}

Bytes smf(std::uint16_t format, const std::vector<Bytes>& tracks) {
  Bytes out{'M', 'T', 'h', 'd'};
  put32(out, 6);
  put16(out, format);
  put16(out, static_cast<std::uint16_t>(tracks.size()));
  put16(out, 480);
  for (const Bytes& t : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, static_cast<std::uint32_t>(t.size() + 4));
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  }
  return out;
}

std::uint8_t key(std::size_t i) { return static_cast<std::uint8_t>(21 + i % 88); }

// `count` note-ons at tick 0, every key in turn, all released a beat later.
Bytes at_one_tick(std::size_t count) {
  Bytes t;
  for (std::size_t i = 0; i < count; ++i) t.insert(t.end(), {0x00, 0x90, key(i), 100});
  for (std::size_t i = 0; i < 88; ++i)
    t.insert(t.end(), {static_cast<std::uint8_t>(i == 0 ? 0x83 : 0x00), static_cast<std::uint8_t>(i == 0 ? 0x60 : 0x80),
                       key(i), 0});
  return smf(0, {t});
}

// `count` notes in running status, struck and released (velocity 0) over
// about a second: one status byte for the whole track.
Bytes running_status(std::size_t count) {
  Bytes t{0x00, 0x90, key(0), 100, 0x00, key(0), 0};
  for (std::size_t i = 1; i < count; ++i) {
    put_delta(t, i % 256 == 0 ? 1 : 0);
    t.insert(t.end(), {key(i), 100, 0x00, key(i), 0});
  }
  return smf(0, {t});
}

// One note in each of `count` tracks, all struck at once.
Bytes one_note_tracks(std::size_t count) {
  std::vector<Bytes> tracks;
  tracks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Bytes t{0x00, 0x90, key(i), 90};
    put_delta(t, 480);
    t.insert(t.end(), {0x80, key(i), 0});
    tracks.push_back(std::move(t));
  }
  return smf(1, tracks);
}

class HostileFloods : public orvane::test::TempFolderTest {
 protected:
  HostileFloods() : TempFolderTest("orvane_floods_") {}
};

TEST_F(HostileFloods, RenderWithinTheirMemory) {
  struct Case {
    const char* name;
    Bytes file;
    std::string preset;
  };
  const Case cases[] = {
      {"50,000 note-ons at one tick", at_one_tick(50'000), "default"},
      {"200,000 running-status notes", running_status(200'000), "default"},
      {"65,535 one-note tracks", one_note_tracks(65'535), "default"},
      {"50,000 note-ons at one tick, sung", at_one_tick(50'000), "Mixed Choir Aah"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mid = dir_ / "flood.mid";
    const auto flac = dir_ / "flood.flac";
    std::filesystem::remove(flac);
    {
      std::ofstream f(mid, std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    }
    const auto run = orvane::test::run_child({CANTIVA_CLI, "render", mid.string(), "-o", flac.string(), "--quality",
                                              "draft", "--preset", c.preset, "--max-tail", "2"},
                                             orvane::test::environment_without({}));
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(std::filesystem::exists(flac));
    EXPECT_LT(run.peak_kb, 1'500'000) << run.out;
    std::printf("%s (%zu bytes): peak %.0f MB\n", c.name, c.file.size(), static_cast<double>(run.peak_kb) / 1e3);
  }
}

}  // namespace
