// The timing build's stand-in for HeapCounter.cpp: the allocator is the C
// library's own, nothing is counted and no counter is reported.
#include "HeapCounter.h"

namespace Korvane::bench {

bool HeapCounted() noexcept { return false; }

HeapTally ThreadHeap() noexcept { return {}; }

void ReportHeap(benchmark::State&, const HeapScope&, std::int64_t) {}

}  // namespace Korvane::bench
