/*
 * Declares the options of `play` and `send` and turns the parser's matches into their records. The
 * two halves depend on each other: command() attaches checks and default texts, and from() relies
 * on them when it converts or dereferences without an error path of its own. Options that have no
 * default are tested for presence first. The sound options of `play` are declared and read by
 * SoundArgs.
 */
#include "console/live_args.hpp"

namespace orvane::console {
namespace {

// value() throws when the text did not parse, so this is for options whose check has already
// refused such text.
double number(const std::string& text) { return cli::parse_float(text).value(); }

}  // namespace

cli::Sub PlayArgs::command() {
  cli::Sub sub{"play", "Stream to the sound card: MIDI from a port (e.g. a virtual cable) or a file", {}};
  sub.opts.push_back(
      cli::option("file", "", "FILE", "MIDI file to play (streamed in real time, as if it arrived live)"));
  sub.opts.push_back(cli::option("midi_in", "midi-in", "MIDI_IN",
                                 "MIDI input port to listen to (case-insensitive substring of its name)"));
  {
    cli::Opt o = cli::option("osc_in", "osc-in", "OSC_IN",
                             "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md)");
    // This range keeps the cast to 16 bits in from() exact; without it 70000 would turn into port
    // 4464.
    o.check = cli::check_uint(0, 65535);
    sub.opts.push_back(o);
  }
  sub.opts.push_back(cli::flag("list", "list", "List MIDI input ports, then exit"));
  {
    cli::Opt o =
        cli::option("delay", "delay", "DELAY", "Seconds between a note arriving and being heard (render-ahead buffer)");
    // The record's initializer repeats this default as a number, so the two have to be changed
    // together; from() takes the parser's text.
    o.default_text = "0.02";
    // A delay or volume that is not a number would leave nothing heard.
    o.check = cli::check_finite_number();
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("duration", "duration", "DURATION",
                             "Stop after this many seconds (MIDI input mode runs until closed otherwise)");
    o.check = cli::check_number();
    sub.opts.push_back(o);
  }
  {
    cli::Opt o =
        cli::option("volume", "volume", "VOLUME",
                    "Output volume in dB ahead of the limiter (0 = the live player's fixed drive, 6 dB above what "
                    "`render` writes of the same sound; the limiter keeps raised peaks from clipping)");
    o.default_text = "0";
    // Lets a lowering such as `--volume -6` through as a value and not as an option.
    o.hyphen_values = true;
    o.check = cli::check_finite_number();
    sub.opts.push_back(o);
  }
  sub.opts.push_back(cli::flag("silent", "silent", "Render but send the audio nowhere (testing)"));
  sub.opts.push_back(cli::flag("exclusive", "exclusive",
                               "Take the sound card for this program alone (the hw device, opened directly): a shorter "
                               "delay, and no other program sounds on it meanwhile"));
  // Comes last, so the shared sound options follow the command's own.
  sound::SoundArgs::include(sub);
  return sub;
}

PlayArgs PlayArgs::from(const cli::Matches& m) {
  PlayArgs a;
  if (auto v = m.value("file")) a.file = *v;
  // Copied as an optional: empty means that no port was named, which differs from a name that was
  // given.
  a.midi_in = m.value("midi_in");
  if (auto v = m.value("osc_in")) a.osc_in = static_cast<std::uint16_t>(cli::parse_unsigned(*v).value());
  a.list = m.flag("list");
  a.delay = number(*m.value("delay"));
  if (auto v = m.value("duration")) a.duration = number(*v);
  a.volume = static_cast<float>(number(*m.value("volume")));
  a.silent = m.flag("silent");
  a.exclusive = m.flag("exclusive");
  a.sound = sound::SoundArgs::from(m);
  return a;
}

cli::Sub SendArgs::command() {
  cli::Sub sub{"send", "Play a MIDI file to a MIDI output port, for any instrument listening there", {}};
  {
    cli::Opt o = cli::option("input", "", "INPUT", "MIDI file");
    o.required = true;
    // The input is required unless `list` is given, so `send --list` parses without a file.
    o.unless_ids = {"list"};  // listing the ports reads no file
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("port", "port", "PORT", "MIDI output port (part of its name)");
    o.default_text = "loopbe";
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("from", "from", "FROM", "Start at this time (seconds, or minutes:seconds such as 0:35.8)");
    // Kept as text because both plain seconds and minutes:seconds are accepted; from() hands it on
    // unparsed.
    o.default_text = "0";
    sub.opts.push_back(o);
  }
  sub.opts.push_back(cli::flag("list", "list", "List the MIDI output ports and exit"));
  return sub;
}

SendArgs SendArgs::from(const cli::Matches& m) {
  SendArgs a;
  // Tested because --list allows it to be absent; the path then stays empty. The port and start
  // time below have defaults and need no test.
  if (auto v = m.value("input")) a.input = *v;
  a.port = *m.value("port");
  a.from_text = *m.value("from");
  a.list = m.flag("list");
  return a;
}

}  // namespace orvane::console
