/*
 * Declares the options of `render` for the parser and turns a successful parse back into one
 * record. The two halves are joined by the id strings: command() attaches a default, a requirement
 * or a check to an id, and from() looks the same id up and unwraps it on the strength of that. An
 * option changed in one half has to be changed in the other, or the unwrapping loses its ground.
 * Limits that need more than one value's text, or a plain error from the render itself, are left
 * to render_with.
 */
#include "console/render_args.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/numtext.hpp"
#include "frame/params.hpp"

namespace orvane::console {
namespace {

// The options after the sound group keep their place in the help under a
// heading of their own, so the help lists every option in declaration order.
constexpr const char* kRenderHeading = "Render options";

// INPUT and --output pass an empty heading to stay out of the render group; the other callers take
// the default.
cli::Opt opt(const char* id, const char* long_name, const char* value_name, const char* help,
             const char* heading = kRenderHeading) {
  cli::Opt o = cli::option(id, long_name, value_name, help);
  o.heading = heading;
  return o;
}

cli::Opt flag(const char* id, const char* long_name, const char* help) {
  cli::Opt o = cli::flag(id, long_name, help);
  o.heading = kRenderHeading;
  return o;
}

// The value is unwrapped untested, so the id needs a default or a caller that has seen it present.
// The cast narrows silently: the option's check must keep the number within T, as 1 to 16 and 0 to
// 100 do for the 8-bit fields.
template <class T>
T unsigned_value(const cli::Matches& m, const char* id) {
  return static_cast<T>(cli::parse_unsigned(*m.value(id)).value());
}

// Absence passes through as empty, but text that is present must already have passed check_number.
std::optional<double> number_value(const cli::Matches& m, const char* id) {
  if (auto t = m.value(id)) return cli::parse_float(*t).value();
  return std::nullopt;
}

}  // namespace

std::expected<float, std::string> band_level_db(std::string_view text) {
  const auto number = orvane_core::params::parse_number(orvane_core::params::trim(text));
  // The refused text is quoted as a JSON string, which escapes control characters; the replace
  // handler substitutes invalid UTF-8, where the default one would throw.
  if (!number)
    return std::unexpected(
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        " is not a number of dB");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. Both
  // ends are allowed: 12 passes, 12.5 does not.
  if (!(*number >= -60.0 && *number <= 12.0))
    return std::unexpected(orvane_core::short_number(*number) + " dB is outside -60 to +12");
  return static_cast<float>(*number);
}

cli::Sub RenderArgs::command() {
  cli::Sub sub{"render", "Render a MIDI file to FLAC or WAV", {}};
  {
    cli::Opt o = opt("input", "", "INPUT", "Input MIDI file", "");
    o.required = true;
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("output", "output", "OUTPUT",
                     "Output file: .flac (lossless, about half the size) or .wav; any other name is refused. Plain "
                     "renders come out at the sound's own level (about -33 LUFS for a piano): --loudness -14 brings "
                     "them to what the streaming services play",
                     "");
    o.short_name = 'o';
    o.required = true;
    sub.opts.push_back(o);
  }
  // The shared sound options go in here, between the files and the render group, because the order
  // of insertion is the order of the help.
  sound::SoundArgs::include(sub);
  sub.opts.push_back(flag("legacy", "legacy",
                          "Use the older whole-song renderer (multi-threaded, much slower) instead of the streaming "
                          "engine. It plays the piano model alone: a sung sound is refused, and of a layered preset "
                          "only its first layer, a piano, is heard (a warning names the layers left out)"));
  {
    cli::Opt o = opt("threads", "threads", "THREADS",
                     "Worker threads: a choir's singers render in groups of eight across them, more than one lets a "
                     "piano's voices sound beside its strings, and the older renderer of --legacy uses them");
    o.default_text = "2";
    // Any 64-bit count parses; render_with refuses more than kMostThreads, and the pool's sizing
    // raises 0 to 1.
    o.check = cli::check_uint(0, std::numeric_limits<std::uint64_t>::max());
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("rate", "rate", "RATE", "Sample rate in Hz");
    o.default_text = "48000";
    // This bound only makes the number fit the 32-bit field. render_with then accepts 44100, 48000
    // and 96000 alone.
    o.check = cli::check_uint(0, std::numeric_limits<std::uint32_t>::max());
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("format", "format", "FORMAT", "");
    o.default_text = "f32";
    o.possible = {"f32", "s24", "s16"};
    // The check is built from the list of names, so the list has to be filled first.
    o.check = cli::check_one_of(o.possible);
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("channel", "channel", "CHANNEL", "Render only this MIDI channel (1-16)");
    // Kept as typed, counted from 1; render_with subtracts 1 for the MIDI parser, so 10 selects
    // channel 9 there.
    o.check = cli::check_uint(1, 16);
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("band_level_db", "band-level-db", "BAND_LEVEL_DB",
                     "A band's part, limited as Cantiva limits it live: the part's level in the band, dB "
                     "(as the composing program mixes it), into Cantiva's live limiter with its volume at 0. The file "
                     "comes back at that "
                     "level, limited as heard live, for the band to mix at unity. Without it, the part is rendered "
                     "unlimited at its own level");
    o.hyphen_values = true;
    // Runs the same function that from() calls later, so a value accepted here unwraps there. The
    // console:: prefix is needed: inside this class the bare name finds the data member.
    o.check = [](std::string_view text) -> std::optional<std::string> {
      if (auto v = console::band_level_db(text); !v) return v.error();
      return std::nullopt;
    };
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("vary", "vary", "VARY",
                     "Vary the piano's sound around the preset, 0-100: its "
                     "hammer, strike, strings, sustain and body knobs moved by a draw from --vary-seed: at 40 within "
                     "what Cantiva's own pianos use; at 100 as far as the window's Randomize, each knob anywhere on "
                     "its whole range. The part is then held at the preset's loudness (the ear model, on the song's "
                     "own notes). 0: the preset exactly");
    o.default_text = "0";
    o.check = cli::check_uint(0, 100);
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("vary_seed", "vary-seed", "VARY_SEED",
                     "The variation's seed (a whole number): the same seed, the same sound. Needed with --vary");
    o.check = cli::check_uint(0, std::numeric_limits<std::uint64_t>::max());
    // The opposite need, a seed whenever the strength is above 0, is tested in render_with, which
    // ignores a seed at strength 0.
    o.requires_ids = {"vary"};
    sub.opts.push_back(o);
  }
  sub.opts.push_back(flag("auto_level", "auto-level",
                          "Auto level: the preset's own loudness measured on the level medley (with only the --set "
                          "keys Auto level leaves alone: Gain, the room, Dynamic range, Velocity loudness), then the "
                          "sound with its other --set and --curve changes, and the Gain moved by the dB between the "
                          "two as a loudness meter reads them (said on the error stream)"));
  {
    cli::Opt o = opt("max_tail", "max-tail", "MAX_TAIL", "Maximum decay tail after the last event, seconds");
    o.default_text = "15";
    // render_with refuses a tail that is not finite and counts a negative one as 0.
    o.check = cli::check_number();
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("normalize", "normalize", "NORMALIZE", "Peak-normalize the output to this level (dBFS, -60 to 0)");
    o.hyphen_values = true;
    o.check = cli::check_number();
    // Both options set the level of the whole take. render_with would apply the loudness after the
    // peak gain and so move the peak just set.
    o.conflicts_ids = {"loudness"};
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = opt("loudness", "loudness", "LOUDNESS",
                     "Bring the output to this loudness (LUFS, -60 to 0; -14 is what the streaming services play at): "
                     "one gain for the whole file, the peaks held under -1 dB true peak by a limiter");
    o.hyphen_values = true;
    o.check = cli::check_number();
    o.conflicts_ids = {"normalize"};
    sub.opts.push_back(o);
  }
  sub.opts.push_back(opt("report", "report", "REPORT", "Write a JSON render report"));
  sub.opts.push_back(opt("load_report", "load-report", "LOAD_REPORT",
                         "Write what each block cost to compute (JSON; not with --legacy): the load the live player "
                         "would see, block by block"));
  return sub;
}

RenderArgs RenderArgs::from(const cli::Matches& m) {
  RenderArgs a;
  a.input = *m.value("input");
  a.output = *m.value("output");
  a.sound = sound::SoundArgs::from(m);
  a.legacy = m.flag("legacy");
  a.threads = unsigned_value<std::uint64_t>(m, "threads");
  a.rate = unsigned_value<std::uint32_t>(m, "rate");
  const std::string format = *m.value("format");
  // The check admits three names, so the last branch stands for f32.
  a.format = format == "s24" ? Format::S24 : (format == "s16" ? Format::S16 : Format::F32);
  // Tested first because there is no default; left empty, the song is parsed without a channel
  // filter.
  if (m.value("channel")) a.channel = unsigned_value<std::uint8_t>(m, "channel");
  if (auto t = m.value("band_level_db")) a.band_level_db = console::band_level_db(*t).value();
  a.vary = unsigned_value<std::uint8_t>(m, "vary");
  if (m.value("vary_seed")) a.vary_seed = unsigned_value<std::uint64_t>(m, "vary_seed");
  a.auto_level = m.flag("auto_level");
  // The default of 15 makes this one unwrappable, while the next two stay empty when not given,
  // which leaves that levelling step out.
  a.max_tail = *number_value(m, "max_tail");
  a.normalize = number_value(m, "normalize");
  a.loudness = number_value(m, "loudness");
  if (auto t = m.value("report")) a.report = *t;
  if (auto t = m.value("load_report")) a.load_report = *t;
  return a;
}

}  // namespace orvane::console
