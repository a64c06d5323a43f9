// Memory with an alignment beyond the default, for the allocation functions; one file per platform.
#pragma once

#include <cstddef>

namespace ravolen {

// Nothing when the memory cannot be had; `alignment` is a power of two.
void* allocate_aligned(std::size_t size, std::size_t alignment) noexcept;
// Frees what allocate_aligned gave (and nothing else).
void free_aligned(void* memory) noexcept;

}  // namespace ravolen
