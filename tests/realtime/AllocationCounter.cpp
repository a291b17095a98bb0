/*
 * Passes allocation requests through note(), which adds one to a shared total if the calling
 * thread is watched, then hands them to the real allocator. C calls get here through the linker's
 * wrap option, which sends malloc to __wrap_malloc and resolves __real_malloc to the original; C++
 * ones get here through the replaced operator new. A test resets the total, watches a thread while
 * it works, then reads the count. Frees are not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <algorithm>
#include <new>

extern "C"
{
void* __real_malloc (std::size_t);
void* __real_calloc (std::size_t, std::size_t);
void* __real_realloc (void*, std::size_t);
int __real_posix_memalign (void**, std::size_t, std::size_t);
void* __real_aligned_alloc (std::size_t, std::size_t);
void* __real_memalign (std::size_t, std::size_t);
void* __real_valloc (std::size_t);
void* __real_reallocarray (void*, std::size_t, std::size_t);
char* __real_strdup (const char*);
char* __real_strndup (const char*, std::size_t);
}

namespace
{
// One flag per thread, so it needs no locking and a new thread starts unwatched. It does not nest:
// ending an inner watch also ends the outer one.
thread_local bool watched = false;
std::atomic<std::size_t> allocations { 0 };

// Runs inside the allocation functions themselves, so nothing in it may allocate: on a watched
// thread that would lead straight back here.
inline void note() noexcept
{
    if (watched)
    {
        // Relaxed is enough, as no other data is published through the total; joining the watched
        // thread makes its additions visible to the reader.
        allocations.fetch_add (1, std::memory_order_relaxed);

        // Run under a debugger with this set to see where the allocation came from.
        static const bool abortOnAllocation = std::getenv ("DOV_ABORT_ON_ALLOCATION") != nullptr;
        // The variable is read once, at the first watched allocation, and being set is what
        // counts, even to an empty value.
        if (abortOnAllocation)
            std::abort();
    }
}
} // namespace

namespace alloc_counter
{
void watchThisThread (bool shouldWatch) noexcept { watched = shouldWatch; }
std::size_t count() noexcept { return allocations.load(); }
void reset() noexcept { allocations.store (0); }
} // namespace alloc_counter

extern "C"
{
void* __wrap_malloc (std::size_t n) { note(); return __real_malloc (n); }
void* __wrap_calloc (std::size_t a, std::size_t b) { note(); return __real_calloc (a, b); }
// Counts once per call, even if the block shrinks or stays where it is.
void* __wrap_realloc (void* p, std::size_t n) { note(); return __real_realloc (p, n); }
int __wrap_posix_memalign (void** p, std::size_t a, std::size_t n) { note(); return __real_posix_memalign (p, a, n); }
void* __wrap_aligned_alloc (std::size_t a, std::size_t n) { note(); return __real_aligned_alloc (a, n); }
void* __wrap_memalign (std::size_t a, std::size_t n) { note(); return __real_memalign (a, n); }
void* __wrap_valloc (std::size_t n) { note(); return __real_valloc (n); }
void* __wrap_reallocarray (void* p, std::size_t a, std::size_t b) { note(); return __real_reallocarray (p, a, b); }
// These allocate inside the C library, where the malloc wrap can't see.
char* __wrap_strdup (const char* s) { note(); return __real_strdup (s); }
char* __wrap_strndup (const char* s, std::size_t n) { note(); return __real_strndup (s, n); }
}

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  // Clang reports the sanitizer through __has_feature, GCC through __SANITIZE_THREAD__; either way
  // the operators below are left out.
  #define DOV_RUNTIME_OWNS_OPERATOR_NEW 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__)
 #define DOV_RUNTIME_OWNS_OPERATOR_NEW 1
#endif

// ThreadSanitizer's runtime defines operator new itself; its builds only run the concurrency
// tests here, which count nothing.
#ifndef DOV_RUNTIME_OWNS_OPERATOR_NEW
// operator new lives in libstdc++, whose calls to malloc the link-time wrap can't see.
void* operator new (std::size_t n)
{
    note();
    // Goes to __real_malloc because note() has already counted this request. malloc (0) may return
    // null, which would look like a failure here, so an empty request asks for one byte.
    if (void* p = __real_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

// The single-object form does the counting; a note() here would count each array twice.
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    note();
    return __real_malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

void* operator new (std::size_t n, std::align_val_t a)
{
    note();
    void* p = nullptr;
    // posix_memalign rejects alignments that are not a multiple of the pointer size, so with
    // 8-byte pointers a request for 4 is raised to 8, while 64 stays 64.
    if (__real_posix_memalign (&p, std::max (sizeof (void*), (std::size_t) a), n == 0 ? 1 : n) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }
// Every replaceable form is ours, so none is left to a library's copy that the wrap can't see.
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    void* p = nullptr;
    return __real_posix_memalign (&p, std::max (sizeof (void*), (std::size_t) a), n == 0 ? 1 : n) == 0 ? p : nullptr;
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept { return operator new (n, a, t); }
// Memory from posix_memalign is released with plain free, so the alignment is not needed here.
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
