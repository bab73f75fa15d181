// The folders tests' probe: a program of its own, so that each case has the
// environment, current folder and program path it sets up (the tests copy it
// into folder trees of their making). Prints one line a value:
//   folders_probe home           home= and note= (the note for that home)
//   folders_probe folders [DIR]  documents=, roaming=, user_folder=,
//                                fallback_folder= and note= (for DIR)
// A value is "absent" or the folder's display text in brackets.
#include <iostream>
#include <optional>
#include <string>

#include "files/folders.hpp"

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "[" + text.
std::string shown(const std::optional<std::string>& s) {
  if (!s) return "absent";
  std::string out = "[";
  out += *s;
  out += "]";
  return out;
}
std::string shown(const std::optional<std::filesystem::path>& p) {
  return shown(p ? std::optional(orvane::files::display_text(*p)) : std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  namespace files = orvane::files;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "home") {
    const auto home = files::home();
    std::cout << "home=" << shown(home) << "\n";
    std::cout << "note=" << shown(home ? files::fallback_note(*home) : std::nullopt) << "\n";
    return 0;
  }
  if (what == "folders") {
    std::cout << "documents=" << shown(files::desktop::known_folder(true)) << "\n";
    std::cout << "roaming=" << shown(files::desktop::known_folder(false)) << "\n";
    std::cout << "user_folder=" << shown(files::user_folder()) << "\n";
    std::cout << "fallback_folder=" << shown(std::optional(files::fallback_folder())) << "\n";
    if (argc > 2) std::cout << "note=" << shown(files::fallback_note(argv[2])) << "\n";
    return 0;
  }
  std::cerr << "usage: folders_probe home | folders [DIR]\n";
  return 2;
}
