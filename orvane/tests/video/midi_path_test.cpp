// Which MIDI files a video may be made of: a local one named by its whole
// path, ending .mid or .midi in any case; every other is refused with the
// sentence that says why.
#include "video/midi_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

namespace {

namespace make = orvane::video::make;
namespace fs = std::filesystem;

class MidiPath : public orvane::test::TempFolderTest {
 protected:
  MidiPath() : TempFolderTest("orvane_midi_path_") {}
};

TEST_F(MidiPath, LocalMidiFilesByTheirWholePathOnly) {
  for (const char* name : {"song.mid", "SONG.MIDI", "a.Mid", "song.txt", ".mid", "song"})
    std::ofstream(dir_ / name) << "MThd";
  fs::create_directory(dir_ / "folder.mid");
  const auto not_midi = [&](const fs::path& p) {
    return "That isn't a MIDI file Cantiva can open: " + p.string() + ".";
  };
  struct Case {
    fs::path path;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {dir_ / "song.mid", std::nullopt},
      {dir_ / "SONG.MIDI", std::nullopt},
      {dir_ / "a.Mid", std::nullopt},
      {dir_ / "song.txt", not_midi(dir_ / "song.txt")},
      {dir_ / ".mid", not_midi(dir_ / ".mid")},
      {dir_ / "song", not_midi(dir_ / "song")},
      {dir_ / "gone.mid", not_midi(dir_ / "gone.mid")},
      {dir_ / "folder.mid", not_midi(dir_ / "folder.mid")},
      {"song.mid", "The MIDI file song.mid must be named by its whole path on this PC."},
      {"\\\\server\\share\\song.mid",
       "The MIDI file \\\\server\\share\\song.mid is on the network. Copy it to this PC first."},
  };
  for (const Case& c : cases) EXPECT_EQ(make::midi_refused(c.path, "Cantiva"), c.refused) << c.path;
  EXPECT_EQ(make::midi_refused(dir_ / "x.txt", "Melvarre"),
            "That isn't a MIDI file Melvarre can open: " + (dir_ / "x.txt").string() + ".");
}

}  // namespace
