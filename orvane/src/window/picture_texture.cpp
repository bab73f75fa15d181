/*
 * Uploads RGB pixels as OpenGL textures and frees them some time after their owners let go. Each
 * upload is listed with a weak pointer to the hold it hands out; dropping that hold makes no GL
 * call, and the sweep finds the expired entry and deletes its texture.
 */
#include "window/picture_texture.hpp"

#include <imgui_impl_opengl3_loader.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvane::window {

namespace {

struct Made {
  GLuint texture = 0;
  std::weak_ptr<void> hold;
};

// Guarded: a hold may be dropped on any thread.
std::mutex made_lock;
std::vector<Made> made;

}  // namespace

std::optional<Uploaded> upload_rgb(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height) {
  // A span shorter than three bytes a pixel is turned down here, since the copy below reads that
  // many.
  if (glfwGetCurrentContext() == nullptr || width == 0 || height == 0 || rgb.size() < width * height * 3)
    return std::nullopt;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // As opaque RGBA: rows of four-byte pixels keep the default alignment.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height) * 4, 255);
  for (std::size_t p = 0, n = static_cast<std::size_t>(width * height); p < n; ++p)
    std::copy_n(rgb.data() + p * 3, 3, rgba.data() + p * 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  // The bool's value is never read; only the hold's lifetime counts.
  Uploaded out{texture, std::make_shared<bool>(true)};
  const std::lock_guard lock(made_lock);
  made.push_back({texture, out.hold});
  return out;
}

void free_dropped_textures() {
  std::vector<GLuint> gone;
  {
    // The lock covers the list alone; GL is called after it is released, so a thread waiting for
    // the list does not wait for the driver.
    const std::lock_guard lock(made_lock);
    for (const Made& m : made)
      if (m.hold.expired()) gone.push_back(m.texture);
    std::erase_if(made, [](const Made& m) { return m.hold.expired(); });
  }
  if (!gone.empty() && glfwGetCurrentContext() != nullptr)
    glDeleteTextures(static_cast<GLsizei>(gone.size()), gone.data());
}

std::size_t textures_held() {
  const std::lock_guard lock(made_lock);
  return static_cast<std::size_t>(
      std::count_if(made.begin(), made.end(), [](const Made& m) { return !m.hold.expired(); }));
}

}  // namespace orvane::window
