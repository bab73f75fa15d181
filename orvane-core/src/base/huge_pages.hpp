#pragma once
// Large buffers written once from start to end (an offline render's output)
// otherwise take one page fault per 4 KiB as they fill; asking the kernel for
// huge pages over the buffer's 2 MiB-aligned interior makes that one fault
// per 2 MiB. Only advice: where the kernel declines, nothing changes.
#include <cstddef>

namespace orvane_core {

void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace orvane_core
