// The address table against what it stands for: docs/osc.md carries it
// line for line, and the listener knows every address in it (as an ask of
// the live application where the table says so) and none beside.
#include "osc/addresses.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "osc/listener.hpp"

namespace {

namespace osc = orvane::osc;
using osc::Arg;

std::string table_in(const std::filesystem::path& doc) {
  std::ifstream in(doc);
  std::string line, table;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("| Address |")) inside = true;
    if (inside && !line.starts_with("|")) break;
    if (inside) table += line + "\n";
  }
  return table;
}

TEST(OscAddresses, TheDocumentCarriesTheTable) {
  const auto doc = std::filesystem::path(ORVANE_TEST_DATA) / ".." / ".." / ".." / "docs" / "osc.md";
  ASSERT_TRUE(std::filesystem::exists(doc)) << doc;
  EXPECT_EQ(table_in(doc), osc::address_table()) << "docs/osc.md's table should read:\n" << osc::address_table();
}

bool is_ask(const osc::Ask& a) {
  return std::holds_alternative<osc::ask::Render>(a) || std::holds_alternative<osc::ask::Preset>(a) ||
         std::holds_alternative<osc::ask::Channels>(a) || std::holds_alternative<osc::ask::Space>(a) ||
         std::holds_alternative<osc::ask::MakeVideo>(a) || std::holds_alternative<osc::ask::CancelVideo>(a);
}

TEST(OscAddresses, TheListenerKnowsEveryAddressOfTheTableAndNoOther) {
  // Numbers first, or strings first: every address takes one of the two.
  const std::vector<Arg> numbers = {Arg::of_int(60), Arg::of_int(100), Arg::of_int(1)};
  const std::vector<Arg> strings = {Arg::of_str("/tmp/a.mid"), Arg::of_str("/tmp/a.wav"), Arg::of_int(1)};
  for (const auto& e : osc::kAddresses) {
    SCOPED_TRACE(std::string(e.address));
    const auto by_numbers = osc::read_ask({std::nullopt, std::string(e.address), numbers});
    const auto by_strings = osc::read_ask({std::nullopt, std::string(e.address), strings});
    const auto& known = std::holds_alternative<osc::ask::Ignored>(by_numbers) ? by_strings : by_numbers;
    EXPECT_FALSE(std::holds_alternative<osc::ask::Ignored>(known));
    EXPECT_EQ(is_ask(known), e.ask);
  }
  for (const char* other : {"/ov/stop", "/ov/note", "/ov/note_on/", "/ov/pong", "/ov/rendered", "/ov/Ping", "/ping"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(osc::address_entry(other), nullptr);
    EXPECT_TRUE(std::holds_alternative<osc::ask::Ignored>(osc::read_ask({std::nullopt, other, numbers})));
    EXPECT_TRUE(std::holds_alternative<osc::ask::Ignored>(osc::read_ask({std::nullopt, other, strings})));
  }
}

}  // namespace
