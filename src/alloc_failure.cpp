// The allocation-error handler: a failed allocation ends the process at once with one line on stderr.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "aligned_memory.hpp"
#include "framework/fatal.hpp"

namespace {

// The line is formatted into a fixed stack buffer because the heap has just failed; snprintf cuts
// it short at 95 characters, and a negative return writes an empty line. abort then ends the
// process without running exit handlers.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  char line[96];
  int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed", size);
  framework::write_stderr_line(std::string_view(line, n > 0 ? static_cast<std::size_t>(n) : 0));
  std::abort();
}

// A zero-size request asks malloc for one byte, so a successful new always returns a non-null
// pointer, while malloc(0) may legitimately return null.
void* allocate(std::size_t size) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The throwing forms never throw bad_alloc: a null result goes straight to allocation_failed.
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  allocation_failed(size);
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms return null on failure instead of ending the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = ravolen::allocate_aligned(size, static_cast<std::size_t>(alignment))) return p;
  allocation_failed(size);
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Aligned deletes go to free_aligned because only it may release what allocate_aligned returned.
void operator delete(void* p, std::align_val_t) noexcept { ravolen::free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ravolen::free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ravolen::free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ravolen::free_aligned(p); }

