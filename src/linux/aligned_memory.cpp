// Aligned memory on Linux: the C library's aligned_alloc, freed with free.
#include <cstdlib>

#include "aligned_memory.hpp"

namespace ravolen {

void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept {
  // aligned_alloc wants a size that is a multiple of the alignment.
  std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void free_aligned(void* memory) noexcept { std::free(memory); }

}  // namespace ravolen
