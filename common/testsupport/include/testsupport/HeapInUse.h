#pragma once
// Bytes the program holds on the heap right now, counted from its own allocations: a test takes
// it before and after the code under test to see that a failure frees what it took.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator gives the figure. In a
// plain build a program that calls HeapInUse gets the C library's allocation functions wrapped
// (malloc, calloc, realloc, free and the aligned forms) and counts each block's usable size while
// it is allocated. Memory the C library keeps cached after a free (its per-thread caches, fast
// bins, a stream's buffer) is not counted, so the figure does not depend on what the allocator
// happened to keep. Any thread.
#include <cstddef>

namespace testsupport {

std::size_t HeapInUse();

}  // namespace testsupport
