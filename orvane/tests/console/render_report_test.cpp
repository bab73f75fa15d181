// The render report's and the load report's exact text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/render_report.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"

namespace {

using orvane::console::Report;
using orvane_core::mix::BlockCost;

TEST(RenderReport, LayoutAndOrder) {
  Report r;
  // Backslashes and quotes in a path must come out escaped, as must the tab in the second warning
  // below.
  r.input = "C:\\songs\\a \"b\".mid";
  r.output = "out.flac";
  r.preset = "default";
  r.quality = "final";
  r.sample_rate = 48000;
  // The parameters are written as an array of pairs, which keeps their given order; "size" stays
  // ahead of "gain", where sorted keys would swap them.
  r.params = {{"size", 1.0}, {"gain", -6.5}};
  r.notes = 12;
  r.oscillators = 0;
  r.duration_seconds = 2.5;
  // A silent take's peak is minus infinity, which JSON has no number for, so the report gives
  // null.
  r.peak_dbfs = -std::numeric_limits<double>::infinity();
  r.render_seconds = 0.25;
  r.realtime_factor = 10.0;
  r.vary = orvane::console::VaryFacts{40, 7, -1.25};
  r.warnings = {"no notes in input", "tab\there"};
  // The whole text is compared, so key order, the two-space indent and the ".0" on whole doubles
  // are all fixed here. The gain that was never set appears as null.
  const std::string expected = R"({
  "input": "C:\\songs\\a \"b\".mid",
  "output": "out.flac",
  "preset": "default",
  "quality": "final",
  "sample_rate": 48000,
  "params": [
    [
      "size",
      1.0
    ],
    [
      "gain",
      -6.5
    ]
  ],
  "stats": {
    "notes": 12,
    "oscillators": 0,
    "duration_seconds": 2.5,
    "peak_dbfs": null
  },
  "render_seconds": 0.25,
  "realtime_factor": 10.0,
  "normalized_gain_db": null,
  "vary": {
    "strength": 40,
    "seed": 7,
    "trim_db": -1.25
  },
  "warnings": [
    "no notes in input",
    "tab\there"
  ]
})";
  EXPECT_EQ(orvane::console::report_text(r), expected);
}

TEST(RenderReport, WithoutVariationOrWarnings) {
  Report r;
  r.quality = "final";
  r.peak_dbfs = -1.0;
  r.normalized_gain_db = 3.5;
  r.input = std::string("bad\xff.mid");  // a byte with no text form
  const std::string text = orvane::console::report_text(r);
  // An absent variation drops its key altogether, unlike the normalized gain, whose key stays with
  // a null value.
  EXPECT_EQ(text.find("\"vary\""), std::string::npos);
  EXPECT_NE(text.find("\n  \"warnings\": []\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"normalized_gain_db\": 3.5,"), std::string::npos);
  EXPECT_NE(text.find("\"params\": [],"), std::string::npos);
  // The byte 0xff is never valid in UTF-8. It is replaced by U+FFFD, whose three bytes are ef bf
  // bd, so an odd file name still gives a readable report.
  EXPECT_NE(text.find("\"input\": \"bad\xef\xbf\xbd.mid\""), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST(LoadReport, TextAtEachRate) {
  // The loads are floats widened to double: 0.1f prints as 0.10000000149011612, while 0.25 is
  // exact. The NaN load becomes null, and 65535 is the largest 16-bit count.
  const std::vector<BlockCost> blocks{{0.1f, 2, 3}, {0.25f, 0, 65535}, {std::nanf(""), 0, 0}};
  EXPECT_EQ(
      orvane::console::load_report_text(blocks, 48000.0),
      "{\"block_seconds\":0.021333333333333333,\"blocks\":[{\"load\":0.10000000149011612,\"note_ons\":2,"
      "\"voices\":3},{\"load\":0.25,\"note_ons\":0,\"voices\":65535},{\"load\":null,\"note_ons\":0,\"voices\":0}]}");
  // The expected block lengths are those of 1024 frames: 1024 / 44100 is about 0.02322 s, and 1024
  // / 96000 about 0.01067 s.
  EXPECT_EQ(orvane::console::load_report_text({}, 44100.0), "{\"block_seconds\":0.023219954648526078,\"blocks\":[]}");
  EXPECT_EQ(orvane::console::load_report_text({}, 96000.0), "{\"block_seconds\":0.010666666666666666,\"blocks\":[]}");
  // A rate of zero gives no finite block length, so the field is null and the text remains valid
  // JSON.
  EXPECT_EQ(orvane::console::load_report_text({}, 0.0), "{\"block_seconds\":null,\"blocks\":[]}");
}

// An engine that says it holds more voices than a block cost can count.
class Crowd final : public orvane_core::Engine {
 public:
  // Events are ignored here, so the note count checked below cannot come from the engine; it has
  // to come from the song.
  void event(std::size_t, orvane_core::EventKind) override {}
  void process(std::span<float> left, std::span<float> right) override {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  }
  void process_piece(std::span<float> left, std::span<float> right) override { process(left, right); }
  bool idle() const override { return true; }
  // This is above 65535 on purpose: cut to 16 bits, 70000 would wrap to 4464 and look like a
  // believable count.
  std::size_t active_voices() const override { return 70000; }
};

TEST(LoadReport, VoicesBeyondCountingAreHeld) {
  Crowd engine;
  // The note ends at frame 2400 at 48 kHz, in the third block of 1024, so the song reaches past a
  // single block.
  const std::vector<orvane_core::midi::Event> song{{0.0, 0, orvane_core::EventKind::note_on(60, 100)},
                                                   {0.05, 0, orvane_core::EventKind::note_off(60)}};
  std::vector<BlockCost> costs;
  orvane_core::mix::render_offline_timed(engine, song, 48000.0, 0.0, &costs);
  // Without any blocks the loop below would check nothing and still pass, and there would be no
  // first block to read.
  ASSERT_FALSE(costs.empty());
  const auto parsed = nlohmann::json::parse(orvane::console::load_report_text(costs, 48000.0));
  // The count must stay at the ceiling in every block, not just the one where the note starts.
  for (const auto& b : parsed["blocks"]) EXPECT_EQ(b["voices"], 65535);
  EXPECT_EQ(parsed["blocks"][0]["note_ons"], 1);
}

}  // namespace
