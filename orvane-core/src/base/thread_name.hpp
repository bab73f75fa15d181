#pragma once
// Names the calling thread so that debuggers, `top -H` and crash reports show
// which of ours it is. Linux keeps at most 15 bytes; longer names are cut.
#include <string_view>

namespace orvane_core {

void name_this_thread(std::string_view name) noexcept;

}  // namespace orvane_core
