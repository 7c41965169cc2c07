/*
 * Gives the heap figure in one of two ways, chosen at compile time: from the sanitizer's runtime
 * when one is built in, otherwise from one atomic total kept by replacement allocation functions.
 * Each replacement lets glibc do the work and measures the block's usable size, so the total
 * follows what is allocated at the moment.
 */
#include "testsupport/HeapInUse.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

std::size_t testsupport::HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }

#else

#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>

// glibc's own entry points, which the wrappers below forward to. Defining malloc and its
// companions in the program makes every caller (libstdc++'s operator new, the shared libraries,
// the C library itself) come here.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialised, so allocations made before the program's constructors run are counted too.
// Relaxed order is enough because the number guards no other data.
std::atomic<long long> g_inUse{0};

// Adds the usable size, not the requested one: free is given no size, and a block must later
// subtract exactly what it added. A failed allocation (null) passes through uncounted.
void* Counted(void* block) {
    if (block) g_inUse.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}

void Uncount(void* block) {
    if (block) g_inUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
}

bool IsPowerOfTwo(std::size_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }

void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }

void free(void* block) {
    // Has to come first, as the size of a block cannot be read once glibc has it back.
    Uncount(block);
    __libc_free(block);
}

void* realloc(void* block, std::size_t size) {
    const std::size_t before = block ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved) {
        // Adds only the difference, negative when the block shrinks: from 24 usable bytes to 104
        // adds 80. When growing fails, neither branch runs, since the old block stays allocated
        // and counted.
        g_inUse.fetch_add(static_cast<long long>(malloc_usable_size(moved)) - static_cast<long long>(before),
                          std::memory_order_relaxed);
    } else if (block && size == 0) {
        g_inUse.fetch_sub(static_cast<long long>(before), std::memory_order_relaxed);  // freed
    }
    return moved;
}

void* memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (!IsPowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // The error is returned and errno is left alone. With 8-byte pointers an alignment of 4 is
    // refused although it is a power of two.
    if (!IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* block = Counted(__libc_memalign(alignment, size));
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t size) {
    return Counted(__libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size));
}

void* pvalloc(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 1 becomes 4096 and 4097 becomes 8192.
    return Counted(__libc_memalign(page, (size + page - 1) / page * page));
}

}  // extern "C"

std::size_t testsupport::HeapInUse() { return static_cast<std::size_t>(g_inUse.load(std::memory_order_relaxed)); }

#endif
