#include "window/lyrics.hpp"

#include <imgui_internal.h>
#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "voices/text/lyrics.hpp"
#include "window/body_text.hpp"

namespace orvane::window {

namespace {

constexpr float kWidth = 620.0f;

// A letter of any script, as the C.UTF-8 locale's classes say (the
// program's own locale is "C", which knows only ASCII's); ASCII's alone
// where that locale is missing.
bool letter(char32_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return ::iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

// The toolkit's text field grows the dialog's own text.
int resize(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

}  // namespace

std::size_t lyric_lines(std::string_view text) {
  std::size_t lines = 0;
  bool counted = false;  // this line is counted already
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = orvane_core::utf8::next(text, at);
    if (c == U'\n') {
      counted = false;
    } else if (!counted && letter(c)) {
      counted = true;
      ++lines;
    }
  }
  return lines;
}

std::string lyrics_count(std::string_view text) {
  const std::size_t lines = lyric_lines(text);
  const std::size_t syllables = orvane_core::voices::lyrics::parse(text).size();
  return fmt::format("{} line{} \u00b7 {} syllable{}", lines, lines == 1 ? "" : "s", syllables,
                     syllables == 1 ? "" : "s");
}

LyricsPress lyrics_body(live::Lyrics& box) {
  LyricsPress pressed = LyricsPress::None;
  body::label(
      "The words the voice sings, one syllable to a note: in order, a line to a phrase, or with Lyrics set to "
      "Random words any word of them whenever a new word is due. They are kept with the preset when you save "
      "it. Empty: the test verse.",
      words(13.5f), palette::kGrey, kWidth);
  body::space(6.0f);

  // The field's area: 14 rows of proportional text at 14 points, as wide
  // as the dialog.
  const Face face = words(14.0f);
  const float field = 14.0f * face.size + ImGui::GetStyle().FramePadding.y * 2.0f;
  ImGui::BeginChild("##lyrics_area", ImVec2(kWidth, std::min(field, 380.0f)), false, ImGuiWindowFlags_NoSavedSettings);
  ImGui::PushFont(face.font);
  ImGui::SetWindowFontScale(face.size / (face.font->FontSize * ImGui::GetIO().FontGlobalScale));
  // Typing goes into the field whenever nothing else holds the keyboard:
  // at once when the dialog opens, and after a click that dropped it.
  if (ImGui::GetActiveID() == 0) ImGui::SetKeyboardFocusHere();
  std::string& text = box.text;
  if (text.capacity() < 16) text.reserve(16);
  ImGui::InputTextMultiline("##lyrics", text.data(), text.capacity() + 1, ImVec2(kWidth, field),
                            ImGuiInputTextFlags_CallbackResize, resize, &text);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::EndChild();

  body::space(4.0f);
  // Parsed every frame, so the count follows each keystroke.
  body::label(lyrics_count(text), words(12.5f), palette::kGrey);
  body::space(6.0f);
  if (gui::act("OK", palette::kGreen)) pressed = LyricsPress::Ok;
  ImGui::SameLine();
  if (gui::act("Cancel", palette::kSlate)) pressed = LyricsPress::Cancel;
  ImGui::SameLine();
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (26.0f - 12.5f) * 0.5f - 1.0f);
  body::label("Enter: a new line \u00b7 Ctrl+Enter: OK \u00b7 Esc: cancel", words(12.5f), palette::kGrey);
  return pressed;
}

}  // namespace orvane::window
