#pragma once
// The pieces the compare command plays, made from the paths it was given:
// collect expands files and folders into audio files, group sorts them into
// pieces by their names (aria_01_dry.flac and aria_02_hall.flac are two
// versions of aria), find_midi looks for a piece's MIDI file beside its
// renders.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::compare {

struct Version {
  std::string label;  // what the screen and the listing show
  std::filesystem::path path;
};

// One piece and its versions, in the order they are offered.
struct Set {
  std::string name;
  std::vector<Version> versions;
  // Set only once a "MIDI out" version was added: then the last version is
  // that one, with this path.
  std::optional<std::filesystem::path> midi;
};

// For each path in order: a folder gives its audio files one level deep
// (files only, links followed; extension wav or flac in any case), sorted by
// path; a file is taken whatever its extension. Errors: "{}: not found",
// "{}: {}" (a folder that cannot be listed, and the system's reason), and
// fewer than two files "give at least two audio files (or a folder holding
// them)". Duplicates stay.
std::expected<std::vector<std::filesystem::path>, std::string> collect(const std::vector<std::filesystem::path>& paths);

// Pieces from file names. A stem of at least three underscore parts whose
// inner parts hold a number (digits only) splits at the first: the piece is
// the parts before it, the label the number, a space and the parts after
// (mass_take_03_warm_hall gives mass_take and "03 warm_hall"). Sets come in
// the order their names first occur. When some name does not split or some
// piece has only one version, the one set "files" holds every file, each
// labelled by its stem.
std::vector<Set> group(const std::vector<std::filesystem::path>& files);

// The piece's MIDI file in the folder of its first version: the first .mid
// or .midi file (by name, as bytes) whose stem is the piece's name in any
// ASCII case, else the folder's only MIDI file, else none. A folder that
// cannot be read has none.
std::optional<std::filesystem::path> find_midi(const Set& set);

}  // namespace orvane::compare
