#pragma once

namespace ostrelc::cli {

// Gives mimalloc one large reservation to allocate from, marked for transparent
// huge pages. A long script's compile touches tens of MiB of small objects
// (tokens, parse-tree contexts, instructions); with 4 KiB pages every first
// touch of a page was a fault, about a third of the command's time spent in the
// kernel. With 2 MiB pages it is one fault in 512. Address space only: pages
// are used as they are touched, and where the kernel gives no huge pages the
// reservation is ordinary memory. Call before anything large is allocated.
void reserveHugePageHeap();

} // namespace ostrelc::cli
