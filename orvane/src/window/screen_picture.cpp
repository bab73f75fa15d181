/*
 * Decodes two PNG pictures, shrinks them to what the device takes, and draws each cropped to fill
 * its area. draw_picture asks picture_entry, which on first use runs decode_picture, reduction,
 * reduced and the maker's upload, then keeps the outcome, failures included, so that later frames
 * only look it up. The maker and the entries live in a Store attached to the current ImGui
 * context, so a context must be current for a lookup or a drawing.
 */
#include "window/screen_picture.hpp"

#include <imgui_impl_opengl3_loader.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "embed/level_a_png.hpp"
#include "embed/level_b_png.hpp"

namespace orvane::window {

namespace {

constexpr int kMaxTextureSize = 0x0D33;  // GL_MAX_TEXTURE_SIZE
constexpr int kTextureWrapS = 0x2802, kTextureWrapT = 0x2803, kClampToEdge = 0x812F;

// What the current context keeps of the pictures: its maker and an entry
// per picture, freed with the context through its shutdown hook.
struct Store {
  std::optional<PictureMaker> maker;
  std::map<ImGuiID, PictureEntry> entries;
  int decodes = 0;
};

ImGuiID owner_id() { return ImHashStr("level pictures"); }

// Finds the context's Store through the shutdown hook that carries it, or makes both on the first
// call. Each context thus has its own pictures, and the hook deletes the Store when the context
// shuts down.
Store& store() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID owner = owner_id();
  for (const ImGuiContextHook& hook : g.Hooks)
    if (hook.Owner == owner && hook.Type == ImGuiContextHookType_Shutdown) return *static_cast<Store*>(hook.UserData);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = owner;
  hook.UserData = new Store;
  hook.Callback = [](ImGuiContext*, ImGuiContextHook* h) {
    delete static_cast<Store*>(h->UserData);
    h->UserData = nullptr;
  };
  ImGui::AddContextHook(&g, &hook);
  return *static_cast<Store*>(hook.UserData);
}

std::string_view name_of(ScreenPicture which) {
  return which == ScreenPicture::A ? "level picture 1" : "level picture 2";
}

// The renderer's OpenGL: the device's largest side, and a texture made of
// the pixels (a GL context is current while a frame is built).
PictureMaker renderer_maker() {
  PictureMaker maker;
  maker.max_side = [] {
    GLint side = 0;
    glGetIntegerv(kMaxTextureSize, &side);
    return static_cast<int>(side);
  };
  maker.upload = [](const Picture& p, std::string_view) {
    GLuint texture = 0;
    GLint bound = 0;
    // The binding in place is put back after the upload, so GL code that relies on it is not
    // disturbed.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, kTextureWrapS, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, kTextureWrapT, kClampToEdge);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.width, p.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
  };
  maker.png = picture_png;
  return maker;
}

}  // namespace

std::string_view picture_png(ScreenPicture which) {
  return which == ScreenPicture::A ? orvane_embedded::level_a_png() : orvane_embedded::level_b_png();
}

std::optional<Picture> decode_picture(std::string_view png) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
  // stb_image takes the length as an int, so a larger size is capped.
  const int length = static_cast<int>(std::min<std::size_t>(png.size(), INT32_MAX));
  int width = 0, height = 0, channels = 0;
  // stb_image would turn 16-bit samples into 8-bit ones: only 8-bit output
  // of three or four channels is taken.
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0) return std::nullopt;
  if (stbi_is_16_bit_from_memory(bytes, length) != 0 || (channels != 3 && channels != 4)) return std::nullopt;
  // The last argument asks for four channels whatever the file holds; an RGB picture gets alpha
  // 255, and the copy below can count on four bytes a pixel.
  unsigned char* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  Picture p{width, height, std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return p;
}

// The smallest whole factor that brings the longer side within the limit, by rounding the division
// up: 5000 against 2048 gives 7047 / 2048 = 3. A limit below 256 counts as 256, which also rules
// out a division by zero.
int reduction(int width, int height, int max_side) {
  const int side = std::max(max_side, 256);
  const int largest = std::max(width, height);
  return std::max(1, (largest + side - 1) / side);
}

// Averages each f × f block into one pixel, channel by channel. Rows and columns that don't fill a
// block are left out: 10 wide at 3 gives 3, and the last column is unused. A side shorter than f
// gives an empty picture, which picture_entry records as failed.
Picture reduced(const Picture& source, int f) {
  if (f <= 1) return source;
  Picture out;
  if (source.width < f || source.height < f) return out;
  out.width = source.width / f;
  out.height = source.height / f;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const auto area = static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(f);
  const auto stride = static_cast<std::size_t>(source.width) * 4;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(out.width) * 4);
  for (int y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    // Row by row through the block's rows: the source is read in order.
    for (int j = 0; j < f; ++j) {
      const unsigned char* row = source.rgba.data() + static_cast<std::size_t>(y * f + j) * stride;
      for (int x = 0; x < out.width; ++x) {
        const unsigned char* px = row + static_cast<std::size_t>(x) * f * 4;
        std::uint32_t* sum = sums.data() + static_cast<std::size_t>(x) * 4;
        for (int i = 0; i < f; ++i, px += 4) sum[0] += px[0], sum[1] += px[1], sum[2] += px[2], sum[3] += px[3];
      }
    }
    unsigned char* to = out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4;
    for (std::size_t k = 0; k < sums.size(); ++k) to[k] = static_cast<unsigned char>(sums[k] / area);
  }
  return out;
}

// Texture coordinates that fill the area without distortion. A 200 × 100 picture in a 400 × 100
// area is scaled by 2, so half its height shows; a fifth of the cut comes off the top, giving v
// from 0.1 to 0.6. A cut in width is split evenly.
Crop cover(const Rect& area, float tw, float th) {
  const float s = std::max(area.width() / tw, area.height() / th);
  const float fx = std::min(area.width() / (tw * s), 1.0f), fy = std::min(area.height() / (th * s), 1.0f);
  const float a = (1.0f - fx) * 0.5f, b = (1.0f - fy) * 0.2f;
  return {a, b, a + fx, b + fy};
}

// Pictures already kept are not made again with the new maker.
void set_picture_maker(PictureMaker maker) { store().maker = std::move(maker); }

// None means there is no maker and no renderer yet; nothing is stored then, so a later frame tries
// again.
std::optional<PictureEntry> picture_entry(ScreenPicture which) {
  Store& kept = store();
  const ImGuiID id = ImHashStr(name_of(which).data(), name_of(which).size());
  if (const auto it = kept.entries.find(id); it != kept.entries.end()) return it->second;
  if (!kept.maker) {
    // The renderer's own device, once there is one.
    if (ImGui::GetIO().BackendRendererUserData == nullptr) return std::nullopt;
    kept.maker = renderer_maker();
  }
  const PictureMaker& maker = *kept.maker;
  PictureEntry entry;
  ++kept.decodes;
  const auto decoded = decode_picture(maker.png(which));
  if (!decoded) {
    entry.failed = true;
  } else {
    const int f = reduction(decoded->width, decoded->height, maker.max_side());
    const Picture small = reduced(*decoded, f);
    if (small.rgba.empty()) {
      entry.failed = true;
    } else {
      entry.texture = maker.upload(small, name_of(which));
      entry.width = small.width;
      entry.height = small.height;
    }
  }
  kept.entries.emplace(id, entry);
  return entry;
}

int picture_decodes() { return store().decodes; }

// False only for a picture that failed; a low area or a renderer not there yet draws nothing and
// still returns true.
bool draw_picture(ScreenPicture which, const Rect& area) {
  if (area.height() <= 40.0f) return true;
  const auto entry = picture_entry(which);
  if (!entry) return true;
  if (entry->failed) return false;
  const Crop c = cover(area, static_cast<float>(entry->width), static_cast<float>(entry->height));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 p0(area.left, area.top), p1(area.right, area.bottom);
  painter->AddImageRounded(entry->texture, p0, p1, ImVec2(c.u0, c.v0), ImVec2(c.u1, c.v1),
                           ImGui::GetColorU32(palette::kWhite), 6.0f);
  painter->AddRect(p0, p1, ImGui::GetColorU32(rgba(92, 98, 110)), 6.0f, 0, 1.5f);
  return true;
}

}  // namespace orvane::window
