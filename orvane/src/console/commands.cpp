/*
 * Assembles the table of subcommands that the command-line parser works from. cli_app() hands out
 * one shared table, which build() fills on the first call. Commands with an options record of
 * their own supply their entry through a static command(), while the small ones are spelled out in
 * place. Nothing is parsed or run here.
 */
#include "console/commands.hpp"

#include <build_commit.hpp>

#include "console/compare_args.hpp"
#include "console/live_args.hpp"
#include "console/render_args.hpp"
#include "console/video_command.hpp"

namespace orvane::console {
namespace {

// One id and one typed name, --json, for all the commands that offer it; the help differs because
// each command's JSON holds different things.
cli::Opt json_flag(const char* help) { return cli::flag("json", "json", help); }

cli::App build() {
  cli::App app;
  app.name = kProgram;
  app.version = version_text();
  app.about =
      "Cantiva renderer: MIDI in, audio out (offline render or live streaming); modeled voices: solo singers, "
      "choirs, invented languages and metal vocals";

  app.subs.push_back(RenderArgs::command());
  app.subs.push_back(PlayArgs::command());
  app.subs.push_back(SendArgs::command());
  app.subs.push_back(CompareArgs::command());

  {
    cli::Sub room{"room", "Write a reverb type's responses to a WAV file, for measuring", {}};
    cli::Opt kind =
        cli::option("kind", "type", "KIND",
                    "Reverb type by name (see the player's list); the default preset's reverb knobs otherwise");
    kind.check = cli::check_text();
    // The first name is the id, the second the one typed: `--set a=1 --set b=2` gives two values
    // under `sets`.
    cli::Opt sets = cli::option("sets", "set", "KEY=VALUE", "Override a reverb knob (key=value); repeatable");
    sets.multiple = true;
    sets.check = cli::check_text();
    cli::Opt output = cli::option("output", "output", "OUTPUT",
                                  "Output WAV: four channels for a room (the piano's left side at the left and right "
                                  "microphone, then its right side at the two), two for the first generator");
    output.short_name = 'o';
    output.required = true;
    cli::Opt rate = cli::option("rate", "rate", "RATE", "");
    rate.default_text = "48000";
    // The upper bound is the largest 32-bit unsigned value; the seed's below is the largest 64-bit
    // one.
    rate.check = cli::check_uint(0, 0xFFFFFFFFull);
    cli::Opt seed = cli::option("seed", "seed", "SEED", "");
    seed.default_text = "1";
    seed.check = cli::check_uint(0, ~0ull);
    // The list takes copies, so each option must be complete by here; a later change to `rate`,
    // say, would not reach the command.
    room.opts = {kind, sets, output, rate, seed};
    for (auto& o : room.opts) o.heading = "RoomArgs";
    app.subs.push_back(room);
  }
  app.subs.push_back(
      {"presets", "List built-in presets", {json_flag("Machine-readable output, including every parameter value")}});
  app.subs.push_back({"params",
                      "List tweakable parameters with ranges and defaults (--json: also each one's label and panel "
                      "on the screen, its hint line, Session Player's value and curve)",
                      {json_flag("Machine-readable output")}});
  {
    cli::Sub loud{
        "loudness", "Measure audio files as the streaming services do: integrated loudness (LUFS) and true peak", {}};
    cli::Opt files = cli::option("files", "", "FILES", "Audio files (.flac, .wav)");
    files.multiple = true;
    cli::Opt to =
        cli::option("to", "to", "TO",
                    "Also say what bringing each to this loudness (LUFS) would take: the gain, and how far the "
                    "limiter would have to turn the peaks down to keep them under -1 dB");
    // Loudness targets usually lie below zero, so `--to -14` has to be read as a value and not as
    // another option.
    to.hyphen_values = true;
    to.check = cli::check_finite_number();
    loud.opts = {files, to, json_flag("Machine-readable output")};
    app.subs.push_back(loud);
  }
  app.subs.push_back({"selections",
                      "List the Piano, Style and Space choices (--piano, --style, --space; the player's three lists)",
                      {json_flag("Machine-readable output, with every knob each choice sets")}});
  app.subs.push_back(video::VideoArgs::command());
  return app;
}

}  // namespace

// The release is made a std::string first because + cannot join two plain character pointers.
std::string version_text() {
  const std::string commit = kBuildCommit;
  return commit.empty() ? std::string(kRelease) : std::string(kRelease) + " (build " + commit + ")";
}

// The local static is built once, even if several threads make the first call together, and every
// caller gets the same object.
const cli::App& cli_app() {
  static const cli::App app = build();
  return app;
}

}  // namespace orvane::console
