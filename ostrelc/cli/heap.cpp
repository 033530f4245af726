#include "heap.h"

#include <cstddef>
#include <cstdint>
#include <mimalloc.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ostrelc::cli {

void reserveHugePageHeap() {
#if defined(__linux__)
    // More than the largest source (256 KiB) needs; beyond it mimalloc asks the
    // system as usual. Aligned to mimalloc's arena blocks (its segments).
    constexpr std::size_t kSize = std::size_t{128} << 20;
    constexpr std::size_t kAlign = std::size_t{64} << 20;
    void* mapped = mmap(nullptr, kSize + kAlign, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (base + kAlign - 1) & ~(kAlign - 1);
    if (start > base) {
        munmap(mapped, start - base);
    }
    if (const std::size_t tail = base + kSize + kAlign - (start + kSize); tail > 0) {
        munmap(reinterpret_cast<void*>(start + kSize), tail);
    }
    auto* heap = reinterpret_cast<void*>(start);
    madvise(heap, kSize, MADV_HUGEPAGE); // advice: refused where huge pages are off
    if (!mi_manage_os_memory(heap, kSize, /*is_committed=*/true, /*is_large=*/false,
                             /*is_zero=*/true, /*numa_node=*/-1)) {
        munmap(heap, kSize);
    }
#endif
}

} // namespace ostrelc::cli
