// Aligned memory on Windows: the C run time has no aligned_alloc, and its aligned blocks need their own free.
#include <malloc.h>

#include "aligned_memory.hpp"

namespace ravolen {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  return ::_aligned_malloc(size == 0 ? 1 : size, alignment);
}

void free_aligned(void* memory) noexcept { ::_aligned_free(memory); }

}  // namespace ravolen
