// The `video` command up to its job: the options as the parser takes them,
// its help, and every refusal (through the real cantiva-cli, with a private
// home), each one sentence with exit code 2 that leaves no file behind; and
// the summary line.
#include "console/video_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <variant>

#include "console/commands.hpp"
#include "console/video_rig.hpp"
#include "video/job_rig.hpp"
#include "video/pictures.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = orvane::cli;
namespace video = orvane::video;

// Puts the subcommand's name in front, as the command line would have it, and runs the parser with
// no process started. The two outcomes share one variant: an int is the exit code of a line the
// parser ended itself, a VideoArgs is a line it took. A test must therefore ask which one it holds
// before calling std::get.
std::variant<video::VideoArgs, int> parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "video");
  auto m = cli::parse(orvane::console::cli_app(), args, "cantiva-cli");
  if (auto* exit = std::get_if<cli::Exit>(&m)) return exit->code;
  return video::VideoArgs::from(std::get<cli::Matches>(m));
}

TEST(VideoArgs, WhatTheParserTakes) {
  auto got = parsed({"song.mid"});
  ASSERT_TRUE(std::holds_alternative<video::VideoArgs>(got));
  video::VideoArgs defaults;
  defaults.input = "song.mid";
  // The sound options are copied from the result so that the comparison below judges the video's
  // own fields; they get their own check further down.
  defaults.sound = std::get<video::VideoArgs>(got).sound;
  // Comparing with a default-constructed VideoArgs ties the parser's defaults to the struct's. The
  // literal values after it are still needed: if both changed together, this equality would go on
  // holding.
  EXPECT_EQ(std::get<video::VideoArgs>(got), defaults);
  const auto& d = std::get<video::VideoArgs>(got);
  EXPECT_FALSE(d.output || d.title || d.picture || d.note_color);
  EXPECT_EQ(d.second_line, "");
  EXPECT_EQ(d.theme, "tarvo");
  EXPECT_EQ(d.picture_look, "as-is");
  EXPECT_EQ(d.picture_position, 500);
  EXPECT_FALSE(d.landscape || d.no_tag || d.no_end_card || d.no_progress_bar || d.melvarre || d.software);
  EXPECT_EQ(d.sound, orvane::sound::SoundArgs{});

  // A value may begin with a dash: -20 belongs to --picture-position and isn't read as another
  // option. It also arrives unclamped, though the help gives the range as 0..1000.
  got = parsed({"song.mid", "-o", "out.mp4", "--picture", "p.jpg", "--picture-position", "-20"});
  ASSERT_TRUE(std::holds_alternative<video::VideoArgs>(got));
  EXPECT_EQ(std::get<video::VideoArgs>(got).output, fs::path("out.mp4"));
  EXPECT_EQ(std::get<video::VideoArgs>(got).picture, fs::path("p.jpg"));
  EXPECT_EQ(std::get<video::VideoArgs>(got).picture_position, -20);

  // The sound options stand anywhere among the others.
  got = parsed({"--seed",
                "7",
                "song.mid",
                "--landscape",
                "--quality",
                "draft",
                "--title",
                "",
                "--no-tag",
                "--picture=p.png",
                "--picture-position=+1500",
                "--picture-look",
                "As Is",
                "--note-color",
                "COLORS",
                "--melvarre",
                "--software",
                "--no-end-card",
                "--no-progress-bar",
                "--theme",
                "warm"});
  ASSERT_TRUE(std::holds_alternative<video::VideoArgs>(got));
  const auto& a = std::get<video::VideoArgs>(got);
  EXPECT_EQ(a.sound.seed, 7u);
  EXPECT_EQ(a.sound.quality, orvane::sound::Quality::Draft);
  // An empty title counts as given, so the optional holds "", while in the first case, without
  // --title, it holds nothing.
  EXPECT_EQ(a.title, "");
  // The explicit plus sign is accepted, and 1500 passes the upper end of the help's range
  // unchanged.
  EXPECT_EQ(a.picture_position, 1500);
  // The look stays spelled as it was typed; the parser accepts "As Is" without turning it into
  // as-is.
  EXPECT_EQ(a.picture_look, "As Is");
  EXPECT_EQ(a.note_color, "COLORS");
  EXPECT_EQ(a.theme, "warm");
  EXPECT_TRUE(a.landscape && a.no_tag && a.no_end_card && a.no_progress_bar && a.melvarre && a.software);

  // Usage errors, exit code 2.
  for (const std::vector<std::string>& line : {std::vector<std::string>{"song.mid", "--note-color", "#ff0000"},
                                               {"song.mid", "--picture-look", "dimmed"},
                                               {"song.mid", "--picture-position", "1.5"},
                                               {"song.mid", "--landscape=yes"},
                                               {}})
    EXPECT_EQ(parsed(line), (std::variant<video::VideoArgs, int>(2))) << (line.empty() ? "(none)" : line.back());
}

class VideoCommand : public orvane::test::VideoCliTest {};

TEST_F(VideoCommand, HelpListsTheOptionsInTheirOrder) {
  const auto help = video({"--help"});
  EXPECT_EQ(help.code, 0);
  // The second way to ask runs without the private home of video(), so equal output also shows
  // that the help doesn't depend on those folders.
  const auto other = orvane::test::shell(orvane::test::shell_quote(CANTIVA_CLI) + " help video", songs_);
  EXPECT_EQ(other.out, help.out);
  EXPECT_EQ(other.code, help.code);
  // Each search starts where the previous text was found, so a text that occurs only earlier in
  // the help fails. The value names matter here: "--picture <FILE>" can't be satisfied by
  // --picture-look.
  std::size_t at = 0;
  for (const char* text :
       {"Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, the level Render writes at "
        "first; #116)",
        "<INPUT>",
        "Input MIDI file",
        "-o, --output <OUTPUT>",
        "--preset",
        "--seed",
        "--title <TITLE>",
        "--second-line <SECOND_LINE>",
        "--theme <THEME>",
        "The colours: tarvo, warm or light",
        "--landscape",
        "--no-tag",
        "Leave out the \"Made with\" line along the bottom",
        "--no-end-card",
        "--no-progress-bar",
        "--melvarre",
        "Made with Melvarre + Cantiva",
        "--software",
        "Encode with the software encoder (libx264), never the graphics hardware's",
        "--picture <FILE>",
        "--picture-look <PICTURE_LOOK>",
        "--picture-position <0..1000>",
        "--note-color <colors|#RRGGBB>"}) {
    const auto found = help.out.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " (in order) in\n" << help.out;
    at = found;
  }
  // An upper-case LANDSCAPE would be a value's name, as TITLE is for --title; the switch takes
  // none, and the parser test refuses --landscape=yes.
  EXPECT_EQ(help.out.find("LANDSCAPE"), std::string::npos) << help.out;
  // The command list names it last.
  const auto all = orvane::test::shell(orvane::test::shell_quote(CANTIVA_CLI) + " --help", songs_);
  const auto listed = all.out.find("  video ");
  // This must stop the test before the comparison: npos is the largest size_t, so a missing entry
  // would otherwise count as listed last.
  ASSERT_NE(listed, std::string::npos) << all.out;
  EXPECT_GT(listed, all.out.find("  selections "));
}

TEST_F(VideoCommand, RefusalsAreOneSentenceAndLeaveNothing) {
  // Real songs under both extensions let the cases get past the MIDI check to the later refusals.
  // The two files made after them hold only the four bytes MThd.
  orvane::test::video_rig::write_song(songs_ / "song.mid", 1.0);
  orvane::test::video_rig::write_song(songs_ / "SONG.MIDI", 1.0);
  std::ofstream(songs_ / "song.txt") << "MThd";
  std::ofstream(songs_ / ".mid") << "MThd";
  ASSERT_TRUE(orvane::test::solid_picture(songs_ / "p.png", 16, 16, {200, 30, 30}));
  // A hard link gives the song a second name with nothing in common with the first, so refusing -o
  // same.mp4 takes a comparison of the files themselves, not of their paths.
  ASSERT_EQ(::link((songs_ / "song.mid").c_str(), (songs_ / "same.mp4").c_str()), 0);
  const std::string songs = songs_.string();
  // This sentence carries the full path though the argument is relative, while the picture
  // sentences repeat the argument as typed.
  const std::string not_midi = "That isn't a MIDI file Cantiva can open: " + songs + "/song.txt.";
  // Serves twice: it refuses a colour of five digits, and where it appears after --picture-look it
  // proves that the look before it was accepted.
  const std::string bad_colour = "The video's note color must be colors or #RRGGBB, not “#12345”.";
  // The sentence stands without "error: " and the newline, which the loop adds. An empty one means
  // that just the form of the message is checked.
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  // The expected sentences fix the order of the checks: theme, then input, then picture. A quote,
  // tab or backslash in a theme comes back escaped, which keeps the refusal on one line. p.bmp is
  // never created, yet it gets the sentence about reading, not the one about a missing photo.
  const Case cases[] = {
      {{"song.mid", "--theme", "blue"}, "no theme \"blue\": tarvo, warm or light"},
      {{"song.mid", "--theme", "a\"b\tc\\"}, "no theme \"a\\\"b\\tc\\\\\": tarvo, warm or light"},
      {{"song.mid", "--theme", ""}, "no theme \"\": tarvo, warm or light"},
      // Accepted themes: the next check speaks.
      {{"song.txt", "--theme", "DARK"}, not_midi},
      {{"song.txt", "--theme", "Tarvo"}, not_midi},
      {{"song.txt", "--theme", "tarvo"}, not_midi},
      {{"song.txt"}, not_midi},
      {{".mid"}, "That isn't a MIDI file Cantiva can open: " + songs + "/.mid."},
      {{"gone.mid"}, "That isn't a MIDI file Cantiva can open: " + songs + "/gone.mid."},
      {{songs + "/song.mid", "--picture", "p.png", "--picture-look", "blurry"},
       "no picture look \"blurry\": as-is, dimmed or blurred"},
      {{"song.mid", "--picture", "p.png", "--picture-look", ""}, "no picture look \"\": as-is, dimmed or blurred"},
      {{"song.mid", "--picture", "p.png", "--picture-look", "As Is", "--note-color", "#12345"}, bad_colour},
      {{"song.mid", "--picture", "p.png", "--picture-look", "Blurred and Dimmed", "--note-color", "#12345"},
       bad_colour},
      {{"SONG.MIDI", "--picture", "missing.png"}, "The background picture missing.png isn't there any more."},
      {{"song.mid", "--picture", "p.bmp"},
       "The background picture p.bmp couldn't be read. Choose a JPEG or PNG photo."},
      {{"song.mid", "-o", "song.mid"}, "the output song.mid is the input MIDI file"},
      {{"song.mid", "-o", "../songs/./song.mid"}, "the output ../songs/./song.mid is the input MIDI file"},
      {{"song.mid", "-o", "same.mp4"}, "the output same.mp4 is the input MIDI file"},
      {{"song.mid", "-o", ""}, "cannot make an empty path absolute"},
      {{"song.mid", "--piano", "no such piano"}, ""},  // the sound options' own sentence
  };
  // Taken once, after the setup, and compared after each case, so a stray file is reported under
  // the trace of the case that left it.
  const auto before = names_in(songs_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] + " " + c.args.back() : ""));
    const auto r = video(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    if (c.sentence.empty()) {
      // The first newline must also be the last character, which makes the message exactly one
      // line.
      EXPECT_TRUE(r.err.starts_with("error: ") && r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1)
          << r.err;
    } else {
      EXPECT_EQ(r.err, "error: " + c.sentence + "\n");
    }
    // The default videos folder lies under Documents, so a refusal has to come before that folder
    // is created.
    EXPECT_FALSE(fs::exists(home_ / "Documents"));
    EXPECT_EQ(names_in(songs_), before);
  }
}

TEST(VideoSummary, SaysWhereTheVideoWentAndHowItWasMade) {
  // The song's 6.0 s become 9.5 s when the last argument is true and 8.0 s when it is false; the
  // 12.345 s of work are shown as 12.3.
  video::make::Made made{"/x/y.mp4", "Level: -14.0 LUFS", 6.0, 12.345, false};
  EXPECT_EQ(video::summary("/x/y.mp4", made, true), "/x/y.mp4 (9.5 s, made in 12.3 s): Level: -14.0 LUFS");
  EXPECT_EQ(video::summary("/x/y.mp4", made, false), "/x/y.mp4 (8.0 s, made in 12.3 s): Level: -14.0 LUFS");
  made.software = true;
  // The path printed is the first argument, not the one held in `made`, which still says /x/y.mp4.
  EXPECT_EQ(video::summary("out/z.mp4", made, true),
            "out/z.mp4 (9.5 s, made in 12.3 s, on the software encoder after the hardware's failed): Level: -14.0 "
            "LUFS");
}

}  // namespace
