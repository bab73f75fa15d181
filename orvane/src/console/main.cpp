#include "console/main.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "cli/args.hpp"
#include "console/commands.hpp"
#include "console/listing.hpp"
#include "console/loudness_cmd.hpp"
#include "console/room_cmd.hpp"

namespace orvane {
namespace {

void emit(const std::string& text, std::FILE* stream) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int finish(const console::Output& o) {
  emit(o.out, stdout);
  emit(o.err, stderr);
  return o.code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Usage lines show the name the program was started under, when readable.
  std::string program = console::kProgram;
  if (argc > 0 && argv[0] != nullptr) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (!name.empty() && orvane_core::utf8::valid(name)) program = name;
  }
  auto parsed = cli::parse(console::cli_app(), args, program);
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    emit(exit->out, stdout);
    emit(exit->err, stderr);
    return exit->code;
  }
  const auto& m = std::get<cli::Matches>(parsed);
  if (m.sub == "presets") return finish(console::list_presets(m.flag("json")));
  if (m.sub == "params") return finish(console::list_params(m.flag("json")));
  if (m.sub == "loudness") {
    std::optional<double> to;
    if (auto t = m.value("to")) to = cli::parse_float(*t).value();
    const bool json = m.flag("json");
    return finish(console::loudness_command(m.all("files"), to, json, json ? nullptr : stdout));
  }
  if (m.sub == "room") {
    console::RoomArgs a;
    a.kind = m.value("kind");
    a.sets = m.all("sets");
    a.output = *m.value("output");
    a.rate = static_cast<std::uint32_t>(cli::parse_unsigned(*m.value("rate")).value());
    a.seed = cli::parse_unsigned(*m.value("seed")).value();
    return finish(console::room_command(a));
  }
  if (m.sub == "selections") return finish(console::list_selections(m.flag("json")));
  // Every declared command is dispatched above.
  orvane_core::panic("a command without a dispatch");
}

}  // namespace orvane
