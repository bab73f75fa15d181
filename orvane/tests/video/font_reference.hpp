#pragma once
// What python3-fonttools reads in the same TrueType files as the text
// tests: a text's width as the sum of its hmtx advances × size ÷ units per
// em, each rounded half away from zero (exactly, in fractions), a glyph's
// number, and a glyph's outline bounds scaled to a size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace orvane::test {

inline const std::string kManropeSemiBold = "/usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf";
inline const std::string kManropeExtraBold = "/usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf";
inline const std::string kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Each request is [kind, [font files, first choice first], size, text]:
// "width" of the text, "glyph" number and "bounds" (x min, y min, x max,
// y max in pixels, y up) of the text's one character, taken from the first
// file whose cmap holds it (else the first file's missing glyph).
constexpr const char* kFontTools = R"(
import sys, json
from fractions import Fraction
from fontTools.ttLib import TTFont
from fontTools.pens.boundsPen import BoundsPen
fonts = {}
def font(p):
    if p not in fonts:
        f = TTFont(p)
        fonts[p] = (f, f.getBestCmap(), f.getGlyphSet(), f['head'].unitsPerEm)
    return fonts[p]
def pick(paths, ch):
    for p in paths:
        f, cmap, gs, upem = font(p)
        if ord(ch) in cmap:
            return f, cmap[ord(ch)], gs, upem
    f, cmap, gs, upem = font(paths[0])
    return f, f.getGlyphOrder()[0], gs, upem
out = []
for kind, paths, size, text in json.loads(sys.argv[1]):
    if kind == 'width':
        total = 0
        for ch in text:
            f, name, gs, upem = pick(paths, ch)
            total += int(Fraction(f['hmtx'][name][0]) * Fraction(size) / upem + Fraction(1, 2))
        out.append(total)
    elif kind == 'glyph':
        f, name, gs, upem = pick(paths, text)
        out.append(f.getGlyphID(name))
    else:
        f, name, gs, upem = pick(paths, text)
        pen = BoundsPen(gs)
        gs[name].draw(pen)
        out.append([v * size / upem for v in pen.bounds])
print(json.dumps(out))
)";

inline nlohmann::json ask_fonttools(const nlohmann::json& requests) {
  const auto run = run_child({"/usr/bin/python3", "-c", kFontTools, requests.dump()}, environment_without({}));
  EXPECT_EQ(run.code, 0) << run.out;
  if (run.code != 0) return nlohmann::json::array();
  return nlohmann::json::parse(run.out);
}

}  // namespace orvane::test
