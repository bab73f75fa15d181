// Writes the user guide installed beside the windowed program: one page of
// the help table the window's Help shows and the commands the README gives.
// The build runs it, so the page always says what this build does:
//   make_help README.md OUT/help/index.html
// The page is written to a temporary name and moved over the old one.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "live/details.hpp"

namespace {

namespace fs = std::filesystem;

// Builds one HTML page in memory and puts it in place with a rename, so a failed run leaves the
// earlier page as it was. Control runs from main to page, which joins fixed text, the rows of
// help_table() and the section that commands picks out of the README. Within commands, table rows
// pass through cells and then inline_text, while paragraphs and list lines go straight to
// inline_text. README text reaches the HTML through escaped, so it must be split and unescaped
// before that call, not after.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Markdown's inline code and escaped bars; the rest as text.
std::string inline_text(std::string_view text) {
  // `run` holds raw text until a backtick or the end decides whether it is code; it is escaped
  // once, as it moves to `out`.
  std::string out, run;
  bool code = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
      run += '|';
      ++i;
    } else if (text[i] == '`') {
      out += code ? "<code>" + escaped(run) + "</code>" : escaped(run);
      run.clear();
      code = !code;
    } else {
      run += text[i];
    }
  }
  // A backtick with no partner was dropped when it opened the run, so it is put back here: "a `b"
  // comes out unchanged instead of turning the rest into code.
  out += code ? "`" + escaped(run) : escaped(run);
  return out;
}

// A table row's cells, split at the bars that are not escaped.
std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  std::string cell;
  // Starts at 1 to skip the row's leading bar. A cell is stored only when its closing bar is met,
  // so "| a | b |" gives "a" and "b" and no empty third cell.
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      // The backslash stays because inline_text removes it later.
      cell += "\\|";
      ++i;
    } else if (row[i] == '|') {
      out.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  for (auto& c : out) {
    const auto first = c.find_first_not_of(' ');
    const auto last = c.find_last_not_of(' ');
    // A cell of spaces only becomes an empty string but keeps its place, so later columns don't
    // shift.
    c = first == std::string::npos ? std::string() : c.substr(first, last - first + 1);
  }
  return out;
}

// The README's "Commands" section as HTML: its paragraphs, tables and lists.
std::string commands(const std::string& readme) {
  std::istringstream in(readme);
  std::string line, html, paragraph;
  bool inside = false, table = false, header = false, list = false;
  const auto end_paragraph = [&] {
    if (!paragraph.empty()) html += "<p>" + inline_text(paragraph) + "</p>\n";
    paragraph.clear();
  };
  // Closes whatever is open and does nothing otherwise, so blank lines in a row are harmless.
  const auto end_blocks = [&] {
    end_paragraph();
    if (table) html += "</table>\n";
    if (list) html += "</li></ul>\n";
    table = list = false;
  };
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      // The next heading of the same level ends the section; "### " doesn't match, as its third
      // character isn't a space.
      if (inside) break;
      inside = line == "## Commands";
      continue;
    }
    if (!inside) continue;
    if (line.starts_with("|")) {
      end_paragraph();
      // The separator row yields no HTML; the header cells come from the first row of the table.
      if (line.starts_with("|---")) continue;
      if (!table) {
        html += "<table>\n";
        table = header = true;
      }
      html += "<tr>";
      for (const auto& c : cells(line))
        html += (header ? "<th>" : "<td>") + inline_text(c) + (header ? "</th>" : "</td>");
      html += "</tr>\n";
      header = false;
    } else if (line.starts_with("- ")) {
      end_paragraph();
      html += list ? "</li><li>" : "<ul><li>";
      list = true;
      html += inline_text(line.substr(2));
    } else if (list && line.starts_with("  ")) {
      // List lines are converted one at a time, so a code span has to close on its own line;
      // paragraph lines are joined first and may wrap inside one.
      html += " " + inline_text(line.substr(2));
    } else if (line.empty()) {
      end_blocks();
    } else {
      if (table || list) end_blocks();
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
  }
  // The section can stop at a heading or the file's end without a blank line, leaving blocks open.
  end_blocks();
  return html;
}

std::string page(const std::string& readme) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Cantiva: user guide</title>\n<style>\n"
      "body { font-family: sans-serif; max-width: 72em; margin: 2em auto; padding: 0 1em; color: #20242c; }\n"
      "table { border-collapse: collapse; margin: 1em 0; }\n"
      "th, td { text-align: left; vertical-align: top; padding: 3px 9px; }\n"
      "tr:nth-child(even) { background: #f0f2f5; }\n"
      "td.key, code { font-family: monospace; }\n"
      "</style>\n</head>\n<body>\n<h1>Cantiva</h1>\n"
      "<p>Cantiva sings: voices and choirs, modeled, not recorded. Choose a preset, or shape the sound with the "
      "sliders.</p>\n"
      "<p>Play it from a MIDI keyboard (MIDI in at the top), from Melvarre, or from a MIDI file.</p>\n"
      "<h2>Keys</h2>\n<table>\n<tr><th>Key</th><th>What it does</th><th>On the screen</th></tr>\n";
  // These fields are plain text, not Markdown: backticks in them would show as they are.
  for (const auto& row : orvane::live::help_table())
    html += "<tr><td class=\"key\">" + escaped(row.keys) + "</td><td>" + escaped(row.what) + "</td><td>" +
            escaped(row.place) + "</td></tr>\n";
  html += "</table>\n<h2>Commands</h2>\n" + commands(readme) + "</body>\n</html>\n";
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_help README.md OUT/help/index.html\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "error: %s can't be read\n", argv[1]);
    return 2;
  }
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path out = argv[2];
  std::error_code ec;
  // The result isn't checked here; a folder that couldn't be made shows up as a failed write
  // below.
  fs::create_directories(out.parent_path(), ec);
  // Beside the target, so the rename stays on one file system; the process id keeps simultaneous
  // runs apart.
  const fs::path part = out.string() + "." + std::to_string(::getpid()) + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << page(readme);
    // Pushes buffered data out so that a full disk is seen by the check; the enclosing block then
    // closes the file before the rename.
    file.flush();
    if (!file) {
      std::fprintf(stderr, "error: %s can't be written\n", part.c_str());
      fs::remove(part, ec);
      return 2;
    }
  }
  fs::rename(part, out, ec);
  if (ec) {
    std::fprintf(stderr, "error: %s: %s\n", out.c_str(), ec.message().c_str());
    // Comes after the message, since remove overwrites `ec`.
    fs::remove(part, ec);
    return 2;
  }
  return 0;
}
