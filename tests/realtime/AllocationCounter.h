#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations made by threads that have opted in. Every operator new and every
    malloc, calloc, realloc, reallocarray, posix_memalign, aligned_alloc, memalign, valloc, strdup
    and strndup from the program's own code and JUCE is seen (the test binary wraps the C
    allocation functions at link time). Allocations made inside other C library calls (fopen,
    say) are not. */
namespace alloc_counter
{
/** Marks the calling thread as watched (or not). */
void watchThisThread (bool shouldWatch) noexcept;

std::size_t count() noexcept;
void reset() noexcept;

/** Counts allocations on the calling thread for its lifetime. */
struct ScopedWatch
{
    ScopedWatch() noexcept { watchThisThread (true); }
    ~ScopedWatch() { watchThisThread (false); }
};
} // namespace alloc_counter
