/*
 * Turns a table of subcommands and options into Matches, or into an Exit that carries a status
 * code and the text to print. parse chooses the subcommand from the first argument, parse_alone
 * runs a single command without one, and both hand over to parse_sub. That function walks the line
 * left to right, runs an option's check before storing its text, then judges requirements and
 * conflicts, and adds defaults last. Values stay strings; a Check only says why a text is refused,
 * so callers convert it again when they need a number. Help and usage text come from the same
 * table.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace orvane::cli {

// The last value wins: an option stored as "a" then "b" gives "b". An id that was neither written
// nor given a default has no entry and reads as nullopt.
std::optional<std::string> Matches::value(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> Matches::all(const std::string& id) const {
  auto it = values.find(id);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

// The scan below settles the accepted grammar and from_chars only converts. The sign is taken off
// first because from_chars refuses a leading '+', and it is put back on the result.
std::expected<double, std::string> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse float from empty string");
  std::string_view t = text;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which
  // non-ASCII bytes can be.
  auto lower = [](std::string_view s) {
    std::string l(s);
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  const std::string l = lower(t);
  // Infinity and nan count as successful reads here, so a caller that needs a finite value has to
  // test for it, as check_finite_number does.
  if (l == "inf" || l == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (l == "nan") return std::nan("");
  // digits [. digits] [e [sign] digits], at least one digit in the mantissa
  std::size_t i = 0, mantissa_digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++mantissa_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++mantissa_digits;
  }
  // Refuses "." and "e5", while "5." and ".5" pass because one digit on either side is enough.
  if (mantissa_digits == 0) return std::unexpected("invalid float literal");
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
    // Without this, "1e" or "1e+" would reach the end of the text and look complete.
    if (exp_digits == 0) return std::unexpected("invalid float literal");
  }
  if (i != t.size()) return std::unexpected("invalid float literal");
  double v = 0;
  // An owned copy, since strtod below needs a terminating null and a string_view promises none.
  const std::string body(t);
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars leaves v unchanged when out of range and reports 1e999 and 1e-999 alike, so strtod
  // is asked again to tell the two apart.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a decimal reader
    // that rounds correctly gives them.
    v = std::strtod(body.c_str(), nullptr);
  } else if (ec != std::errc{} || p != body.data() + body.size()) {
    return std::unexpected("invalid float literal");
  }
  return negative ? -v : v;
}

// Accepts one optional '+' and then digits only. A lone "+" is reported as empty, and any '-' as
// an invalid digit, which check_uint relies on when it looks at negative input itself.
std::expected<unsigned long long, std::string> parse_unsigned(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::unexpected("cannot parse integer from empty string");
  // from_chars would read "12a" as 12 and stop. With every character known to be a digit, it
  // consumes the whole text and can fail only by range, so p needs no test below.
  for (char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected("invalid digit found in string");
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
  return v;
}

// Both bounds are inclusive and are copied into the returned check, which therefore outlives this
// call.
Check check_uint(unsigned long long lo, unsigned long long hi) {
  return [lo, hi](std::string_view text) -> std::optional<std::string> {
    auto v = parse_unsigned(text);
    // With bounds 1 and 10, "-5" gives "-5 is not in 1..=10", while "-x" gives the invalid digit
    // sentence.
    if (!v) {
      // A negative whole number is out of range, not a misspelling.
      if (text.size() > 1 && text[0] == '-' && parse_unsigned(text.substr(1)))
        return fmt::format("{} is not in {}..={}", text, lo, hi);
      if (text.starts_with('-') && text.size() > 1) return std::string("invalid digit found in string");
      return v.error();
    }
    if (*v < lo || *v > hi) {
      // Bounds covering the full unsigned 32-bit range are reported as a type limit, so 4294967296
      // is "too large" rather than outside a range.
      if (lo == 0 && hi == 0xFFFFFFFFull && *v > hi) return std::string("number too large to fit in target type");
      return fmt::format("{} is not in {}..={}", *v, lo, hi);
    }
    return std::nullopt;
  };
}

// Accepts what fits a long long. The '+' is removed by hand because from_chars understands only a
// leading '-'.
Check check_int() {
  return [](std::string_view text) -> std::optional<std::string> {
    std::string_view t = text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t == "-") return std::string("cannot parse integer from empty string");
    long long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc::result_out_of_range)
      return std::string(t[0] == '-' ? "number too small to fit in target type"
                                     : "number too large to fit in target type");
    // The end pointer must be tested too: "12x" converts to 12 without an error code and stops at
    // the x.
    if (ec != std::errc{} || p != t.data() + t.size()) return std::string("invalid digit found in string");
    return std::nullopt;
  };
}

Check check_number() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto v = parse_float(text);
    if (!v) return v.error();
    return std::nullopt;
  };
}

// Besides "inf" and "nan" this refuses 1e999, which parse_float turns into infinity.
Check check_finite_number() {
  return [](std::string_view text) -> std::optional<std::string> {
    auto v = parse_float(text);
    if (!v) return v.error();
    if (!std::isfinite(*v)) return std::string("not a finite number");
    return std::nullopt;
  };
}

// The match is exact, including case. An empty reason still means refusal; it tells invalid_value
// to print Opt::possible, not the names held here, so the two lists have to agree.
Check check_one_of(std::vector<std::string> names) {
  return [names = std::move(names)](std::string_view text) -> std::optional<std::string> {
    if (std::find(names.begin(), names.end(), text) != names.end()) return std::nullopt;
    return std::string{};  // the parser lists the possible values itself
  };
}

// Leaves the check unset, and check_value then accepts any text.
Opt option(std::string id, std::string long_name, std::string value_name, std::string help) {
  Opt o;
  o.id = std::move(id);
  o.long_name = std::move(long_name);
  o.value_name = std::move(value_name);
  o.help = std::move(help);
  return o;
}

// A flag has no value name; parse_sub stores the text "true" when it is written.
Opt flag(std::string id, std::string long_name, std::string help) {
  Opt o = option(std::move(id), std::move(long_name), "", std::move(help));
  o.flag = true;
  return o;
}

Check check_text() {
  return [](std::string_view text) -> std::optional<std::string> {
    if (orvane_core::utf8::valid(text)) return std::nullopt;
    return std::string("invalid UTF-8");
  };
}

namespace {

// The name used in messages and usage lines. The long form is preferred, and "-o" appears only
// when there is no long name.
std::string display(const Opt& o) {
  if (o.positional()) return o.required ? "<" + o.value_name + ">" : "[" + o.value_name + "]";
  std::string s = o.long_name.empty() ? std::string("-") + o.short_name : "--" + o.long_name;
  if (!o.flag) s += " <" + o.value_name + ">";
  return s;
}

// A null sub gives the top-level line, and an empty sub name gives the form for a program without
// subcommands. Optional options collapse into [OPTIONS], while required ones are spelled out ahead
// of the positionals, as in "Usage: prog render [OPTIONS] --out <FILE> <INPUT>...".
std::string usage_line(const App& app, const Sub* sub, const std::string& program) {
  if (sub == nullptr) return fmt::format("Usage: {} <COMMAND>", program);
  std::string u =
      sub->name.empty() ? fmt::format("Usage: {}", program) : fmt::format("Usage: {} {}", program, sub->name);
  bool any_optional = false;
  for (const auto& o : sub->opts)
    if (!o.positional() && !o.required) any_optional = true;
  if (any_optional) u += " [OPTIONS]";
  for (const auto& o : sub->opts)
    if (!o.positional() && o.required) u += ' ' + display(o);
  for (const auto& o : sub->opts)
    if (o.positional()) u += ' ' + display(o) + (o.multiple ? "..." : "");
  (void)app;
  return u;
}

// Misuse exits with 2 and fills only err, whereas requested help exits with 0 and fills out.
Exit usage_error(const App& app, const Sub* sub, const std::string& program, const std::string& message) {
  Exit e;
  e.code = 2;
  e.err =
      fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(app, sub, program));
  return e;
}

// Pads the left cells to the longest one, counted in bytes, plus two spaces: beside a 10-byte
// label, a 4-byte one gets 10 - 4 + 2 = 8 spaces. width is the maximum, so the subtraction cannot
// wrap. Rows without a right cell get no trailing spaces.
std::string wrap_table(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& [l, r] : rows) width = std::max(width, l.size());
  std::string out;
  for (const auto& [l, r] : rows) {
    if (r.empty())
      out += "  " + l + "\n";
    else
      out += "  " + l + std::string(width - l.size() + 2, ' ') + r + "\n";
  }
  return out;
}

// The four spaces are as wide as "-x, ", which keeps long names in one column whether or not a
// short name exists.
std::string option_label(const Opt& o) {
  if (o.positional()) return display(o) + (o.multiple ? "..." : "");
  std::string s = o.short_name ? fmt::format("-{}, ", o.short_name) : "    ";
  s += "--" + o.long_name;
  if (!o.flag) s += " <" + o.value_name + ">";
  return s;
}

std::string option_help(const Opt& o) {
  std::string h = o.help;
  auto add = [&](const std::string& more) { h += h.empty() ? more : " " + more; };
  if (o.default_text && !o.flag) add(fmt::format("[default: {}]", *o.default_text));
  if (!o.possible.empty()) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < o.possible.size(); ++i) {
      // possible_help may be shorter than possible or hold empty entries; those values are listed
      // without a note.
      const bool helped = i < o.possible_help.size() && !o.possible_help[i].empty();
      shown.push_back(helped ? fmt::format("{} ({})", o.possible[i], o.possible_help[i]) : o.possible[i]);
    }
    add(fmt::format("[possible values: {}]", fmt::join(shown, ", ")));
  }
  return h;
}

// Skipping empty long names keeps "--=x", whose name part is empty, from matching an option that
// has no long name. The result points into sub.opts, so that list must not change while parsing.
const Opt* find_long(const Sub& sub, std::string_view name) {
  for (const auto& o : sub.opts)
    if (!o.long_name.empty() && o.long_name == name) return &o;
  return nullptr;
}
const Opt* find_short(const Sub& sub, char c) {
  for (const auto& o : sub.opts)
    if (o.short_name == c) return &o;
  return nullptr;
}
const Opt* find_id(const Sub& sub, const std::string& id) {
  for (const auto& o : sub.opts)
    if (o.id == id) return &o;
  return nullptr;
}

// nullopt means accepted. Any string, even an empty one, means refused, so callers test the
// optional and not its text.
std::optional<std::string> check_value(const Opt& o, std::string_view v) {
  if (!o.check) return std::nullopt;
  return o.check(v);
}

std::string invalid_value(const Opt& o, std::string_view v, const std::string& reason) {
  std::string m = fmt::format("invalid value '{}' for '{}'", v, display(o));
  if (!o.possible.empty() && reason.empty())
    return m + fmt::format("\n  [possible values: {}]", fmt::join(o.possible, ", "));
  return m + ": " + reason;
}

// start is the index of the first argument to read: 1 after a subcommand word, 0 from parse_alone.
std::variant<Matches, Exit> parse_sub(const App& app, const Sub& sub, const std::vector<std::string>& args,
                                      std::size_t start, const std::string& program) {
  Matches m;
  m.sub = sub.name;
  std::vector<const Opt*> positionals;
  for (const auto& o : sub.opts)
    if (o.positional()) positionals.push_back(&o);
  std::size_t next_positional = 0;
  // Ids written on the line, kept apart from m.values because defaults are added there later. It
  // ends up in Matches::written, so a caller can tell a typed value from a default.
  std::set<std::string> given;

  // Every stored argument passes through here, flags included, so a flag written twice is refused
  // unless it is marked multiple. Nothing is recorded when a check fails. A returned Exit ends the
  // parse; nullopt means carry on.
  auto take = [&](const Opt& o, std::string_view v) -> std::optional<Exit> {
    if (given.contains(o.id) && !o.multiple)
      return usage_error(app, &sub, program,
                         fmt::format("the argument '{}' cannot be used multiple times", display(o)));
    if (auto reason = check_value(o, v)) return usage_error(app, &sub, program, invalid_value(o, v, *reason));
    given.insert(o.id);
    m.values[o.id].emplace_back(v);
    return std::nullopt;
  };
  auto positional = [&](std::string_view v) -> std::optional<Exit> {
    if (next_positional >= positionals.size())
      return usage_error(app, &sub, program, fmt::format("unexpected argument '{}' found", v));
    const Opt& o = *positionals[next_positional];
    // A multiple positional never gives up its slot, so it takes all later positional arguments
    // and has to be the last one declared.
    if (!o.multiple) ++next_positional;
    return take(o, v);
  };

  bool only_positionals = false;
  for (std::size_t i = start; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is a positional argument, and so is an empty string. After "--" even "-x" lands
    // here.
    if (only_positionals || a == "-" || !a.starts_with('-')) {
      if (auto e = positional(a)) return *e;
      continue;
    }
    if (a == "--") {
      only_positionals = true;
      continue;
    }
    const Opt* o = nullptr;
    std::optional<std::string> attached;
    if (a.starts_with("--")) {
      std::string_view body(a);
      body.remove_prefix(2);
      // Splits at the first '=', so "--name=a=b" gives "a=b". "--name=" attaches an empty value,
      // which differs from no value: the next argument is then left alone.
      const auto eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
      // Help returns at once, so later mistakes and missing required arguments do not hide it.
      if (name == "help" && !attached) return Exit{0, help_of(app, sub, program), {}};
      o = find_long(sub, name);
      if (o == nullptr) return usage_error(app, &sub, program, fmt::format("unexpected argument '--{}' found", name));
    } else {
      // Short options, flags clustered (-vh) or a value attached (-ofile, -o=file).
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        // Tested before the table, so 'h' always means help and an option declared with that short
        // name is not reached.
        if (c == 'h') return Exit{0, help_of(app, sub, program), {}};
        const Opt* s = find_short(sub, c);
        if (s == nullptr) {
          return usage_error(app, &sub, program, fmt::format("unexpected argument '-{}' found", c));
        }
        if (s->flag) {
          if (auto e = take(*s, "true")) return *e;
          continue;
        }
        o = s;
        // For "-ofile" k is 1 and the value starts at index 2; for "-o=file" the '=' is skipped
        // and it starts at 3. For plain "-o" nothing is attached and the next argument is used.
        // Either way the option ends the cluster.
        if (k + 1 < a.size()) attached = a.substr(a[k + 1] == '=' ? k + 2 : k + 1);
        break;
      }
      if (o == nullptr) continue;  // only flags
    }
    // Only long flags get this far, since short ones are taken inside the cluster loop.
    if (o->flag) {
      if (attached)
        return usage_error(
            app, &sub, program,
            fmt::format("unexpected value '{}' for '{}' found; no more were expected", *attached, display(*o)));
      if (auto e = take(*o, "true")) return *e;
      continue;
    }
    if (attached) {
      if (auto e = take(*o, *attached)) return *e;
      continue;
    }
    const bool have_next = i + 1 < args.size();
    // The size test lets a lone "-" serve as a value. Other text beginning with '-' is taken only
    // when the option sets hyphen_values.
    const bool next_is_option = have_next && args[i + 1].size() > 1 && args[i + 1][0] == '-';
    if (!have_next || (next_is_option && !o->hyphen_values)) {
      // A negative number after an option that takes none is not an option:
      // its check says why it is refused, or how it can be given.
      if (have_next && parse_float(args[i + 1])) {
        // If the check would refuse the number anyway, its reason is more useful. Otherwise the
        // message below points to the '=' form, which bypasses the hyphen test because the value
        // is attached.
        if (auto reason = check_value(*o, args[i + 1]))
          return usage_error(app, &sub, program, invalid_value(*o, args[i + 1], *reason));
        return usage_error(app, &sub, program,
                           fmt::format("a value is required for '{}' but none was supplied (a value that begins "
                                       "with '-' is given as --{}={})",
                                       display(*o), o->long_name, args[i + 1]));
      }
      return usage_error(app, &sub, program,
                         fmt::format("a value is required for '{}' but none was supplied", display(*o)));
    }
    // Advancing i consumes the value, so the loop does not read it again as an argument.
    if (auto e = take(*o, args[++i])) return *e;
  }

  // Requirements and conflicts, judged on what was written on the line.
  std::vector<std::string> missing;
  // A required option is excused when any option in its unless_ids was written.
  for (const auto& o : sub.opts)
    if (o.required && !given.contains(o.id) &&
        std::ranges::none_of(o.unless_ids, [&](const std::string& u) { return given.contains(u); }))
      missing.push_back(display(o));
  for (const auto& o : sub.opts) {
    if (!given.contains(o.id)) continue;
    for (const auto& r : o.requires_ids)
      if (!given.contains(r))
        if (const Opt* ro = find_id(sub, r)) missing.push_back(display(*ro));
  }
  // Missing arguments are gathered first so that one message names them together, and they are
  // reported before any conflict.
  if (!missing.empty()) {
    std::string list;
    for (const auto& s : missing) list += "\n  " + s;
    return usage_error(app, &sub, program, "the following required arguments were not provided:" + list);
  }
  // It is enough for one of two options to declare the conflict, because every written option is
  // visited.
  for (const auto& o : sub.opts) {
    if (!given.contains(o.id)) continue;
    for (const auto& c : o.conflicts_ids)
      if (given.contains(c))
        if (const Opt* co = find_id(sub, c))
          return usage_error(app, &sub, program,
                             fmt::format("the argument '{}' cannot be used with '{}'", display(o), display(*co)));
  }
  // Coming last, defaults can neither satisfy a requirement nor cause a conflict. They are stored
  // without running the check. An absent flag gets no entry even if it has a default text.
  for (const auto& o : sub.opts)
    if (!given.contains(o.id) && o.default_text && !o.flag) m.values[o.id].push_back(*o.default_text);
  // given is moved from here, so nothing after this line may read it.
  m.written = std::move(given);
  return m;
}

}  // namespace

// The help row and the two options are added by hand because parse handles them itself, without
// entries in the table.
std::string help_of(const App& app, const std::string& program) {
  std::string out = app.about + "\n\n" + usage_line(app, nullptr, program) + "\n\nCommands:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& s : app.subs) rows.emplace_back(s.name, s.about);
  rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  out += wrap_table(rows);
  out += "\nOptions:\n" + wrap_table({{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
  return out;
}

std::string help_of(const App& app, const Sub& sub, const std::string& program) {
  std::string out = sub.about + "\n\n" + usage_line(app, &sub, program) + "\n";
  std::vector<std::pair<std::string, std::string>> args_rows;
  for (const auto& o : sub.opts)
    if (o.positional()) args_rows.emplace_back(option_label(o), option_help(o));
  if (!args_rows.empty()) out += "\nArguments:\n" + wrap_table(args_rows);
  // Options grouped by heading, in declaration order of each heading's first use.
  std::vector<std::string> headings;
  for (const auto& o : sub.opts) {
    if (o.positional()) continue;
    const std::string h = o.heading.empty() ? "Options" : o.heading;
    if (std::find(headings.begin(), headings.end(), h) == headings.end()) headings.push_back(h);
  }
  // The -h row needs a section to stand in, so "Options" is appended last when no option uses it.
  if (std::find(headings.begin(), headings.end(), "Options") == headings.end()) headings.push_back("Options");
  for (const auto& h : headings) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& o : sub.opts)
      if (!o.positional() && (o.heading.empty() ? "Options" : o.heading) == h)
        rows.emplace_back(option_label(o), option_help(o));
    if (h == "Options") rows.emplace_back("-h, --help", "Print help");
    out += "\n" + h + ":\n" + wrap_table(rows);
  }
  return out;
}

std::variant<Matches, Exit> parse(const App& app, const std::vector<std::string>& args, const std::string& program) {
  // No arguments at all is misuse: the help goes to err with code 2, not to out with 0.
  if (args.empty()) return Exit{2, {}, help_of(app, program)};
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") return Exit{0, help_of(app, program), {}};
  if (first == "-V" || first == "--version") return Exit{0, fmt::format("{} {}\n", app.name, app.version), {}};
  auto find_sub = [&](std::string_view name) -> const Sub* {
    for (const auto& s : app.subs)
      if (s.name == name) return &s;
    return nullptr;
  };
  // Handled before the lookup of first, so a table entry named "help" is not run this way. Only
  // the next word is used, and "help help" falls back to the general help unless the table has
  // such an entry.
  if (first == "help") {
    if (args.size() == 1) return Exit{0, help_of(app, program), {}};
    const Sub* s = find_sub(args[1]);
    if (s == nullptr) {
      if (args[1] == "help") return Exit{0, help_of(app, program), {}};
      return usage_error(app, nullptr, program, fmt::format("unrecognized subcommand '{}'", args[1]));
    }
    return Exit{0, help_of(app, *s, program), {}};
  }
  if (first.starts_with('-')) {
    // Names just the option: "--gain=3" is shown as "--gain" and "-xvf" as "-x".
    const std::string shown = first.starts_with("--") ? first.substr(0, first.find('=')) : first.substr(0, 2);
    return usage_error(app, nullptr, program, fmt::format("unexpected argument '{}' found", shown));
  }
  const Sub* sub = find_sub(first);
  if (sub == nullptr) return usage_error(app, nullptr, program, fmt::format("unrecognized subcommand '{}'", first));
  return parse_sub(app, *sub, args, 1, program);
}

std::variant<Matches, Exit> parse_alone(const App& app, const Sub& command, const std::vector<std::string>& args,
                                        const std::string& program) {
  // A separate pass ahead of parsing, so a version request wins over mistakes earlier on the line.
  // It stops at "--", after which "-V" is an ordinary positional argument.
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "-V" || a == "--version") return Exit{0, fmt::format("{} {}\n", app.name, app.version), {}};
  }
  return parse_sub(app, command, args, 0, program);
}

}  // namespace orvane::cli
