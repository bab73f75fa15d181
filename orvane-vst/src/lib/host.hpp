#pragma once
// What the plug-in object shares with its editor views of the host: the
// host's component handler (one reference held) and the value of the hidden
// "Piano edited" parameter, under one lock that no host call is made under
// (but the reference added to the handler before telling it).
#include <mutex>

#include "vst3/interfaces.hpp"

namespace orvane::vst {

class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // Holds a new handler (null clears it), releasing the one before.
  void set_handler(void* handler);
  double edited();
  void set_edited(double value);
  // When the sound changed on the plug-in's screen: flips "Piano edited"
  // and tells the handler (dirty, then one edit of the parameter).
  void flip(bool changed);

 private:
  std::mutex lock_;
  void* handler_ = nullptr;
  double edited_ = 0;
};

}  // namespace orvane::vst
