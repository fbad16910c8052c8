#include "rtl/LargeArray.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace rtl::detail {
namespace {

// Blocks this large (a number list of hundreds of thousands of lines) come
// straight from the system in 2 MiB-aligned runs that may be backed by huge
// pages: filling a fresh block then costs a few page faults instead of one
// per 4 KiB, which is most of the time a large import takes.
constexpr std::size_t LargeBlock = std::size_t{4} << 20;
constexpr std::size_t HugePage = std::size_t{2} << 20;

constexpr std::size_t Page = 4096;

std::size_t mappedSize(std::size_t bytes) { return (bytes + Page - 1) & ~(Page - 1); }

void* mapLarge(std::size_t bytes)
{
    const std::size_t size = mappedSize(bytes);
    void* raw = ::mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    // Keep the aligned part only.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HugePage - 1) & ~(std::uintptr_t{HugePage} - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const std::size_t tail = start + size + HugePage - (aligned + size))
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Whole huge pages only: a partly used one at the end would be resident
    // in full, and the list should take no more memory than its file.
    ::madvise(p, size & ~(HugePage - 1), MADV_HUGEPAGE);
    return p;
}

}  // namespace

void* allocateBlock(std::size_t bytes)
{
    if (bytes >= LargeBlock) {
        if (void* p = mapLarge(bytes))
            return p;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

void releaseBlock(void* p, std::size_t bytes)
{
    if (bytes >= LargeBlock)
        ::munmap(p, mappedSize(bytes));
    else
        std::free(p);
}

}  // namespace rtl::detail
