/*
 * Draws one frame of the video dialog from the VideoBox it is given, which holds the state that
 * lasts between frames. box_ui first takes in answers from the system dialogs, then draws the body
 * for the box's current stage; a button press comes back to the caller as a code, and the stage
 * itself is not changed here. While choosing, the rows write straight into box.choices, and
 * changes to the note colour or crop position are followed by keep_for_picture. position_row sets
 * the crop position that copy_ui turns into the frame over the preview, and copy_ui in turn writes
 * the eyedropper's colour back into the choices.
 */
#include "window/video_dialog.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "platform/process.hpp"
#include "video/backdrop.hpp"
#include "window/body_text.hpp"
#include "window/kit.hpp"
#include "window/picture_texture.hpp"

namespace orvane::window::hand {

namespace {

namespace fs = std::filesystem;
namespace vh = video::hand;
namespace browse = platform::browse;
using video::draw::ThemeName;

constexpr Colour kChosenFill = rgba(70, 84, 112), kOtherFill = rgba(50, 60, 80);
constexpr float kColumnGap = 12.0f, kRowGap = 8.0f, kSliderLength = 300.0f;
// The longest wait asked for between two looks at a system dialog that is still open.
constexpr auto kPollAgain = std::chrono::milliseconds(100);

// This dialog's own remembered-folder identity for the file chooser.
constexpr browse::Guid kPictureClient{0x6b, 0x2f, 0x41, 0x0c, 0x93, 0x5e, 0x4d, 0x27,
                                      0xa1, 0x88, 0x3c, 0x70, 0x1d, 0xe4, 0x52, 0x9a};

using body::space;

// The default covers the dark theme, so the word agrees with the labels paired with the themes in
// choosing().
std::string_view theme_word(ThemeName theme) {
  switch (theme) {
    case ThemeName::Warm:
      return "Warm";
    case ThemeName::Light:
      return "Light";
    default:
      return "Dark";
  }
}

// A single-line text field editing `text`, `width` points wide.
int grow(ImGuiInputTextCallbackData* data) {
  // ImGui edits the string's own storage, so its size must be set to the new text length here. The
  // resize can move that storage, which is why Buf is pointed at data() again; without it ImGui
  // would go on writing to the old address.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

void text_field(const char* id, std::string& text, const char* empty_hint, float width) {
  ImGui::PushFont(words(14.0f).font);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImGui::ColorConvertU32ToFloat4(rgba(16, 18, 22)));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kLight));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(palette::kGrey));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
  ImGui::SetNextItemWidth(width);
  // The buffer size is capacity() + 1 because it counts the terminating zero, which a std::string
  // stores beyond its capacity. A longer text makes ImGui call grow, which finds the string
  // through the last argument.
  ImGui::InputTextWithHint(id, empty_hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, grow,
                           &text);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
}

// A choice button, in the chosen fill when it is the current choice.
bool choice(std::string_view label, bool chosen) { return gui::act(label, chosen ? kChosenFill : kOtherFill); }

// The grid's name column.
struct Grid {
  // Screen x of the grid's left edge, taken from the cursor when the grid is made.
  float left = 0.0f;
  float column = 0.0f;  // the widest name

  // Starts a row: its name, then the cursor at the value column.
  void row(std::string_view name) const {
    const Face face = words(13.5f);
    // The previous row can leave the cursor at any x, so it goes back to the left edge first and
    // keeps its y.
    ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The name is painted through the draw list, so it is no layout item and does not move the
    // cursor. It is centred in a row 26 points high: a face size of 13.5 puts it 6.25 points down.
    // An empty name leaves the column blank.
    if (!name.empty())
      ImGui::GetWindowDrawList()->AddText(face.font, face.size, ImVec2(at.x, at.y + (26.0f - face.size) * 0.5f),
                                          ImGui::GetColorU32(palette::kLight), name.data(), name.data() + name.size());
    ImGui::SetCursorScreenPos(ImVec2(value_left(), at.y));
  }
  float value_left() const { return left + column + kColumnGap; }
  // Back to the value column on a new line of the same row.
  void under() const { ImGui::SetCursorScreenPos(ImVec2(value_left(), ImGui::GetCursorScreenPos().y)); }
  // What remains of the dialog's 600 points after the name column and gap: a column of 120 leaves
  // 600 - 120 - 12 = 468.
  float value_width() const { return left + 600.0f - value_left(); }
};

// The answers of the system dialogs, polled without waiting.
void collect_answers(vh::VideoBox& box, BodyFrame& frame) {
  // Three outcomes: an answer arrived, the sender went away without one, or the dialog is still
  // open. The first two reset the receiver, which lets the button open a dialog again; the third
  // asks for another frame so that the answer is noticed without any input.
  if (box.colour_answer) {
    if (auto answer = box.colour_answer.try_recv()) {
      box.colour_answer = {};
      // An answer can itself be empty, and then the choices stay as they are. A colour sets the
      // way to Picker even if another way was clicked while the dialog was open.
      if (*answer) {
        box.choices.note = vh::NoteColour{vh::Way::Picker, {(*answer)->red, (*answer)->green, (*answer)->blue}};
        box.choices.keep_for_picture();
      }
    } else if (box.colour_answer.disconnected()) {
      box.colour_answer = {};
    } else {
      frame.again_within(kPollAgain);
    }
  }
  if (box.picture_answer) {
    if (auto answer = box.picture_answer.try_recv()) {
      box.picture_answer = {};
      if (*answer) {
        // Prepared at once: a picture that cannot be used leaves the
        // choices as they were, and the one that can is decoded only once.
        auto made = vh::make_thumb(**answer, box.choices.landscape, box.choices.theme);
        // On failure only the notice changes, so an earlier picture and its thumb stay in use. On
        // success the path is moved out of the answer last of its uses, after make_thumb has read
        // it, and bring_back runs once the new picture is in place.
        if (!made) {
          box.notice = std::move(made.error());
        } else {
          box.prepared = std::move(*made);
          box.choices.picture = std::move(**answer);
          box.notice.reset();
          box.choices.bring_back();
        }
      }
    } else if (box.picture_answer.disconnected()) {
      box.picture_answer = {};
    } else {
      frame.again_within(kPollAgain);
    }
  }
}

// The None button shows as chosen while no picture is set. Choosing a picture here only opens the
// dialog; the picture is set by collect_answers in a later frame.
void background_row(vh::VideoBox& box, const Grid& grid) {
  grid.row("Background");
  if (choice("None", !box.choices.picture)) {
    box.choices.picture.reset();
    box.notice.reset();
  }
  // Checked again after the None button, which may just have cleared the picture. The name is
  // drawn as a chosen button, and its click result is ignored.
  if (box.choices.picture) {
    ImGui::SameLine();
    choice(files::display_text(box.choices.picture->filename()), true);
  }
  ImGui::SameLine();
  // The button is tested first so that it is still drawn while a dialog is open; the other way
  // round it would vanish until the answer came. The second test keeps a second dialog from
  // opening.
  if (choice("Choose picture\u2026", false) && !box.picture_answer) {
    browse::Kind kind;
    kind.title = "Choose a picture";
    kind.filters = {{"Pictures", "*.jpg;*.jpeg;*.png"}};
    kind.client = kPictureClient;
    kind.start_folder = picture_folder(box.choices.picture);
    box.picture_answer = browse::open_box(std::move(kind));
  }
  grid.under();
  body::label(
      "A JPEG or PNG photo. It fills the space behind the falling notes; the title and the keyboard stay on the plain "
      "background.",
      words(12.5f), palette::kGrey, grid.value_width());
}

// Shows a missing note as Theme. A click changes the way at once but carries the present colour
// over, so going to Theme and back to another way keeps the colour, and so does a colour dialog
// closed without an answer.
void note_row(vh::VideoBox& box, const Grid& grid) {
  grid.row("Note color");
  vh::Choices& c = box.choices;
  // Read before the buttons, so the highlight and the swatch below follow a click in the next
  // frame.
  const vh::Way shown = c.note ? c.note->way : vh::Way::Theme;
  const vh::Rgb colour = c.note ? c.note->colour : vh::Rgb{};
  constexpr std::array<std::pair<std::string_view, vh::Way>, 3> kWays{{{"From the picture", vh::Way::Eyedropper},
                                                                       {"Choose color\u2026", vh::Way::Picker},
                                                                       {"From Colors", vh::Way::Theme}}};
  bool first = true;
  for (const auto& [label, way] : kWays) {
    if (!first) ImGui::SameLine();
    first = false;
    if (choice(label, shown == way)) {
      c.note = vh::NoteColour{way, colour};
      c.keep_for_picture();
      // A click while the colour dialog is open still selects Picker but does not open another
      // one.
      if (way == vh::Way::Picker && !box.colour_answer)
        box.colour_answer = browse::colour({colour[0], colour[1], colour[2]});
    }
  }
  if (shown != vh::Way::Theme) {
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 a(at.x, at.y + 3.0f), b(at.x + 28.0f, at.y + 23.0f);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(a, b, ImGui::GetColorU32(rgba(colour[0], colour[1], colour[2])), 3.0f);
    painter->AddRect(a, b, ImGui::GetColorU32(palette::kGrey), 3.0f, 0, 1.0f);
    // The swatch is only painted, so this reserves its place in the layout, at the full row height
    // of 26.
    ImGui::Dummy(ImVec2(28.0f, 26.0f));
  }
}

// tick gets the present value and reports a click; the flag is flipped here. The empty row name
// starts the switches at the value column.
void switches_row(vh::Choices& c, const Grid& grid) {
  grid.row("");
  if (gui::tick(c.bar, "Show a progress bar at the top")) c.bar = !c.bar;
  grid.under();
  body::label("A line under the title that fills as the song plays. YouTube Shorts shows no timeline of its own.",
              words(12.5f), palette::kGrey, grid.value_width());
  grid.under();
  const std::string made = "Show \u201cMade with Cantiva\u201d and " + std::string(kMakerAddress);
  if (gui::tick(c.tag, made + " along the bottom")) c.tag = !c.tag;
  grid.under();
  if (gui::tick(c.card, made + " at the end, for 3 seconds")) c.card = !c.card;
}

// Draws the rows from top to bottom and returns 0 for Make, 1 for Cancel or kNothing. The other
// edits go straight into the box, so there is nothing to apply when a button is pressed.
std::uint8_t choosing(vh::VideoBox& box, std::string_view name, BodyFrame& frame) {
  body::label(
      fmt::format("{} \u00b7 the whole song: the video is {} long", name, video_length(box.length, box.choices.card)),
      words(13.0f), palette::kGrey);
  space(8.0f);

  vh::Choices& c = box.choices;
  // The column is as wide as the widest name, measured over the picture rows too, so the values do
  // not shift sideways when those rows appear. A new row's name belongs in this list, or it may
  // run into its values.
  Grid grid{ImGui::GetCursorScreenPos().x, 0.0f};
  for (const std::string_view n :
       {"Title", "Under the title", "Colors", "Shape", "Background", "Picture position", "Note color"})
    grid.column = std::max(grid.column, gui::width(n, words(13.5f)));

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, kRowGap));
  grid.row("Title");
  text_field("##title", box.title, "", 440.0f);
  grid.row("Under the title");
  text_field("##second", c.second, "Your name or channel (optional)", 440.0f);

  grid.row("Colors");
  constexpr std::array<std::pair<std::string_view, ThemeName>, 3> kThemes{
      {{"Dark", ThemeName::Tarvo}, {"Warm", ThemeName::Warm}, {"Light", ThemeName::Light}}};
  for (std::size_t i = 0; i < kThemes.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (choice(kThemes[i].first, c.theme == kThemes[i].second)) c.theme = kThemes[i].second;
  }
  grid.row("Shape");
  if (choice("Tall, for phones", !c.landscape)) c.landscape = false;
  ImGui::SameLine();
  if (choice("Wide, for YouTube", c.landscape)) c.landscape = true;

  background_row(box, grid);

  // The position, note colour and preview rows are drawn only when the box has a thumb to show.
  if (const vh::Thumb* thumb = box.thumb()) {
    grid.row("Picture position");
    const vh::Overflow kind = thumb->overflow();
    // A picture that overflows in height moves between Top and Bottom, any other between Left and
    // Right. Neither gets the sideways words as well, with its slider disabled.
    const bool across = kind != vh::Overflow::Taller;
    // The tall and the wide shape keep a position each, so changing the shape does not overwrite
    // the other one's crop.
    std::int64_t& position = c.positions[c.landscape ? 1 : 0];
    if (const auto moved = position_row(across ? "Left" : "Top", position, kind, across ? "Right" : "Bottom", frame)) {
      position = std::clamp<std::int64_t>(*moved, 0, 1000);
      c.keep_for_picture();
    }
    grid.under();
    body::label(kind == vh::Overflow::Neither ? "The whole picture is shown."
                                              : "Choose which part of the picture the video shows.",
                words(12.5f), palette::kGrey);
    note_row(box, grid);
    grid.row("");
    // Read again after note_row, so a click on one of its buttons already decides the eyedropper
    // and the hint in this frame.
    const vh::Way shown = c.note ? c.note->way : vh::Way::Theme;
    copy_ui(box, shown == vh::Way::Eyedropper);
    grid.under();
    if (shown == vh::Way::Eyedropper)
      body::label("Click or drag over the picture to take a color from it.", words(12.5f), palette::kGrey);
    else if (shown == vh::Way::Theme)
      gui::hint(fmt::format("The notes in {}'s three colors, as without a picture.", theme_word(c.theme)));
  }
  switches_row(c, grid);
  ImGui::PopStyleVar();
  // The last row left the cursor at the value column; what follows uses the full width from the
  // left edge.
  ImGui::SetCursorScreenPos(ImVec2(grid.left, ImGui::GetCursorScreenPos().y));

  space(4.0f);
  if (box.notice) body::label(*box.notice, words(13.0f), palette::kAmber, 600.0f);
  body::label(c.landscape ? "Saved in the videos folder in Documents/Cantiva, as an .mp4 for YouTube and websites."
                          : "Saved in the videos folder in Documents/Cantiva, as an .mp4 for YouTube Shorts, Instagram "
                            "Reels and TikTok.",
              words(13.0f), palette::kGrey, 600.0f);
  space(8.0f);
  std::uint8_t code = kNothing;
  if (gui::act("Make", palette::kGreen)) code = 0;
  ImGui::SameLine();
  if (gui::act("Cancel", kOtherFill)) code = 1;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Tab: next \u00b7 Enter: make \u00b7 Esc: cancel");
  return code;
}

// Returns 2 to cancel the video and kClose to close the dialog; the job is not touched here. At 45
// percent the bar fills 252 of its 560 points, and a percent above 100 is held at the full width.
std::uint8_t making(const vh::Making& stage, std::string_view name) {
  std::string line = fmt::format("Making your video of {}\u2026 {}%", name, stage.percent);
  if (!stage.step.empty()) line += ", " + stage.step;
  body::label(line, words(14.0f), palette::kLight);
  space(8.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float filled = 560.0f * std::min(1.0f, static_cast<float>(stage.percent) / 100.0f);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  painter->AddRectFilled(at, ImVec2(at.x + 560.0f, at.y + 12.0f), ImGui::GetColorU32(palette::kBar));
  if (filled > 0.0f)
    painter->AddRectFilled(at, ImVec2(at.x + filled, at.y + 12.0f), ImGui::GetColorU32(palette::kSliderFill));
  ImGui::Dummy(ImVec2(560.0f, 12.0f));
  space(8.0f);
  std::uint8_t code = kNothing;
  if (gui::act("Cancel video", kOtherFill)) code = 2;
  ImGui::SameLine();
  if (gui::act("Close", kOtherFill)) code = kClose;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Close: the video goes on, and Make video\u2026 shows how far it is");
  return code;
}

std::uint8_t failed(const vh::Failed& stage) {
  body::label("The video wasn't made", words(15.0f), palette::kLight);
  space(6.0f);
  body::label(stage.message, words(13.5f), palette::kAmber, 600.0f);
  space(8.0f);
  std::uint8_t code = kNothing;
  if (gui::act("Close", kOtherFill)) code = kClose;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  gui::hint("Esc: close");
  return code;
}

// The user's Pictures folder: xdg-user-dir's answer, else ~/Pictures.
std::optional<fs::path> pictures_folder() {
  std::error_code error;
  const std::string argv[] = {"xdg-user-dir", "PICTURES"};
  if (auto child = platform::spawn(argv, platform::Output::capture)) {
    // Waits up to one second, within the frame that handled the click. A timeout, a failing exit
    // code, empty output or a path that is no folder all fall through to the home folder.
    if (const auto code = child->wait_for(std::chrono::seconds(1)); code && *code == 0) {
      // The trailing line end has to go, as it would otherwise count as part of the path.
      std::string out = child->read_output();
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      if (!out.empty() && fs::is_directory(out, error)) return fs::path(out);
    }
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const fs::path pictures = fs::path(home) / "Pictures";
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path just gives no folder.
    if (fs::is_directory(pictures, error)) return pictures;
  }
  return std::nullopt;
}

// The crosshair while the eyedropper is over the picture: the toolkit has
// none, so GLFW's own is set over the arrow it sets each frame.
void crosshair() {
  GLFWwindow* window = glfwGetCurrentContext();
  if (window == nullptr) return;
  // Created at the first call that has a window and reused from then on, rather than one new
  // cursor per frame. If GLFW cannot make it, the arrow stays.
  static GLFWcursor* cross = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
  if (cross != nullptr) glfwSetCursor(window, cross);
}

float nearest(double v) { return static_cast<float>(std::nearbyint(v)); }

}  // namespace

// The video outlasts the song by 3.5 seconds with the card and 2 without. A song of 83.2 seconds
// gives 86.7 with the card, rounded to 87 and shown as 1:27; without it, 85.2 becomes 1:25. A
// missing, infinite or NaN length is "unknown", and a sum below zero counts as 0:00.
std::string video_length(std::optional<double> length, bool card) {
  if (!length || !std::isfinite(*length)) return "unknown";
  const double whole = std::nearbyint(std::max(0.0, *length + (card ? 3.5 : 2.0)));
  // The cap keeps the value within range of the integer, since converting a larger double would be
  // undefined.
  const auto seconds = static_cast<std::uint64_t>(std::min(whole, 1e15));
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// A picture whose folder no longer exists is treated like no picture.
std::optional<fs::path> picture_folder(const std::optional<fs::path>& picture) {
  std::error_code error;
  if (picture && fs::is_directory(picture->parent_path(), error)) return picture->parent_path();
  return pictures_folder();
}

std::optional<std::int64_t> position_row(std::string_view low, std::int64_t value, vh::Overflow kind,
                                         std::string_view high, BodyFrame& frame) {
  const Face face = words(13.5f);
  const bool enabled = kind != vh::Overflow::Neither;
  std::optional<std::int64_t> out;
  ImGui::AlignTextToFramePadding();
  ImGui::PushFont(face.font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kLight));
  ImGui::TextUnformatted(low.data(), low.data() + low.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();

  ImGui::BeginDisabled(!enabled);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Taken in the same ID scope as the button below, so it equals the button's own ID and can be
  // compared with NavId.
  const ImGuiID id = ImGui::GetID("##position");
  ImGui::InvisibleButton("##position", ImVec2(kSliderLength, 26.0f));
  // The keyboard can make the button active too, so the mouse button is checked as well; otherwise
  // the knob would jump to wherever the pointer happens to be.
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const std::int64_t before = std::clamp<std::int64_t>(value, 0, 1000);
  std::int64_t now = before;
  if (enabled && dragging) {
    // The pointer's place along the 300 points becomes 0 to 1000: 75 points from the left is 0.25,
    // so 250. A drag past either end stays at that end.
    const float t = std::clamp((ImGui::GetIO().MousePos.x - at.x) / kSliderLength, 0.0f, 1.0f);
    now = static_cast<std::int64_t>(std::nearbyint(t * 1000.0f));
  }
  // The keys while the slider holds the keyboard focus.
  if (enabled && ImGui::GetCurrentContext()->NavId == id) {
    bool end = false, home = false;
    // Arrow presses add up in steps of 50, then Home and End override them, End winning if both
    // came in one frame. From 980, one press of Right gives 1030, which is clamped to 1000.
    for (const KeyPress& k : frame.keys) {
      if (k.kind == KeyPress::Right || k.kind == KeyPress::Down) now += 50;
      if (k.kind == KeyPress::Left || k.kind == KeyPress::Up) now -= 50;
      end = end || k.kind == KeyPress::End;
      home = home || k.kind == KeyPress::Home;
    }
    if (home) now = 0;
    if (end) now = 1000;
    now = std::clamp<std::int64_t>(now, 0, 1000);
  }
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const float cy = at.y + 13.0f;
  painter->AddRectFilled(ImVec2(at.x, cy - 3.0f), ImVec2(at.x + kSliderLength, cy + 3.0f),
                         ImGui::GetColorU32(palette::kBar), 3.0f);
  if (enabled) {
    const float x = at.x + kSliderLength * static_cast<float>(now) / 1000.0f;
    painter->AddRectFilled(ImVec2(at.x, cy - 3.0f), ImVec2(x, cy + 3.0f), ImGui::GetColorU32(palette::kSliderFill),
                           3.0f);
    painter->AddCircleFilled(ImVec2(x, cy), 7.0f, ImGui::GetColorU32(palette::kKnob));
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::PushFont(face.font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kLight));
  ImGui::TextUnformatted(high.data(), high.data() + high.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (enabled) {
    ImGui::SameLine();
    if (gui::act("Center", kOtherFill)) now = vh::kMiddle;
  }
  // Compared with the value passed in, not the clamped one, so a value out of range is reported
  // even without input: 1200 comes back as 1000.
  if (now != value) out = now;
  return out;
}

// Draws nothing without a prepared picture. The texture is uploaded at the first drawing and kept
// in the thumb with its hold; while the upload fails it is tried again each frame, and the frame
// and eyedropper work without the image.
void copy_ui(vh::VideoBox& box, bool eyedropper) {
  if (!box.prepared) return;
  vh::Thumb& thumb = *box.prepared;
  if (!thumb.texture) {
    if (auto made = upload_rgb(thumb.preview, thumb.preview_width, thumb.preview_height)) {
      thumb.texture = made->texture;
      thumb.texture_hold = std::move(made->hold);
    }
  }
  const float w = static_cast<float>(thumb.preview_width), h = static_cast<float>(thumb.preview_height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##video picture", ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
  const bool over = ImGui::IsItemHovered();
  const bool pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (thumb.texture)
    painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*thumb.texture)), at,
                      ImVec2(at.x + w, at.y + h));

  if (thumb.overflow() != vh::Overflow::Neither) {
    // The position is the share of the overflow cut off on the left or top. With a cover 1600
    // wide, an area of 1000 and position 500, left is 600 * 0.5 = 300; on a preview 320 wide the
    // frame runs from 60 to 260. Where cover and area are equal, the offset is 0 at any position.
    const double p =
        static_cast<double>(std::clamp<std::int64_t>(box.choices.positions[thumb.landscape ? 1 : 0], 0, 1000)) / 1000.0;
    const double cw = static_cast<double>(thumb.cover_width), ch = static_cast<double>(thumb.cover_height);
    const double left = std::nearbyint((cw - static_cast<double>(thumb.area_width)) * p);
    const double top = std::nearbyint((ch - static_cast<double>(thumb.area_height)) * p);
    const float x0 = at.x + nearest(left * w / cw),
                x1 = at.x + nearest((left + static_cast<double>(thumb.area_width)) * w / cw);
    const float y0 = at.y + nearest(top * h / ch),
                y1 = at.y + nearest((top + static_cast<double>(thumb.area_height)) * h / ch);
    const ImU32 dim = ImGui::GetColorU32(rgba(0, 0, 0, 128));
    const float right = at.x + w, bottom = at.y + h;
    // The top and bottom bands span the full width and the side bands only the height between
    // them, so the half-transparent bands do not overlap and darken the corners twice.
    if (y0 > at.y) painter->AddRectFilled(at, ImVec2(right, y0), dim);
    if (bottom > y1) painter->AddRectFilled(ImVec2(at.x, y1), ImVec2(right, bottom), dim);
    if (x0 > at.x) painter->AddRectFilled(ImVec2(at.x, y0), ImVec2(x0, y1), dim);
    if (right > x1) painter->AddRectFilled(ImVec2(x1, y0), ImVec2(right, y1), dim);
    painter->AddRect(ImVec2(x0 + 0.5f, y0 + 0.5f), ImVec2(x1 - 0.5f, y1 - 0.5f), ImGui::GetColorU32(palette::kWhite),
                     0.0f, 0, 1.0f);
  }

  if (!eyedropper) return;
  if (over) crosshair();
  if (!pressed) return;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The button stays active when a drag leaves the picture, so these fractions can be below 0 or
  // above 1 when they reach colour_at. The lower bound on the size avoids a division by zero.
  const double fx = (mouse.x - at.x) / std::max(w, 0.001f), fy = (mouse.y - at.y) / std::max(h, 0.001f);
  const vh::Rgb colour = vh::colour_at(thumb, fx, fy);
  const vh::NoteColour taken{vh::Way::Eyedropper, colour};
  // Holding the button still would otherwise store the same colour again in every frame.
  if (box.choices.note != taken) {
    box.choices.note = taken;
    box.choices.keep_for_picture();
  }
}

// The answers are taken in before the stage is looked at, so they are collected in every stage and
// a new picture or colour shows in the same frame.
std::uint8_t box_ui(vh::VideoBox& box, BodyFrame& frame) {
  collect_answers(box, frame);
  const std::string name = files::display_text(box.request.path.filename());
  if (std::holds_alternative<vh::Choosing>(box.stage)) return choosing(box, name, frame);
  if (const auto* stage = std::get_if<vh::Making>(&box.stage)) return making(*stage, name);
  if (const auto* stage = std::get_if<vh::Done>(&box.stage))
    return saved_ui("Video saved", stage->path, std::nullopt, box.copy, "Open", frame);
  if (const auto* stage = std::get_if<vh::Failed>(&box.stage)) return failed(*stage);
  return kNothing;
}

}  // namespace orvane::window::hand
