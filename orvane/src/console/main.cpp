#include "console/main.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "cli/args.hpp"
#include "compare/run.hpp"
#include "console/commands.hpp"
#include "console/compare_args.hpp"
#include "console/listing.hpp"
#include "console/live_args.hpp"
#include "console/loudness_cmd.hpp"
#include "console/play_command.hpp"
#include "console/render_args.hpp"
#include "console/render_command.hpp"
#include "console/render_signals.hpp"
#include "console/room_cmd.hpp"
#include "console/send_command.hpp"
#include "console/video_command.hpp"

namespace orvane {
namespace {

// Writes all of the text and flushes: the system's error when the stream
// would not take it.
std::optional<int> emit(const std::string& text, std::FILE* stream) {
  errno = 0;
  const bool put = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (std::fflush(stream) != 0 || !put || std::ferror(stream) != 0) return errno != 0 ? errno : EIO;
  return std::nullopt;
}

// A result that could not be written to standard output (a full disk, a
// closed stream) is a failure of the command, with `failed` as its code.
int finish(const console::Output& o, int failed) {
  int code = o.code;
  // Nothing left to write: what went out already was checked by the command.
  if (o.out.empty()) {
    emit(o.err, stderr);
    return code;
  }
  if (const auto err = emit(o.out, stdout)) {
    emit(o.err, stderr);
    emit("error: standard output could not be written: " + orvane_core::os_error_text({*err, std::generic_category()}) +
             "\n",
         stderr);
    return code != 0 ? code : failed;
  }
  emit(o.err, stderr);
  return code;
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
    // Help and version that cannot be shown fail as the command line does.
    return finish({exit->code, exit->out, exit->err}, 2);
  }
  const auto& m = std::get<cli::Matches>(parsed);
  if (m.sub == "render") {
    console::stop_cleanly_on_signals();
    auto rendered = console::render_with(console::RenderArgs::from(m));
    if (rendered) return 0;
    emit("error: " + rendered.error().message + "\n", stderr);
    return rendered.error().code;
  }
  // The live commands fail with code 2.
  if (m.sub == "play" || m.sub == "send" || m.sub == "compare" || m.sub == "video") {
    auto ran = m.sub == "play"      ? console::play_command(console::PlayArgs::from(m))
               : m.sub == "send"    ? console::send_command(console::SendArgs::from(m))
               : m.sub == "compare" ? compare::run(console::CompareArgs::from(m))
                                    : video::run(video::VideoArgs::from(m));
    if (ran) return 0;
    emit("error: " + ran.error() + "\n", stderr);
    return 2;
  }
  // The listings and `loudness` fail with code 1, `room` with 2.
  if (m.sub == "presets") return finish(console::list_presets(m.flag("json")), 1);
  if (m.sub == "params") return finish(console::list_params(m.flag("json")), 1);
  if (m.sub == "loudness") {
    std::optional<double> to;
    if (auto t = m.value("to")) to = cli::parse_float(*t).value();
    const bool json = m.flag("json");
    return finish(console::loudness_command(m.all("files"), to, json, json ? nullptr : stdout), 1);
  }
  if (m.sub == "room") {
    console::RoomArgs a;
    a.kind = m.value("kind");
    a.sets = m.all("sets");
    a.output = *m.value("output");
    a.rate = static_cast<std::uint32_t>(cli::parse_unsigned(*m.value("rate")).value());
    a.seed = cli::parse_unsigned(*m.value("seed")).value();
    return finish(console::room_command(a), 2);
  }
  if (m.sub == "selections") return finish(console::list_selections(m.flag("json")), 1);
  // Every declared command is dispatched above.
  orvane_core::panic("a command without a dispatch");
}

}  // namespace orvane
