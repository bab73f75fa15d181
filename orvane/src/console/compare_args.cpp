/*
 * Declares the options of `compare` and reads the parser's matches back into a CompareArgs. The
 * ids tie the two methods together, so one renamed in command() has to be renamed in from() too.
 * Texts such as the origin time are passed on as typed, not interpreted here.
 */
#include "console/compare_args.hpp"

namespace orvane::console {

cli::Sub CompareArgs::command() {
  cli::Sub sub{"compare",
               "Compare rendered audio files: switch between versions instantly, at the same spot or from an origin",
               {}};
  {
    cli::Opt o = cli::option("paths", "", "PATHS", "Audio files (.flac, .wav) or folders of them");
    o.required = true;
    o.multiple = true;
    sub.opts.push_back(o);
  }
  sub.opts.push_back(
      cli::flag("no_match", "no-match", "Play the files at their own levels instead of matching their loudness"));
  sub.opts.push_back(
      cli::flag("list", "list", "List the pieces and versions (length, gain applied to match loudness) and exit"));
  sub.opts.push_back(cli::option("origin", "origin", "ORIGIN",
                                 "Start with the origin at this time (seconds, or minutes:seconds such as 1:04.2)"));
  {
    cli::Opt o = cli::option("midi_out", "midi-out", "MIDI_OUT",
                             "MIDI output port (part of its name) for the \"MIDI out\" version of pieces whose MIDI "
                             "file lies beside the renders");
    // Taken from a default-built record, so the port's default is written in one place, the
    // member's initializer.
    o.default_text = CompareArgs{}.midi_out;
    sub.opts.push_back(o);
  }
  sub.opts.push_back(cli::flag("no_midi", "no-midi", "No \"MIDI out\" version"));
  return sub;
}

CompareArgs CompareArgs::from(const cli::Matches& m) {
  CompareArgs a;
  for (const auto& p : m.all("paths")) a.paths.emplace_back(p);
  a.no_match = m.flag("no_match");
  a.list = m.flag("list");
  a.origin = m.value("origin");
  // Dereferenced without a test because the option has a default text; `origin` has none and stays
  // an optional, empty when not given.
  a.midi_out = *m.value("midi_out");
  a.no_midi = m.flag("no_midi");
  return a;
}

}  // namespace orvane::console
