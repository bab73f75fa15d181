/*
 * Describes the command line as data: the program's name and version, and its subcommands with
 * their options, help texts and value checks. build puts the whole description together, and
 * cli_app hands out the one finished copy. No argument is read here.
 */
#include "console/cli.hpp"

namespace orvane::console {
namespace {

// Shared by params, loudness and selections, so the flag has the same id and spelling in each and
// only the help differs.
cli::Opt json_flag(const char* help) {
  cli::Opt o;
  o.id = "json";
  o.long_name = "json";
  o.flag = true;
  o.help = help;
  return o;
}

cli::App build() {
  cli::App app;
  app.name = kProgram;
  app.version = kVersion;
  app.about =
      "Cantiva renderer: MIDI in, audio out (offline render or live streaming); modeled voices: solo singers, "
      "choirs, invented languages and metal vocals";

  {
    // The block keeps the names of these options local. They are copied into the subcommand at the
    // end, so each must be filled in before that.
    cli::Sub room{"room", "Write a reverb type's responses to a WAV file, for measuring (tools/reverbcheck.py)", {}};
    cli::Opt kind;
    kind.id = "kind";
    // The id and the typed name differ here: the user writes --type, while the option's id is
    // "kind". The same holds for "sets" and --set below.
    kind.long_name = "type";
    kind.value_name = "KIND";
    kind.help = "Reverb type by name (see the player's list); the default preset's reverb knobs otherwise";
    kind.check = cli::check_text();
    kind.heading = "RoomArgs";
    cli::Opt sets;
    sets.id = "sets";
    sets.long_name = "set";
    sets.value_name = "KEY=VALUE";
    sets.help = "Override a reverb knob (key=value); repeatable";
    sets.multiple = true;
    sets.check = cli::check_text();
    sets.heading = "RoomArgs";
    cli::Opt output;
    output.id = "output";
    output.long_name = "output";
    output.short_name = 'o';
    output.value_name = "OUTPUT";
    // The only option of this subcommand marked as required; rate and seed have default texts.
    output.required = true;
    output.help =
        "Output WAV: four channels for a room (the piano's left side at the left and right microphone, then its "
        "right side at the two), two for the first generator";
    output.heading = "RoomArgs";
    cli::Opt rate;
    rate.id = "rate";
    rate.long_name = "rate";
    rate.value_name = "RATE";
    rate.default_text = "48000";
    // The upper bound is 4294967295, the largest unsigned 32-bit number. Zero passes this check.
    rate.check = cli::check_uint(0, 0xFFFFFFFFull);
    rate.heading = "RoomArgs";
    cli::Opt seed;
    seed.id = "seed";
    seed.long_name = "seed";
    seed.value_name = "SEED";
    seed.default_text = "1";
    // ~0ull has all bits set, so the whole unsigned 64-bit range is accepted as a seed.
    seed.check = cli::check_uint(0, ~0ull);
    seed.heading = "RoomArgs";
    room.opts = {kind, sets, output, rate, seed};
    app.subs.push_back(room);
  }
  app.subs.push_back({"params",
                      "List tweakable parameters with ranges and defaults (--json: also each one's label and panel "
                      "on the screen, its hint line, Session Player's value and curve)",
                      {json_flag("Machine-readable output")}});
  {
    cli::Sub loud{"loudness",
                  "Measure audio files as the streaming services do: integrated loudness (LUFS) and true peak",
                  {}};
    cli::Opt files;
    // Neither a long nor a short name is set, so there is no flag to type before the files.
    files.id = "files";
    files.value_name = "FILES";
    files.multiple = true;
    files.help = "Audio files (.flac, .wav)";
    cli::Opt to;
    to.id = "to";
    to.long_name = "to";
    to.value_name = "TO";
    // Loudness targets are normally negative, and a value such as -14 begins with the hyphen that
    // otherwise starts an option.
    to.hyphen_values = true;
    to.check = cli::check_number();
    to.help =
        "Also say what bringing each to this loudness (LUFS) would take: the gain, and how far the limiter would "
        "have to turn the peaks down to keep them under -1 dB";
    loud.opts = {files, to, json_flag("Machine-readable output")};
    app.subs.push_back(loud);
  }
  app.subs.push_back({"selections",
                      "List the Piano, Style and Space choices (--piano, --style, --space; the player's three lists)",
                      {json_flag("Machine-readable output, with every knob each choice sets")}});
  return app;
}

}  // namespace

const cli::App& cli_app() {
  // Built on the first call and kept until the program ends, so the reference stays valid for
  // callers. The language makes this first construction happen once even when threads call
  // together.
  static const cli::App app = build();
  return app;
}

}  // namespace orvane::console
