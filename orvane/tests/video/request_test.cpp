// Video requests from the command line's video options and from the
// composing program's "/ov/make_video": the words each choice takes, the
// sentences of those it refuses, titles cut by characters, and the news
// address.
#include "video/request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_folder.hpp"
#include "video/backdrop.hpp"

namespace {

namespace hand = orvane::video::hand;
namespace fs = std::filesystem;
using orvane::osc::Arg;

// The picture file holds plain text, not an image. Requests that name it are still accepted, which
// shows that a request is checked without decoding its picture.
class VideoRequest : public orvane::test::TempFolderTest {
 protected:
  VideoRequest() : TempFolderTest("orvane_video_request_") {}
  void SetUp() override {
    // The base's set-up runs first, since the picture's path is built from its folder.
    TempFolderTest::SetUp();
    picture_ = (dir_ / "sea.png").string();
    std::ofstream(picture_) << "not decoded here";
  }
  std::string picture_;
};

// The count is of pieces, not bytes: 250 times “é” is 250 characters but 500 bytes in UTF-8. The
// title and second-line tests rely on that difference.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Words are matched without regard to case. A folder that is missing or empty falls back to
// Orvane, and “cantiva” means the same folder. A refused word is quoted back as it was typed.
TEST(VideoRequestWords, FoldersAndSwitches) {
  struct Folder {
    std::optional<std::string_view> word;
    std::expected<hand::VideoFolder, std::string> meant;
  };
  const Folder folders[] = {
      {std::nullopt, hand::VideoFolder::Orvane},
      {"", hand::VideoFolder::Orvane},
      {"MELVARRE", hand::VideoFolder::Melvarre},
      {"Cantiva", hand::VideoFolder::Orvane},
      {"orvane", hand::VideoFolder::Orvane},
      {"videos", std::unexpected("The video's folder must be melvarre or cantiva, not “videos”.")},
      {"Ménage", std::unexpected("The video's folder must be melvarre or cantiva, not “Ménage”.")},
  };
  // Comparing the two expected values checks the folder when the word is accepted and the whole
  // sentence when it is refused.
  for (const Folder& f : folders) EXPECT_EQ(hand::folder_sent(f.word), f.meant) << f.word.value_or("(none)");

  struct Switch {
    std::string_view word;
    std::expected<bool, std::string> meant;
  };
  // The function under test receives only the word, not the option it came from, so one sentence
  // names all three switches.
  const auto refused = [](std::string_view w) {
    return std::unexpected("The video's --tag, --end-card and --progress-bar take on or off, not “" + std::string(w) +
                           "”.");
  };
  // Unlike the folder, an empty switch is refused rather than read as not given.
  const Switch switches[] = {
      {"Yes", true},     {"1", true},         {"ON", true},
      {"true", true},    {"0", false},        {"off", false},
      {"No", false},     {"FALSE", false},    {"maybe", refused("maybe")},
      {"", refused("")}, {"2", refused("2")},
  };
  for (const Switch& s : switches) EXPECT_EQ(hand::on_off(s.word), s.meant) << s.word;
}

// The order of the checks decides which sentence comes back when several choices are bad: the
// picture first, then the note colour, then the colours.
TEST_F(VideoRequest, ChoicesAreCheckedInTheirOrder) {
  struct Case {
    const char* name;
    hand::Sent sent;
    std::optional<std::string> refused;  // the sentence, or none when accepted
    // By default a case expects no note colour and both positions in the middle, at 500 of 0 to
    // 1000.
    std::optional<hand::NoteColour> note = std::nullopt;
    std::array<std::int64_t, 2> positions = {500, 500};
  };
  // This file is never created, so the path names a picture that is not there.
  const std::string missing = (dir_ / "gone.png").string();
  // A good note colour without a picture is accepted but leaves no note in the result, while a
  // malformed one is refused even then. A position moves only one of the pair, cut to its range:
  // landscape turns 1500 into 1000 in the second place, and vertical turns -20 into 0 in the
  // first.
  const Case cases[] = {
      {"a colour with a picture",
       {.picture = picture_, .note = "#FF8000"},
       {},
       hand::NoteColour{hand::Way::Picker, {255, 128, 0}}},
      {"lower-case digits",
       {.picture = picture_, .note = "#ff80a0"},
       {},
       hand::NoteColour{hand::Way::Picker, {255, 128, 160}}},
      {"the theme's colours", {.picture = picture_, .note = "Colors"}, {}, hand::NoteColour{hand::Way::Theme, {}}},
      {"no colour word with a picture", {.picture = picture_}, {}, hand::NoteColour{hand::Way::Theme, {}}},
      {"a colour without a picture", {.note = "#FF8000"}, {}},
      {"four digits", {.note = "#FF80"}, "The video's note color must be colors or #RRGGBB, not “#FF80”."},
      {"no hash", {.note = "FF8000"}, "The video's note color must be colors or #RRGGBB, not “FF8000”."},
      {"not hexadecimal", {.note = "#GG8000"}, "The video's note color must be colors or #RRGGBB, not “#GG8000”."},
      {"a missing picture first",
       {.colours = "blue", .picture = missing, .note = "#FF80"},
       orvane::video::backdrop::gone(missing)},
      {"a colour before the colours",
       {.colours = "blue", .note = "#FF80"},
       "The video's note color must be colors or #RRGGBB, not “#FF80”."},
      {"colours", {.colours = "blue"}, "The video's colors must be Tarvo, Warm or Light, not “blue”."},
      {"shape", {.shape = "square"}, "The video's shape must be vertical or landscape, not “square”."},
      {"wide, far past the end", {.shape = "Landscape", .position = 1500}, {}, std::nullopt, {500, 1000}},
      {"tall, before the start", {.shape = "VERTICAL", .position = -20}, {}, std::nullopt, {0, 500}},
      {"empty words are not given", {.second = "", .colours = "", .shape = "", .picture = "", .note = ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = hand::choices_sent(c.sent);
    if (c.refused) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.refused);
      // A refused request holds no choices, so the checks below must not read it.
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->note, c.note);
    EXPECT_EQ(got->positions, c.positions);
    EXPECT_TRUE(got->changed.empty() && got->colours.empty());
  }

  // The theme words and the switches; what is left out is on, tall, Tarvo.
  const auto warm = hand::choices_sent({.colours = "WARM", .tag = false, .bar = true});
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->theme, hand::ThemeName::Warm);
  EXPECT_FALSE(warm->tag);
  EXPECT_TRUE(warm->card && warm->bar);
  EXPECT_FALSE(warm->landscape);
  // “dark” is accepted as another word for Tarvo, although the refusal's sentence does not list
  // it.
  EXPECT_EQ(hand::choices_sent({.colours = "dark"})->theme, hand::ThemeName::Tarvo);
  EXPECT_EQ(hand::choices_sent({.colours = "Light"})->theme, hand::ThemeName::Light);
  EXPECT_EQ(hand::choices_sent({.picture = picture_})->picture, fs::path(picture_));
  // Characters, not bytes.
  EXPECT_EQ(hand::choices_sent({.second = repeated("é", 250)})->second, repeated("é", 200));
}

TEST_F(VideoRequest, TheCommandLinesRequest) {
  // A title alone asks for nothing; without a file to make the video from there is no request.
  hand::MakeVideoArgs none;
  none.title = "no file";
  EXPECT_FALSE(none.request());

  // The same arguments are filled in step by step through this test, so each block keeps what the
  // earlier ones set unless it overwrites it.
  hand::MakeVideoArgs a;
  a.make_video = "/songs/My_first  song.mid";
  auto r = a.request();
  ASSERT_TRUE(r);
  // A title left out is made from the file's name: the extension goes, the underscore becomes a
  // space and the double space becomes one.
  EXPECT_EQ(r->title, "My first song");
  EXPECT_EQ(r->folder, hand::VideoFolder::Orvane);
  EXPECT_FALSE(r->reply);  // no news without --reply-port
  EXPECT_FALSE(r->preset);
  // The choices are an optional around an expected, so two things are tested: that they are there
  // at all, and that they hold values and not a sentence.
  ASSERT_TRUE(r->choices && *r->choices);
  EXPECT_EQ(**r->choices, hand::choices_sent({}).value());

  a.title = repeated("é", 250);
  a.reply_port = 9444;
  a.folder = "videos";
  a.tag = "maybe";
  a.end_card = "never";
  a.colors = "blue";
  a.preset = "Smooth Tenor";
  // Bad words do not make the request itself empty. The folder and the choices each carry their
  // own sentence, next to a title, preset and reply address that can still be used.
  r = a.request();
  EXPECT_EQ(r->title, repeated("é", 200));
  // The command line gives only a port, and the news goes to the loopback address.
  EXPECT_EQ(r->reply, (orvane::osc::Address{0x7F000001, 9444}));
  EXPECT_EQ(r->preset, "Smooth Tenor");
  EXPECT_EQ(r->folder.error(), "The video's folder must be melvarre or cantiva, not “videos”.");
  // The first bad switch, before the choices are looked at.
  EXPECT_EQ(r->choices->error(), "The video's --tag, --end-card and --progress-bar take on or off, not “maybe”.");

  a.title = "";  // taken as it is
  // The tag, the end card and the colours were all bad above. Each must be replaced, or the
  // choices would still hold a refusal.
  a.tag = "off";
  a.end_card = "0";
  a.colors = "light";
  a.shape = "landscape";
  a.picture = fs::path(picture_);
  a.picture_position = 1500;
  a.note_color = "#FF8000";
  a.second_line = "the band";
  r = a.request();
  // An empty title that was given stays empty; only one left out is taken from the file's name.
  EXPECT_EQ(r->title, "");
  ASSERT_TRUE(*r->choices) << r->choices->error();
  const hand::Choices& c = **r->choices;
  EXPECT_FALSE(c.tag || c.card);
  EXPECT_TRUE(c.bar && c.landscape);
  EXPECT_EQ(c.theme, hand::ThemeName::Light);
  EXPECT_EQ(c.second, "the band");
  EXPECT_EQ(c.picture, fs::path(picture_));
  EXPECT_EQ(c.note, (hand::NoteColour{hand::Way::Picker, {255, 128, 0}}));
  // The position 1500 is cut to 1000 and lands in the second place because the shape is landscape.
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{500, 1000}));
}

TEST_F(VideoRequest, TheOscAsksRequest) {
  const orvane::osc::Address from{0x7F000001, 40123};
  const auto s = [](std::string v) { return Arg::of_str(std::move(v)); };
  const auto i = [](std::int32_t v) { return Arg::of_int(v); };
  const auto f = [](float v) { return Arg::of_float(v); };

  // The file alone is enough. The reply address is the sender's, so news is on here without being
  // asked for, unlike on the command line.
  auto r = hand::request_from_osc(std::vector<Arg>{s("/songs/Evening_Song.mid")}, from);
  EXPECT_EQ(r.path, fs::path("/songs/Evening_Song.mid"));
  EXPECT_EQ(r.title, "Evening Song");
  EXPECT_FALSE(r.preset);
  EXPECT_EQ(r.reply, from);
  EXPECT_EQ(r.folder, hand::VideoFolder::Orvane);
  ASSERT_TRUE(r.choices && *r.choices);
  EXPECT_TRUE((*r.choices)->tag);

  // Every position, the switches as numbers.
  const std::vector<Arg> all{s("/songs/a.mid"), s("  \t"), s("Warm Choir"), s("the band"), s("warm"),    s("landscape"),
                             f(0.0f),           i(0),      s("MELVARRE"),   s(picture_),   s("#00FF00"), f(0.5f),
                             f(733.6f)};
  // The places are file, title, preset, second line, colours, shape, tag, end card, folder,
  // picture, note colour, progress bar and position. The sender and the reader must agree on this
  // order, since nothing in the message names a value.
  r = hand::request_from_osc(all, from);
  EXPECT_EQ(r.title, "a");  // only white space: the file's name
  EXPECT_EQ(r.preset, "Warm Choir");
  EXPECT_EQ(r.folder, hand::VideoFolder::Melvarre);
  ASSERT_TRUE(*r.choices) << r.choices->error();
  const hand::Choices& c = **r.choices;
  EXPECT_FALSE(c.tag);
  EXPECT_FALSE(c.card);
  // The bar was sent as 0.5: a fraction above zero counts as on and is not first cut to 0.
  EXPECT_TRUE(c.bar);
  EXPECT_EQ(c.theme, hand::ThemeName::Warm);
  EXPECT_TRUE(c.landscape);
  EXPECT_EQ(c.second, "the band");
  EXPECT_EQ(c.note, (hand::NoteColour{hand::Way::Picker, {0, 255, 0}}));
  // The position is rounded, not cut: 733.6 becomes 734.
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{500, 734}));

  // Arguments of another type count as not given: a string where the tag
  // switch goes leaves it on; a number where a word goes is no word.
  r = hand::request_from_osc(std::vector<Arg>{s("/songs/a.mid"), s(repeated("é", 250)), i(3), i(4), f(1.0f), i(9),
                                              s("off"), Arg::other(), i(2)},
                             from);
  EXPECT_EQ(r.title, repeated("é", 200));
  // The preset was sent as the number 3. It counts as not given, which differs from the empty
  // string further down.
  EXPECT_FALSE(r.preset);
  EXPECT_EQ(r.folder, hand::VideoFolder::Orvane);
  ASSERT_TRUE(*r.choices);
  EXPECT_TRUE((*r.choices)->tag && (*r.choices)->card);
  EXPECT_EQ((*r.choices)->theme, hand::ThemeName::Tarvo);

  // The preset and the second line are empty strings here, and the unknown colour word stands in
  // the fifth place.
  r = hand::request_from_osc(std::vector<Arg>{s("/songs/a.mid"), s("T"), s(""), s(""), s("Neon")}, from);
  EXPECT_EQ(r.preset, "");  // given, if empty
  EXPECT_EQ(r.choices->error(), "The video's colors must be Tarvo, Warm or Light, not “Neon”.");
}

TEST(VideoRequestWords, TheThirteenOptionsInTheirOrderAndTheirDescription) {
  // The description starts as “before”, so the last check also shows that it gets replaced.
  orvane::cli::Sub sub{"", "before", {}};
  hand::MakeVideoArgs::include(sub);
  std::vector<std::string> names;
  for (const auto& o : sub.opts) names.push_back(o.long_name);
  // The whole list is compared, so an option added, dropped or moved fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"make-video", "title", "second-line", "colors", "shape", "folder", "tag",
                                             "end-card", "progress-bar", "picture", "picture-position", "note-color",
                                             "reply-port"}));
  EXPECT_EQ(sub.about,
            "`--make-video FILE --title T --preset P --second-line S --colors Tarvo --shape vertical --tag on "
            "--end-card on --progress-bar on [--reply-port N]`: the video made at once in the background, with no "
            "box (Melvarre's hand-off when neither program is running; docs/osc.md). A choice left out takes the "
            "box's first setting");
}

TEST(VideoRequestText, CutsByCharacters) {
  // The limit counts characters, and text shorter than the limit comes back whole. In UTF-8 “歌”
  // takes three bytes, so two of them are six bytes and none is split. The lone byte E9 counts as
  // one character and is kept as it is.
  EXPECT_EQ(hand::first_characters("abc", 2), "ab");
  EXPECT_EQ(hand::first_characters("歌歌歌", 2), "歌歌");
  EXPECT_EQ(hand::first_characters("a\xE9z", 2), "a\xE9");  // an ill-formed byte is one
  EXPECT_EQ(hand::first_characters("", 200), "");
}

}  // namespace
