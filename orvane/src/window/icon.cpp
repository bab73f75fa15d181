/*
 * Decodes the embedded picture with stb_image and copies the pixels into a vector, so the caller
 * owns them.
 */
#include "window/icon.hpp"

#include <stb_image.h>

#include "embed/icon_png.hpp"

namespace orvane::window {

Picture decode_icon() {
  const std::string_view png = orvane_embedded::icon_png();
  int width = 0, height = 0, channels = 0;
  // The final 4 forces RGBA output whatever the picture holds, which the copy's size below relies
  // on.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return {};
  Picture p{width, height, std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return p;
}

}  // namespace orvane::window
