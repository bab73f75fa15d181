/*
 * Builds the address table as Markdown text, one row per entry of kAddresses in that array's
 * order, with `ask` choosing the last cell.
 */
#include "osc/addresses.hpp"

namespace orvane::osc {

std::string address_table() {
  std::string text = "| Address | Arguments | Reply | `cantiva-cli play` |\n|---|---|---|---|\n";
  for (const auto& e : kAddresses) {
    text += "| `";
    text += e.address;
    text += "` | ";
    text += e.arguments;
    text += " | ";
    text += e.reply;
    text += e.ask ? " | refused with the error reply, counted as ignored |\n" : " | served |\n";
  }
  return text;
}

}  // namespace orvane::osc
