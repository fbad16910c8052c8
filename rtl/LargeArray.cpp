#include "rtl/LargeArray.h"

#include <cstdlib>

namespace rtl::detail {

// malloc leaves the block uninitialised; the system hands big blocks out as
// fresh pages, which are only paid for once they are written.
void* allocateBlock(std::size_t bytes)
{
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

void releaseBlock(void* p, std::size_t) { std::free(p); }

} // namespace rtl::detail
