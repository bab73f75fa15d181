/*
 * Builds the dialog's state from a request and keeps its prepared picture in step with the
 * choices. A picture can be taken away when the box opens, or later when thumb() cannot prepare
 * it; both clear the choice and leave the reason in `notice`. thumb() treats `prepared` as a
 * cache, so a pointer it gave ends when a later call rebuilds or drops the thumb.
 */
#include "video/video_box.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "console/render_command.hpp"
#include "files/small_file.hpp"
#include "video/backdrop.hpp"
#include "video/palette.hpp"
#include "video/song.hpp"

namespace orvane::video::hand {

VideoBox VideoBox::make(Request request, bool player) {
  VideoBox box;
  if (const auto bytes = files::read_small_file(request.path, console::kMostInputBytes)) {
    const std::span<const std::uint8_t> midi(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (const auto song = song::Song::read(midi)) box.length = song->length;
  }
  // Both levels must hold a value: choices present but empty also fall back to the kept ones.
  if (request.choices && request.choices->has_value())
    box.choices = **request.choices;
  else
    box.choices = Choices::load(choices_file());
  if (box.choices.picture) {
    if (auto refused = backdrop::allowed(*box.choices.picture)) {
      box.notice = std::move(*refused);
      box.choices.picture.reset();
    }
  }
  box.title = request.title;
  box.player = player;
  // Moved last, since the path, choices and title are read from it above.
  box.request = std::move(request);
  return box;
}

const Thumb* VideoBox::thumb() {
  if (!choices.picture) {
    prepared.reset();  // its texture goes with it
    return nullptr;
  }
  const std::filesystem::path& picture = *choices.picture;
  if (!prepared || prepared->path != picture || prepared->landscape != choices.landscape ||
      prepared->theme != choices.theme) {
    prepared.reset();
    auto made = make_thumb(picture, choices.landscape, choices.theme);
    if (!made) {
      notice = std::move(made.error());
      // Without this, each later call would try the failing picture again.
      choices.picture.reset();
      return nullptr;
    }
    prepared = std::move(*made);
  }
  // Runs on a cached thumb too, so a colour cleared later is filled at the next call.
  if (!choices.note) {
    if (const auto kept = choices.colours.find(picture_key(picture)); kept != choices.colours.end())
      choices.note = NoteColour{kept->second.way, kept->second.colour};
    else
      choices.note = NoteColour{Way::Eyedropper, palette::vivid(prepared->preview)};
  }
  return &*prepared;
}

std::optional<std::filesystem::path> Saved::shown(const std::optional<Saved>& saved, std::string_view status) {
  if (!saved || saved->text != status) return std::nullopt;
  return saved->path;
}

}  // namespace orvane::video::hand
