#pragma once
// The listing commands: what the engine offers, as text or JSON.
#include <string>

namespace orvane::console {

struct Output {
  int code = 0;
  std::string out;  // standard output
  std::string err;  // error stream
};

Output list_presets(bool json);
Output list_params(bool json);
Output list_selections(bool json);

}  // namespace orvane::console
