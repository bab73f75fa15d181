#pragma once
// The settings file, settings.json: the choices that last between runs, one
// JSON object of string values, read again on every read and re-read on
// every write, so two copies of the program interleave key by key. Every
// change is written at once, one key at a time.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::live {

// The key's value when the file is readable UTF-8 text, a JSON object, and
// holds the key with a string value; otherwise none.
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// Writes the key with the value as a JSON string, keeps a "version" that is
// a whole number above 0 (else writes 1), and replaces the file whole: keys
// in byte order, two-space indentation, no line break after the closing
// brace. A missing file, or one that is not a JSON object, is replaced by
// the key and "version". A file that exists but cannot be read is left as
// it is. Every failure prints "settings {path}: {error}" on `err` and
// nothing else happens.
void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value,
                  std::FILE* err = stderr);

// The settings file of a program that names none: the roaming application
// data folder + "Tarvo Works"/"Cantiva"/"settings.json", or none when the
// system names no such folder.
std::optional<std::filesystem::path> default_settings_path();

// A kept decimal whole number (an optional leading "+"), or none.
std::optional<long long> whole_number(std::string_view text);
// A kept decimal number in its usual forms (sign, point, exponent, inf,
// nan), or none.
std::optional<double> decimal_number(std::string_view text);

}  // namespace orvane::live
