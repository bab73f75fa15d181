#pragma once
// A small table-driven command-line parser: one program, subcommands, options
// declared as data. Help and usage come from the same tables, so they can
// never disagree with what is accepted.
//
// Rules it keeps (the console program's users and scripts rely on them):
// - a value that begins with '-' is taken only by options that allow it;
//   `--opt=-1` always works;
// - flags refuse values; an option given twice is an error unless repeatable;
// - `-h`/`--help` on every level, `-V`/`--version` on the top level only, and
//   a `help` subcommand;
// - every usage error is one "error: " line, the usage, a pointer to --help,
//   on the error stream, exit code 2; no arguments at all shows the help on
//   the error stream with exit code 2.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::cli {

// A value check: nothing when the text is accepted, else the reason.
using Check = std::function<std::optional<std::string>(std::string_view)>;

struct Opt {
  std::string id;         // the record field this option fills
  std::string long_name;  // without "--"; empty for a positional
  char short_name = 0;
  std::string value_name;  // shown as <VALUE_NAME>
  std::string help;
  std::optional<std::string> default_text;  // read by the check as if given
  bool flag = false;
  bool required = false;
  bool multiple = false;                   // repeatable option, or positional taking many
  bool hyphen_values = false;              // takes a following value that begins with '-'
  Check check;                             // none: any text
  std::vector<std::string> possible;       // shown for a one-of check
  std::vector<std::string> possible_help;  // a help text per possible value (empty: none), when given
  std::vector<std::string> requires_ids;   // refused unless these were given
  std::vector<std::string> unless_ids;     // `required` lifted where one of these was given
  std::vector<std::string> conflicts_ids;  // refused together with these
  std::string heading;                     // help heading; empty: "Options"

  bool positional() const { return long_name.empty() && short_name == 0; }
};

// An option taking a value (a positional when `long_name` is empty), and one
// that takes none; checks, defaults and the rest are set on the result.
Opt option(std::string id, std::string long_name, std::string value_name, std::string help);
Opt flag(std::string id, std::string long_name, std::string help);

struct Sub {
  std::string name;
  std::string about;
  std::vector<Opt> opts;
};

struct App {
  std::string name;
  std::string version;
  std::string about;
  std::vector<Sub> subs;
};

// What a successful parse gives: the subcommand and its values by field id.
// Options with a default always hold a value; flags hold "true" when given.
struct Matches {
  std::string sub;
  std::map<std::string, std::vector<std::string>> values;
  // The ids given on the line, not merely defaulted.
  std::set<std::string> written;

  bool flag(const std::string& id) const { return values.contains(id); }
  std::optional<std::string> value(const std::string& id) const;
  std::vector<std::string> all(const std::string& id) const;
};

// Parsing ended the process's work: help, version, or a usage error.
struct Exit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for the error stream
};

std::variant<Matches, Exit> parse(const App& app, const std::vector<std::string>& args, const std::string& program);

// A program without subcommands: `command` (its name empty, its description
// the program's) takes the whole line; `-V`/`--version` anywhere before a
// "--" gives the version, `-h`/`--help` the command's help; no arguments at
// all is a plain run.
std::variant<Matches, Exit> parse_alone(const App& app, const Sub& command, const std::vector<std::string>& args,
                                        const std::string& program);

std::string help_of(const App& app, const std::string& program);
std::string help_of(const App& app, const Sub& sub, const std::string& program);

// Value checks shared by the console commands.
Check check_uint(unsigned long long lo, unsigned long long hi);  // decimal integer in [lo, hi]
Check check_int();                                               // signed 64-bit integer
Check check_number();                                            // floating-point number text
Check check_finite_number();  // floating-point number text of a finite value (not nan, inf or 1e400)
Check check_one_of(std::vector<std::string> names);
Check check_text();  // valid UTF-8

// Floating-point text in the usual grammar (sign, digits, point, exponent;
// inf, infinity and nan in any case). Reasons: "cannot parse float from
// empty string", "invalid float literal".
std::expected<double, std::string> parse_float(std::string_view text);
// Unsigned decimal (a leading '+' allowed). Reasons as the standard library
// of integers gives them: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
std::expected<unsigned long long, std::string> parse_unsigned(std::string_view text);

}  // namespace orvane::cli
