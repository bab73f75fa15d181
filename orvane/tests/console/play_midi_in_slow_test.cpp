// `play --midi-in` against a JACK server of its own (dummy driver) with
// jackd2's jack_midiseq as the keyboards: the port named in full, voices
// sounding from what it plays, the first listed of two matches, and a text
// nothing matches.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/run_render.hpp"
#include "jack_server.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Ran;

class PlayMidiIn : public orvane::test::TempFolderTest {
 protected:
  PlayMidiIn() : TempFolderTest("play_midi_in_") {}
  Ran play(std::vector<std::string> args) {
    args.insert(args.begin(), "play");
    return orvane::test::cantiva(args, dir_);
  }
  // The input ports `play --list` shows, once `want` is among them.
  std::vector<std::string> inputs(const std::string& want) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
      names.clear();
      std::istringstream in(play({"--list"}).out);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) names.push_back(line.substr(2));
      if (std::ranges::find(names, want) != names.end()) break;
      std::this_thread::sleep_for(50ms);
    }
    return names;
  }
  // A run that is made again while a listing beside another starting JACK
  // server misses the keyboard.
  Ran play_retrying(std::vector<std::string> args) {
    Ran r;
    for (int i = 0; i < 10; ++i) {
      r = play(args);
      if (r.err.find("no MIDI input matching") == std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    return r;
  }
};

TEST_F(PlayMidiIn, AKeyboardOnJackSoundsInThePlayer) {
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up());
  // A chord every half second, held a quarter of a second.
  orvane::test::Spawned keys({"jack_midiseq", "Keys", "24000", "0", "60", "12000", "0", "64", "12000"});
  ASSERT_TRUE(keys.started());
  const auto names = inputs("Keys:out");
  ASSERT_NE(std::ranges::find(names, "Keys:out"), names.end());
  const Ran r = play_retrying({"--silent", "--midi-in", "KEYS", "--duration", "2.5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\nlistening on MIDI input 'Keys:out'\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("voices +[1-9]"))) << r.err;

  const Ran none = play({"--silent", "--midi-in", "zz"});
  EXPECT_EQ(none.code, 2);
  EXPECT_TRUE(none.err.ends_with("error: no MIDI input matching 'zz'\n")) << none.err;
}

TEST_F(PlayMidiIn, OfTwoMatchesTheFirstListed) {
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up());
  orvane::test::Spawned one({"jack_midiseq", "PadsOne", "24000", "0", "60", "8000"});
  orvane::test::Spawned two({"jack_midiseq", "PadsTwo", "24000", "0", "62", "8000"});
  inputs("PadsOne:out");
  const auto names = inputs("PadsTwo:out");
  std::string first;
  for (const auto& n : names)
    if (n.starts_with("Pads") && first.empty()) first = n;
  ASSERT_FALSE(first.empty());
  const Ran r = play_retrying({"--silent", "--midi-in", "pads", "--duration", "0.5"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("\nlistening on MIDI input '" + first + "'\n"), std::string::npos) << r.err;
}

}  // namespace
