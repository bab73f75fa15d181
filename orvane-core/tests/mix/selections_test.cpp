/*
 * Checks the presets and the three selection lists, piano, style and space, that write groups of
 * knobs into a Params. A preset is looked up by its exact name, while a list's find() compares
 * names reduced by plain(). From there a choice goes through apply(), which sets the list's
 * governed knobs, and current() reads the knobs back to tell which choice they amount to. The
 * tests build their own Params, so none depends on another having run.
 */
#include "mix/selections.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane_core;
using namespace orvane_core::mix::selections;

namespace {

// Holds addresses of what the three functions return by reference, so those lists must live as
// long as the program. A further list has to be entered here to get the checks of every choice.
const Selector* const kLists[] = {&piano(), &style(), &space()};

// Looks a choice up as a caller would, by name; the name must exist in the list, and a failure
// prints it.
const Choice& choice(const Selector& list, std::string_view name) {
  const Choice* c = list.find(name);
  EXPECT_NE(c, nullptr) << name;
  return *c;
}

}  // namespace

TEST(Presets, NamesAreExact) {
  // Case matters for presets, unlike for choices, and the wording of the error is fixed to the
  // letter.
  EXPECT_EQ(params::preset("Default").error(), "unknown preset 'Default' (see `cantiva-cli presets`)");
  const auto d = params::preset("default");
  ASSERT_TRUE(d.has_value());
  Params expect;
  EXPECT_EQ(d->values, expect.values);
  EXPECT_EQ(d->curve("damper"), (params::Bars{-0.1, -0.2, -0.25, -0.3, -0.35, -0.4, -0.45, -0.7}));

  const auto upright = params::preset("upright");
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->get("size"), 0.2);
  EXPECT_EQ(upright->get("width"), 0.4);
  EXPECT_TRUE(upright->curves.empty());

  EXPECT_EQ(params::piano_presets().size(), 8u);
  for (const auto& p : params::piano_presets()) EXPECT_TRUE(params::preset(p.name).has_value()) << p.name;
  const auto satin = params::preset("satin");
  EXPECT_EQ(satin->get("reverb_amount"), 0.0);
  EXPECT_EQ(satin->get("aftersound"), -18.0);
}

TEST(Selections, PlainKeepsLettersAndDigitsInLowerCase) {
  // Some literals are cut in two after an escape because \x swallows every hex digit that follows:
  // the C of COLE would otherwise be read as part of \x89.
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"Living Room", "livingroom"},
      {"living-room", "livingroom"},
      {"LIVING ROOM", "livingroom"},
      {"Honky-tonk!", "honkytonk"},
      {"  Room 27 ", "room27"},
      {"\xc3\x89"
       "COLE",
       "\xc3\xa9"
       "cole"},  // ÉCOLE -> école
      {"Stra\xc3\x9f"
       "e",
       "stra\xc3\x9f"
       "e"},  // ß has no single upper case
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ
      {"\xc4\xb0"
       "stanbul",
       "i\xcc\x87"
       "stanbul"},                             // İ lowers to two characters
      {"\xd9\xa3\xe2\x80\x94x", "\xd9\xa3x"},  // Arabic-Indic 3 kept, em dash dropped
      {"a\xff"
       "b",
       "ab"},  // a stray byte is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.text), c.plain) << c.text;
}

TEST(Selections, FindByPlainName) {
  EXPECT_EQ(space().find("CONCERT HALL")->name, "Concert Hall");
  EXPECT_EQ(space().find("concert-hall")->name, "Concert Hall");
  // The whole plain name has to match; a part such as the Hall of Concert Hall finds nothing.
  EXPECT_EQ(space().find("Hall"), nullptr);
  EXPECT_EQ(style().find("honky tonk")->name, "Honky-tonk");
  EXPECT_EQ(piano().find("Baby Grand")->level, 0.7);
}

// Every choice of every list sets every governed knob and nothing else, in
// range; applying it makes the list show it (or an earlier equal choice).
TEST(Selections, EveryChoiceSetsExactlyItsListsKnobs) {
  for (const Selector* list : kLists) {
    // The level knob must come first among the governed ones.
    EXPECT_EQ(list->governed.front(), list->level) << list->name;
    for (const auto& c : list->choices) {
      // values() gives one pair per governed knob, in the order of governed, including knobs the
      // choice itself does not name.
      const auto vals = list->values(c);
      ASSERT_EQ(vals.size(), list->governed.size());
      for (std::size_t i = 0; i < vals.size(); ++i) EXPECT_EQ(vals[i].first, list->governed[i]);
      for (const auto& [knob, value] : c.settings)
        EXPECT_NE(std::find(list->governed.begin(), list->governed.end(), knob), list->governed.end())
            << c.name << " " << knob;

      Params before;
      ASSERT_TRUE(before.set("reverb_amount", 0.7));  // something every list's choice may override
      ASSERT_TRUE(before.set("gain", -3));            // governed by none
      Params p = before;
      list->apply(c, p);
      // The registry and Params::values share one index, so the name at i tells whether the value
      // at i was allowed to move.
      for (std::size_t i = 0; i < params::kParamCount; ++i) {
        const auto name = params::registry()[i].name;
        const bool governed = std::find(list->governed.begin(), list->governed.end(), name) != list->governed.end();
        if (!governed) {
          EXPECT_EQ(p.values[i], before.values[i]) << c.name << " moved " << name;
        }
      }
      for (const auto& [knob, value] : vals) EXPECT_EQ(p.get(knob), value) << c.name << " " << knob;
      const Choice* shown = list->current(p);
      ASSERT_NE(shown, nullptr) << c.name;
      // Compares values and not pointers: where two choices set equal values, current() may return
      // the earlier one.
      EXPECT_EQ(list->values(*shown), vals) << c.name << " shows as " << shown->name;
    }
  }
}

TEST(Selections, ChoicesResetWhatTheyDoNotName) {
  Params p;
  piano().apply(choice(piano(), "Small Upright"), p);
  EXPECT_EQ(p.get("strike_position"), 0.135);
  EXPECT_EQ(p.get("piano_level"), 1.4);
  // Applied over the upright in the same Params: the level must fall from 1.4 to 0.0 and the
  // strike position move from 0.135 to 0.12, so nothing of the earlier choice stays.
  piano().apply(choice(piano(), "Grand"), p);
  EXPECT_EQ(p.get("strike_position"), 0.12);
  EXPECT_EQ(p.get("piano_level"), 0.0);

  space().apply(choice(space(), "Cathedral"), p);
  EXPECT_EQ(p.get("reverb_amount"), 0.35);
  EXPECT_EQ(p.get("reverb_decay"), 4);
  EXPECT_EQ(p.get("reverb_predelay"), 45);
  EXPECT_EQ(p.get("reverb_character"), 22);
  // Dry has to undo what Cathedral set, for example the decay of 4 and the predelay of 45, by
  // returning these knobs to their defaults.
  space().apply(choice(space(), "Dry"), p);
  const Params defaults;
  for (auto knob :
       {"reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness", "reverb_character"})
    EXPECT_EQ(p.get(knob), defaults.get(knob)) << knob;

  // The room comes first, the choice's own settings after it.
  space().apply(choice(space(), "Cavern"), p);
  EXPECT_EQ(p.get("reverb_amount"), 0.5);
  EXPECT_EQ(p.get("reverb_decay"), 7);
  EXPECT_EQ(p.get("reverb_character"), 28);
}

TEST(Selections, CurrentIgnoresLevelAndReverbWhenOff) {
  Params p;
  space().apply(choice(space(), "Dry"), p);
  ASSERT_TRUE(p.set("reverb_size", 0.9));  // moved by hand, the reverb still off
  EXPECT_EQ(space().current(p)->name, "Dry");
  // The side microphone is not a reverb knob, so it counts even while the reverb is off, and no
  // choice matches any more.
  ASSERT_TRUE(p.set("mic_side", 0.3));
  EXPECT_EQ(space().current(p), nullptr);

  Params q;
  style().apply(choice(style(), "Jazz"), q);
  // The list's level knob is left out of the match, so a style made louder or softer keeps its
  // name.
  ASSERT_TRUE(q.set("style_level", -5));
  EXPECT_EQ(style().current(q)->name, "Jazz");
  ASSERT_TRUE(q.set("bell", 0.7 + 1e-10));  // within 1e-9 counts as equal
  EXPECT_EQ(style().current(q)->name, "Jazz");
  // Now 0.1 away from Jazz's 0.7, far beyond the tolerance, and no other style fits.
  ASSERT_TRUE(q.set("bell", 0.8));
  EXPECT_EQ(style().current(q), nullptr);

  // With the reverb on, its values count.
  Params r;
  space().apply(choice(space(), "Concert Hall"), r);
  EXPECT_EQ(space().current(r)->name, "Concert Hall");
  // The same change that left Dry showing above now clears the selection, because the reverb is
  // on.
  ASSERT_TRUE(r.set("reverb_size", 0.9));
  EXPECT_EQ(space().current(r), nullptr);
}
