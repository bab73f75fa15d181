#pragma once
// The toolkit without a window or renderer: a context of the case's own at
// the design canvas's size, the window's fonts installed, one full-screen
// window a frame; what the frame drew is read back from its draw list.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

#include "window/fonts.hpp"
#include "window/kit.hpp"

namespace orvane::test {

class Headless {
 public:
  explicit Headless(ImVec2 size = {1600.0f, 992.0f}) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 30.0f;
    fonts_.files = window::find_font_files();
    window::use_fonts(&fonts_);
    fonts_.install(1.0f);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless() { ImGui::DestroyContext(context_); }

  // A frame with the pointer at (x, y), the primary button held or not.
  void begin(float x = -1.0f, float y = -1.0f, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = x < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##case", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  }
  void end() {
    list_ = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
  }
  // Draws with `draw` in two frames at the same pointer (the first makes the
  // window the hovered one), the button pressed in the second when `down`.
  template <class F>
  void twice(float x, float y, bool down, F&& draw) {
    begin(x, y, false);
    draw();
    end();
    begin(x, y, down);
    draw();
    end();
  }

  // The colours of the last frame's vertices (the case's window).
  std::set<ImU32> colours() const {
    std::set<ImU32> out;
    for (const ImDrawVert& v : list_->VtxBuffer) out.insert(v.col);
    return out;
  }
  bool all_finite() const {
    for (const ImDrawVert& v : list_->VtxBuffer)
      if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y)) return false;
    return true;
  }
  // The smallest x of the vertices of a colour; FLT_MAX when none.
  float left_of(ImU32 colour) const {
    float x = FLT_MAX;
    for (const ImDrawVert& v : list_->VtxBuffer)
      if (v.col == colour) x = std::min(x, v.pos.x);
    return x;
  }
  // How many windows the last frame drew (a hover text is one more).
  int windows_drawn() const { return ImGui::GetDrawData()->CmdListsCount; }

  // What the last frame drew, read back from every window's draw list:
  // texts (from the glyphs' places in the font atlas) and square-cornered
  // filled rectangles.
  struct Text {
    std::string text;
    window::Rect box;  // the glyphs' extent
    ImU32 colour = 0;
    window::Rect clip;  // the clip rectangle it was drawn under
  };
  struct Fill {
    window::Rect r;
    ImU32 colour = 0;
  };
  std::vector<Text> texts() const { return read().first; }
  std::vector<Fill> fills() const { return read().second; }
  // The fills of one colour, left to right.
  std::vector<window::Rect> fills(ImU32 colour) const {
    std::vector<window::Rect> out;
    for (const Fill& f : fills())
      if (f.colour == colour) out.push_back(f.r);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.left < b.left; });
    return out;
  }
  // The first text that is exactly `text`; none when it was not drawn.
  std::optional<Text> text(std::string_view wanted) const {
    for (const Text& t : texts())
      if (t.text == wanted) return t;
    return std::nullopt;
  }
  // The texts drawn on the row centred near y, left to right.
  std::vector<Text> row(float y) const {
    std::vector<Text> out;
    for (const Text& t : texts())
      if (std::abs(t.box.cy() - y) < 4.0f) out.push_back(t);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.box.left < b.box.left; });
    return out;
  }
  // The bounds of the shape vertices (not glyphs) of exactly one colour.
  std::optional<window::Rect> bounds(ImU32 colour) const {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::optional<window::Rect> out;
    for (const ImDrawList* list : lists())
      for (const ImDrawVert& v : list->VtxBuffer) {
        if (v.col != colour || v.uv.x != white.x || v.uv.y != white.y) continue;
        if (!out) out = window::Rect{v.pos.x, v.pos.y, v.pos.x, v.pos.y};
        out->left = std::min(out->left, v.pos.x), out->right = std::max(out->right, v.pos.x);
        out->top = std::min(out->top, v.pos.y), out->bottom = std::max(out->bottom, v.pos.y);
      }
    return out;
  }

 private:
  std::vector<const ImDrawList*> lists() const {
    std::vector<const ImDrawList*> out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return out;
    for (int i = 0; i < data->CmdListsCount; ++i) out.push_back(data->CmdLists[i]);
    return out;
  }

  // A glyph of the atlas by where its picture lies in the texture.
  struct Glyph {
    const ImFontGlyph* glyph;
    const ImFont* font;
  };
  std::map<std::pair<float, float>, Glyph> glyphs() const {
    std::map<std::pair<float, float>, Glyph> out;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
      for (const ImFontGlyph& g : font->Glyphs)
        if (g.Visible) out.emplace(std::pair{g.U0, g.V0}, Glyph{&g, font});
    return out;
  }

  std::pair<std::vector<Text>, std::vector<Fill>> read() const {
    std::vector<Text> read_texts;
    std::vector<Fill> read_fills;
    const auto atlas = glyphs();
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const ImDrawList* list : lists()) {
      // The pen after the last glyph of the text being read, and its
      // baseline.
      float pen = 0.0f, baseline = 0.0f;
      bool reading = false;
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
        const window::Rect clip{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
        for (unsigned i = 0; i + 6 <= cmd.ElemCount;) {
          const unsigned a = idx[i];
          const bool quad = idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a && idx[i + 4] == a + 2 &&
                            idx[i + 5] == a + 3;
          if (!quad) {
            ++i;
            reading = false;
            continue;
          }
          const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset + a;
          const bool square = v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x && v[2].pos.y == v[3].pos.y &&
                              v[3].pos.x == v[0].pos.x && v[0].col == v[1].col && v[0].col == v[2].col &&
                              v[0].col == v[3].col;
          if (!square) {
            ++i;
            reading = false;
            continue;
          }
          i += 6;
          const window::Rect r{v[0].pos.x, v[0].pos.y, v[2].pos.x, v[2].pos.y};
          if (v[0].uv.x == white.x && v[0].uv.y == white.y && v[2].uv.x == white.x && v[2].uv.y == white.y) {
            read_fills.push_back({r, v[0].col});
            reading = false;
            continue;
          }
          const auto found = atlas.find({v[0].uv.x, v[0].uv.y});
          if (found == atlas.end()) {
            reading = false;
            continue;
          }
          const ImFontGlyph& g = *found->second.glyph;
          const float scale = g.X1 > g.X0 ? r.width() / (g.X1 - g.X0) : 1.0f;
          const float start = r.left - g.X0 * scale, line = r.top - g.Y0 * scale;
          const ImFontGlyph* blank = found->second.font->FindGlyphNoFallback(U' ');
          const float gap = blank != nullptr ? blank->AdvanceX * scale : 0.0f;
          int spaces = -1;
          if (reading && !read_texts.empty() && read_texts.back().colour == v[0].col &&
              std::abs(line - baseline) < 0.01f && gap > 0.0f) {
            const float n = (start - pen) / gap;
            if (n > -0.05f && n < 3.05f && std::abs(n - std::round(n)) < 0.05f)
              spaces = static_cast<int>(std::round(n));
          }
          if (spaces < 0) {
            read_texts.push_back({"", r, v[0].col, clip});
          } else {
            read_texts.back().text.append(static_cast<std::size_t>(spaces), ' ');
            auto& box = read_texts.back().box;
            box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                   std::max(box.bottom, r.bottom)};
          }
          orvane_core::utf8::append(read_texts.back().text, static_cast<char32_t>(g.Codepoint));
          pen = start + g.AdvanceX * scale;
          baseline = line;
          reading = true;
        }
      }
    }
    return {read_texts, read_fills};
  }

  ImGuiContext* context_ = nullptr;
  window::Fonts fonts_;
  ImDrawList* list_ = nullptr;
};

}  // namespace orvane::test
