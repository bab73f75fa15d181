// The settings file: the written form against python3's json module and the
// exact bytes, the "version" rule, files that are replaced and the file that
// is left alone, and what reads as a kept value.
#include <gtest/gtest.h>

#include <cstdio>

#include "app_rig.hpp"
#include "live/settings.hpp"

namespace {

using orvane::live::keep_setting;
using orvane::live::setting;
using orvane::test::python_reads;
using orvane::test::read_all;
using orvane::test::write_all;

class SettingsFile : public orvane::test::TempFolderTest {
 protected:
  SettingsFile() : TempFolderTest("orvane_settings_") {}
  std::filesystem::path file() const { return dir_ / "Tarvo Works" / "Cantiva" / "settings.json"; }

  // What keep_setting says on its error stream.
  std::string keep(std::string_view key, std::string_view value) {
    std::FILE* err = std::tmpfile();
    keep_setting(file(), key, value, err);
    std::rewind(err);
    std::string text;
    char buf[512];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, err)) text.append(buf, n);
    std::fclose(err);
    return text;
  }
};

TEST_F(SettingsFile, ThreeChoicesWriteTheFourLineFile) {
  EXPECT_EQ(keep("output", "shared"), "");
  EXPECT_EQ(keep("auto_level", "on"), "");
  EXPECT_EQ(keep("delay", "0.020"), "");
  EXPECT_EQ(read_all(file()),
            "{\n  \"auto_level\": \"on\",\n  \"delay\": \"0.020\",\n  \"output\": \"shared\",\n  \"version\": 1\n}");
  EXPECT_EQ(python_reads(file()), "{'auto_level': 'on', 'delay': '0.020', 'output': 'shared', 'version': 1}");
  // Nothing else is left in the folder.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFile, KeysInByteOrderAndTextAsJsonWantsIt) {
  EXPECT_EQ(keep("touch:Clavier \u00e9", "a \"quoted\" \\ word\tand tab"), "");
  EXPECT_EQ(keep("Zed", "1"), "");
  EXPECT_EQ(keep("touch:", "x"), "");
  // Upper case before lower, shorter before longer, the é's bytes last.
  EXPECT_EQ(python_reads(file()),
            "{'Zed': '1', 'touch:': 'x', 'touch:Clavier \u00e9': 'a \"quoted\" \\\\ word\\tand tab', 'version': 1}");
  const std::string text = read_all(file());
  EXPECT_LT(text.find("\"Zed\""), text.find("\"touch:\""));
  EXPECT_LT(text.find("\"touch:\""), text.find("\"touch:Clavier"));
  EXPECT_NE(text.find("Clavier \u00e9"), std::string::npos);  // UTF-8 as it is
}

TEST_F(SettingsFile, TheVersionRule) {
  struct Row {
    std::string version;  // as the file holds it
    std::string reads;    // as python reads it after one write
  };
  const Row rows[] = {
      {"7", "7"},
      {"\"1\"", "1"},
      {"0", "1"},
      {"1.0", "1"},
      {"-3", "1"},
      {"null", "1"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& row : rows) {
    write_all(file(), "{\"other\": [1, {\"a\": 2}], \"version\": " + row.version + "}");
    EXPECT_EQ(keep("sliders", "2"), "");
    // Values of other kinds are kept as they were.
    EXPECT_EQ(python_reads(file()), "{'other': [1, {'a': 2}], 'sliders': '2', 'version': " + row.reads + "}")
        << row.version;
  }
}

TEST_F(SettingsFile, WhatIsNoObjectIsReplaced) {
  for (const std::string text : {"[1]", "{", "", "\"text\"", "{\"a\": \"\xff\"}", "{\"sliders\": 3}"}) {
    write_all(file(), text);
    EXPECT_EQ(keep("sliders", "2"), "");
    EXPECT_EQ(python_reads(file()), "{'sliders': '2', 'version': 1}") << text;
  }
  // And a file that is not there yet, with its folders.
  std::filesystem::remove_all(dir_ / "Tarvo Works");
  EXPECT_EQ(keep("sliders", "3"), "");
  EXPECT_EQ(python_reads(file()), "{'sliders': '3', 'version': 1}");
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsLeftAlone) {
  // A folder where the file should be cannot be read: the write is skipped.
  std::filesystem::create_directories(file() / "inside");
  EXPECT_EQ(keep("sliders", "2"), "settings " + file().string() + ": Is a directory (os error 21)\n");
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
  std::filesystem::remove_all(file());
  // One the user may not read (root reads everything, so only elsewhere).
  if (::geteuid() != 0) {
    write_all(file(), "{\"midi_in\": \"Keys\", \"version\": 1}");
    std::filesystem::permissions(file(), std::filesystem::perms::none);
    EXPECT_EQ(keep("sliders", "2"), "settings " + file().string() + ": Permission denied (os error 13)\n");
    std::filesystem::permissions(file(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_all(file()), "{\"midi_in\": \"Keys\", \"version\": 1}");
  }
}

TEST_F(SettingsFile, AFolderThatCannotBeWrittenSaysSoOnce) {
  write_all(dir_ / "Tarvo Works", "a file where the folder should be");
  EXPECT_EQ(keep("sliders", "2"), "settings " + file().string() + ": Not a directory (os error 20)\n");
}

TEST_F(SettingsFile, WhatReadsAsAKeptValue) {
  struct Row {
    std::string text;
    std::optional<std::string> value;  // of "key"
  };
  const Row rows[] = {
      {"{\"key\": \"on\"}", "on"},
      {"{\"key\": \"\"}", ""},
      {"{\"key\": 0.15}", std::nullopt},
      {"{\"key\": null}", std::nullopt},
      {"{\"other\": \"on\"}", std::nullopt},
      {"[\"key\"]", std::nullopt},
      {"{\"key\": \"on\"", std::nullopt},
      {"{\"key\": \"\xc3\"}", std::nullopt},
      {"{\"key\": \"caf\xc3\xa9\"}", "caf\xc3\xa9"},
  };
  for (const auto& row : rows) {
    write_all(file(), row.text);
    EXPECT_EQ(setting(file(), "key"), row.value) << row.text;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(setting(file(), "key"), std::nullopt);
}

TEST(KeptNumbers, AsTheStartReadsThem) {
  using orvane::live::decimal_number;
  using orvane::live::whole_number;
  EXPECT_EQ(whole_number("2"), 2);
  EXPECT_EQ(whole_number("+2"), 2);
  EXPECT_EQ(whole_number("-1"), -1);
  for (const char* bad : {"", "+", "x", "2.0", " 2", "2 ", "+-1", "++2", "0x2"})
    EXPECT_EQ(whole_number(bad), std::nullopt) << bad;
  EXPECT_EQ(decimal_number("0.150"), 0.15);
  EXPECT_EQ(decimal_number("+1e-1"), 0.1);
  EXPECT_EQ(decimal_number("inf"), std::numeric_limits<double>::infinity());
  for (const char* bad : {"", "x", "0.1s", "+-1", " 1"}) EXPECT_EQ(decimal_number(bad), std::nullopt) << bad;
}

}  // namespace
