#pragma once
// JSON text as the console program writes it: the house's writer with the
// exponent signed (1e+16, 2.5e-7).
#include "files/json_text.hpp"

namespace orvane::console {

using files::json_compact;
using files::json_number;
using files::json_pretty;

}  // namespace orvane::console
