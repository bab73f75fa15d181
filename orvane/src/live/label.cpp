/*
 * Makes a parameter's readable label and holds small helpers for UTF-8 text. A name is first
 * sought whole in a table of fixed labels; only when that fails is one built from the name itself,
 * its first character raised by Unicode's rules. The other helpers find a character's byte offset,
 * count characters and trim full stops; they share no state and keep nothing between calls.
 */
#include "live/label.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace orvane::live {
namespace {

// Names are matched whole, prefix included, because "character" and "voice_character" carry
// different labels. The array's size is written out: raise it with each new row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 46> kLabels = {{
    {"hf_ceiling", "HF ceiling"},
    {"hf_sustain", "HF sustain"},
    {"hf_register", "HF register"},
    {"character", "Strength"},
    {"velocity_curve", "Velocity response"},
    {"eq_63", "EQ 63 Hz"},
    {"eq_125", "EQ 125 Hz"},
    {"eq_250", "EQ 250 Hz"},
    {"eq_500", "EQ 500 Hz"},
    {"eq_1k", "EQ 1 kHz"},
    {"eq_2k", "EQ 2 kHz"},
    {"eq_4k", "EQ 4 kHz"},
    {"eq_8k", "EQ 8 kHz"},
    {"reverb_predelay", "Reverb pre-delay"},
    {"voice_type", "Voice"},
    {"voice_style", "Style"},
    {"voice_singer", "Singer"},
    {"voice_character", "Character"},
    {"voice_tract", "Vocal tract"},
    {"voice_vowel_change", "Vowel change"},
    {"voice_vocab", "Vocabulary"},
    {"voice_word_len", "Word length"},
    {"voice_word_seed", "Word set"},
    {"voice_hardness", "Hard consonants"},
    {"voice_closed", "Closed syllables"},
    {"voice_phrase_end", "Phrase ends"},
    {"voice_steady", "Steady"},
    {"voice_consonant_len", "Consonant length"},
    {"voice_quick", "Quick notes"},
    {"voice_bright", "Brightness"},
    {"voice_ring", "Singer's ring"},
    {"voice_growl_chaos", "Growl chaos"},
    {"voice_growl_pitch", "Growl undertone"},
    {"voice_vib_rate", "Vibrato rate"},
    {"voice_vib_depth", "Vibrato depth"},
    {"voice_vib_delay", "Vibrato delay"},
    {"voice_vib_wander", "Vibrato wander"},
    {"voice_scoop_time", "Scoop time"},
    {"voice_jitter", "Roughness"},
    {"voice_onset", "Onset roughness"},
    {"voice_velocity_loudness", "Velocity loudness"},
    {"voice_even", "Evenness"},
    {"voice_glide", "Articulation"},
    {"voice_spread", "Tuning spread"},
    {"voice_timing", "Timing spread"},
    {"voice_mono", "Line"},
}};

// The characters whose upper case is more than one character, with it (the
// unconditional multi-character mappings of Unicode's special casing).
constexpr std::array<std::pair<char32_t, std::string_view>, 30> kLongUpper = {{
    {U'\u00DF', "SS"},
    {U'\u0149', "\u02BCN"},
    {U'\u01F0', "J\u030C"},
    {U'\u0390', "\u0399\u0308\u0301"},
    {U'\u03B0', "\u03A5\u0308\u0301"},
    {U'\u0587', "\u0535\u0552"},
    {U'\u1E96', "H\u0331"},
    {U'\u1E97', "T\u0308"},
    {U'\u1E98', "W\u030A"},
    {U'\u1E99', "Y\u030A"},
    {U'\u1E9A', "A\u02BE"},
    {U'\u1F50', "\u03A5\u0313"},
    {U'\u1FB6', "\u0391\u0342"},
    {U'\u1FC6', "\u0397\u0342"},
    {U'\u1FD6', "\u0399\u0342"},
    {U'\u1FE6', "\u03A5\u0342"},
    {U'\u1FF6', "\u03A9\u0342"},
    {U'\u1FB3', "\u0391\u0399"},
    {U'\u1FC3', "\u0397\u0399"},
    {U'\u1FF3', "\u03A9\u0399"},
    {U'\uFB00', "FF"},
    {U'\uFB01', "FI"},
    {U'\uFB02', "FL"},
    {U'\uFB03', "FFI"},
    {U'\uFB04', "FFL"},
    {U'\uFB05', "ST"},
    {U'\uFB06', "ST"},
    {U'\uFB13', "\u0544\u0546"},
    {U'\uFB14', "\u0544\u0535"},
    {U'\uFB15', "\u0544\u053B"},
}};

// The first character in its Unicode upper case, which may be several
// characters ("\u00DF" gives "SS"): the special cases above, else the C.UTF-8
// tables' one-to-one mapping. An ill-formed first byte is kept as it is.
std::string raise_first(std::string_view s) {
  if (s.empty()) return {};
  const auto c0 = static_cast<unsigned char>(s[0]);
  // ASCII needs no decoding: lower and upper case lie 32 apart, and the text keeps its length.
  if (c0 < 0x80) {
    std::string out(s);
    if (c0 >= 'a' && c0 <= 'z') out[0] = static_cast<char>(c0 - 32);
    return out;
  }
  std::size_t at = 0;
  const char32_t c = orvane_core::utf8::next(s, at);
  // The decoder gives the replacement character for a broken byte, but the text may also hold a
  // real one. That takes three bytes in UTF-8, so an advance of only one byte means the input was
  // broken.
  if (c == orvane_core::utf8::kReplacement && at == 1) return std::string(s);
  std::string out;
  const auto special = std::find_if(kLongUpper.begin(), kLongUpper.end(), [&](const auto& e) { return e.first == c; });
  if (special != kLongUpper.end()) {
    out = special->second;
  } else {
    orvane_core::utf8::append(out, orvane_core::utf8::upper(c));
  }
  // The decoder left `at` just past the first character, so the rest follows unchanged even where
  // the raised part has another length.
  out.append(s.substr(at));
  return out;
}

}  // namespace

std::string label(std::string_view name) {
  for (const auto& [n, l] : kLabels)
    if (n.size() == name.size() && n == name) return std::string(l);
  // Without a fixed label the name is reshaped: "voice_low_notes" would become "Low notes". A bare
  // "voice_" leaves nothing and gives an empty label.
  std::string_view rest = name;
  if (rest.starts_with("voice_")) rest.remove_prefix(6);
  std::string spaced(rest);
  for (auto& ch : spaced)
    if (ch == '_') ch = ' ';
  return raise_first(spaced);
}

std::size_t byte_at(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[pos]);
    pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  // A character cut off at the end can carry the offset past the text; the result is held at the
  // length so that it can be used to slice.
  return pos < text.size() ? pos : text.size();
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) orvane_core::utf8::next(text, at);
  return n;
}

// The result is a view into the caller's text, which must outlive it. A text of nothing but full
// stops comes back empty.
std::string_view without_full_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace orvane::live
