// Memory from the system: aligned blocks, pages given back, the heap's settings, the machine's
// physical memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

size_t PageSize();

// Physical memory in bytes; 0 when unknown.
uint64_t PhysicalMemory();

// A block of `bytes` at a multiple of `alignment` (a power of two), freed with FreeAligned;
// nullptr when there is no memory.
void* AllocateAligned(size_t alignment, size_t bytes);
void FreeAligned(void* block);

// Asks for large pages behind the block; a hint, a failure only costs speed.
void HintLargePages(void* block, size_t bytes);

// Gives the pages of [from, from + bytes) back to the system while the block stays usable;
// `from` and `bytes` are multiples of PageSize(). The pages read zero afterwards where the
// system says so (Linux); a failure only keeps the memory.
void GiveBackPages(void* from, size_t bytes);

// Whole pages of their own, zeroed, and their release; nullptr when there is no memory.
void* MapPages(size_t bytes);
void UnmapPages(void* pages, size_t bytes);

// Returns the heap's free pages to the system.
void TrimHeap();

// Large freed blocks stay with the heap for reuse, in one arena. Once, before other threads.
void KeepLargeFreedMemory();

}  // namespace platform
