#pragma once
// The program icon: a 256 × 256 RGBA picture carried in the program.
#include <vector>

namespace orvane::window {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // unpremultiplied, rows top down
};

// The carried icon decoded; empty when it does not decode.
Picture decode_icon();

}  // namespace orvane::window
