// The lyrics editor: its count of lines and syllables against texts whose
// answer is known, the count following what is typed into the field, and
// OK storing the words in a real App as the explanation says.
#include <gtest/gtest.h>

#include <string>

#include "live/action.hpp"
#include "voices/text/lyrics.hpp"
#include "window/dialog_case.hpp"
#include "window/lyrics.hpp"

namespace {

namespace live = orvane::live;
using orvane::window::lyric_lines;
using orvane::window::lyrics_count;

TEST(LyricsCount, CountsLinesThatHoldALetterAndTheParsersSyllables) {
  struct Case {
    const char* text;
    std::size_t lines;
    const char* count;  // none: not checked
  } cases[] = {
      {"", 0, "0 lines \u00b7 0 syllables"},
      {"la", 1, "1 line \u00b7 1 syllable"},
      {"la la\nla", 2, "2 lines \u00b7 3 syllables"},
      // Digits and punctuation alone make no line.
      {"123, 456!\n-- ...\nla", 1, nullptr},
      // CR LF is a line break like LF.
      {"la\r\nla\r\n", 2, nullptr},
      {"\r\n\r\n", 0, nullptr},
      // Letters of other scripts count.
      {"\u00e9t\u00e9\n\u041f\u0440\u0438\u0432\u0435\u0442\n\u65e5\u672c", 3, nullptr},
      // Blank lines between verses count for nothing.
      {"one\n\n\ntwo\n", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lyric_lines(c.text), c.lines);
    if (c.count != nullptr) {
      EXPECT_EQ(lyrics_count(c.text), c.count);
    }
  }
  // CR LF and LF give the same count, the parser's half as well.
  EXPECT_EQ(lyrics_count("sun comes up\r\nslow\r\n"), lyrics_count("sun comes up\nslow\n"));
  const std::string verse(orvane_core::voices::lyrics::default_verse());
  EXPECT_EQ(lyrics_count(verse).substr(0, 7), "4 lines");
}

class LyricsTest : public orvane::test::DialogCase {
 protected:
  live::Lyrics* lyrics() const { return gui_->app.dialog ? std::get_if<live::Lyrics>(&*gui_->app.dialog) : nullptr; }
  void type(std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
};

TEST_F(LyricsTest, TheFieldTakesTheTypingAtOnceAndTheCountFollows) {
  gui_->app.params.lyrics = "";
  gui_->app.run_action(live::Action::Lyrics);
  ASSERT_NE(lyrics(), nullptr);
  lyrics()->text.clear();
  settle();
  EXPECT_TRUE(drawn("0 lines \u00b7 0 syllables"));
  type("la la la");
  ASSERT_NE(lyrics(), nullptr);
  EXPECT_EQ(lyrics()->text, "la la la");
  frame();
  EXPECT_TRUE(drawn("1 line \u00b7 3 syllables"));
  // A text longer than the field's first buffer grows it.
  const std::string more(300, 'a');
  type(" " + more);
  ASSERT_NE(lyrics(), nullptr);
  EXPECT_EQ(lyrics()->text, "la la la " + more);
  // A click on the dimmed screen leaves the editor open; the field takes
  // the keyboard again.
  click(30.0f, 600.0f);
  settle();
  ASSERT_NE(lyrics(), nullptr);
  type("!");
  ASSERT_NE(lyrics(), nullptr);
  EXPECT_TRUE(lyrics()->text.ends_with("a!"));
  // Cancel drops the text.
  ASSERT_TRUE(click_on("Cancel"));
  EXPECT_FALSE(gui_->app.dialog);
  EXPECT_EQ(gui_->app.params.lyrics, std::optional<std::string>(""));
}

TEST_F(LyricsTest, OkStoresTheWordsOrNoneAndSwitchesLyricsOn) {
  const std::string verse(orvane_core::voices::lyrics::default_verse());
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> stored;
    const char* status;
  } cases[] = {
      {"empty", "", std::nullopt, "Lyrics: the test verse, Lyrics on."},
      {"the test verse unchanged", verse, std::nullopt, "Lyrics: the test verse, Lyrics on."},
      {"words", "sun comes up\nslow", "sun comes up\nslow",
       "Lyrics set and Lyrics on: the voice sings them from the next note. Save the preset to keep them with it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui_->app.params.lyrics = "before";
    ASSERT_TRUE(gui_->app.params.set("voice_lyrics", 0.0));
    gui_->app.run_action(live::Action::Lyrics);
    ASSERT_NE(lyrics(), nullptr);
    EXPECT_EQ(lyrics()->text, "before");
    lyrics()->text = c.text;
    settle();
    ASSERT_TRUE(click_on("OK"));
    EXPECT_FALSE(gui_->app.dialog);
    EXPECT_EQ(gui_->app.params.lyrics, c.stored);
    EXPECT_EQ(gui_->app.params.get("voice_lyrics"), 1.0);
    EXPECT_EQ(gui_->app.status, c.status);
  }
  // A sound without lyrics opens on the test verse.
  gui_->app.params.lyrics.reset();
  gui_->app.run_action(live::Action::Lyrics);
  ASSERT_NE(lyrics(), nullptr);
  EXPECT_EQ(lyrics()->text, verse);
}

}  // namespace
