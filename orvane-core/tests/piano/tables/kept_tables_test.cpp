// The voicing tables kept in binary under the cache folder: the kept table is
// the parsed one, whether it was just made or read back, and a kept file that
// is damaged anywhere, cut short, planted with a sound checksum over bytes of
// the wrong shape, or not a regular file is made again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "embed/piano_voicing.hpp"
#include "embed/piano_voicing_every.hpp"
#include "embed/piano_voicing_top.hpp"
#include "frame/cache_files.hpp"
#include "own_cache.hpp"
#include "piano/tables/voicing.hpp"

namespace fs = std::filesystem;
using orvane_core::piano::voicing::Voicing;

namespace {

using orvane_core::test::OwnCache;

std::string bytes_of(const std::optional<Voicing>& t) { return t ? Voicing::to_bytes(*t) : std::string("none"); }

TEST(KeptTables, TheKeptTableIsTheParsedOne) {
  const OwnCache cache{"cantiva-kept-tables"};
  struct Case {
    std::string_view text;
    std::optional<std::string_view> top;
  };
  for (const Case& c : {Case{orvane_embedded::piano_voicing(), std::nullopt},
                        Case{orvane_embedded::piano_voicing(), orvane_embedded::piano_voicing_top()},
                        Case{orvane_embedded::piano_voicing_every(), std::nullopt}}) {
    const auto parsed = Voicing::parse_with(c.text, c.top);
    ASSERT_TRUE(parsed) << parsed.error();
    const std::string want = Voicing::to_bytes(*parsed);
    // Into binary and back, the same table (its own binary form again).
    EXPECT_EQ(bytes_of(Voicing::from_bytes(want)), want);
    EXPECT_EQ(bytes_of(Voicing::parse_kept(c.text, c.top)), want) << "made";
    EXPECT_EQ(bytes_of(Voicing::parse_kept(c.text, c.top)), want) << "read back";
  }
  // A text the reader refuses is no table, and nothing is kept for it.
  EXPECT_FALSE(Voicing::parse_kept("{\"velocities\": []}", std::nullopt));
}

TEST(KeptTables, AWrongFileIsMadeAgain) {
  const std::string_view text = orvane_embedded::piano_voicing_top();
  const std::string want = Voicing::to_bytes(*Voicing::parse_with(text, std::nullopt));
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& file);
    bool kept_again = true;  // a folder is never replaced: the table is parsed each time
  };
  const Case cases[] = {
      {"a flipped bit",
       [](const fs::path& f) {
         std::string b = orvane_core::read_file(f).value();
         b[b.size() / 2] ^= 0x10;
         std::ofstream(f, std::ios::binary) << b;
       }},
      {"cut short",
       [](const fs::path& f) {
         std::string b = orvane_core::read_file(f).value();
         std::ofstream(f, std::ios::binary) << b.substr(0, b.size() - 9);
       }},
      {"a sound checksum over a count past the end",
       [](const fs::path& f) {
         std::string b = orvane_core::read_file(f).value();
         std::string body = b.substr(0, b.size() - 8);
         const auto nl = body.find('\n');
         body[nl + 1 + 7] = '\x7f';  // the velocity count
         const std::uint64_t sum = orvane_core::kept::siphash13(body);
         for (int i = 0; i < 8; ++i) body += static_cast<char>(sum >> (8 * i));
         std::ofstream(f, std::ios::binary) << body;
       }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OwnCache cache{"cantiva-kept-tables"};
    ASSERT_EQ(bytes_of(Voicing::parse_kept(text, std::nullopt)), want);
    const fs::path file = cache.files().at(0);
    ASSERT_FALSE(file.empty());
    c.spoil(file);
    EXPECT_EQ(bytes_of(Voicing::parse_kept(text, std::nullopt)), want);
    // Made again and kept: read back sound.
    EXPECT_EQ(fs::is_regular_file(file), c.kept_again);
    EXPECT_EQ(bytes_of(Voicing::parse_kept(text, std::nullopt)), want);
  }
}

}  // namespace
