#include "live/label.hpp"

#include <array>
#include <utility>

namespace orvane::live {
namespace {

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

// Upper case of the first character. Registry names are ASCII; for others the
// Latin-1 supplement letters are raised and anything else is kept.
std::string raise_first(std::string_view s) {
  std::string out(s);
  if (out.empty()) return out;
  const auto c = static_cast<unsigned char>(out[0]);
  if (c >= 'a' && c <= 'z') {
    out[0] = static_cast<char>(c - 32);
  } else if (c == 0xC3 && out.size() > 1) {
    const auto d = static_cast<unsigned char>(out[1]);
    if (d >= 0xA0 && d <= 0xBE && d != 0xB7) out[1] = static_cast<char>(d - 0x20);
  }
  return out;
}

}  // namespace

std::string label(std::string_view name) {
  for (const auto& [n, l] : kLabels)
    if (n.size() == name.size() && n == name) return std::string(l);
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
  return pos < text.size() ? pos : text.size();
}

}  // namespace orvane::live
