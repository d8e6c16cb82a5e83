#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

// GCC says so with a macro, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PICTAVO_SANITIZER_ALLOCATOR
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PICTAVO_SANITIZER_ALLOCATOR
#endif
#endif

namespace platform {

size_t PageSize() {
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

void* AllocateAligned(size_t alignment, size_t bytes) { return std::aligned_alloc(alignment, bytes); }

void FreeAligned(void* block) { std::free(block); }

void HintLargePages(void* block, size_t bytes) { ::madvise(block, bytes, MADV_HUGEPAGE); }

void GiveBackPages(void* from, size_t bytes) { ::madvise(from, bytes, MADV_DONTNEED); }

void* MapPages(size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapPages(void* pages, size_t bytes) {
  const size_t page = PageSize();
  ::munmap(pages, (bytes + page - 1) / page * page);
}

void TrimHeap() {
  // A sanitizer brings its own allocator: glibc's heap is then never set up, and trimming it
  // from two threads at once sets it up in a race.
#ifndef PICTAVO_SANITIZER_ALLOCATOR
  malloc_trim(0);
#endif
}

void KeepLargeFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 128 << 20);  // NOLINT(concurrency-mt-unsafe)
  mallopt(M_TRIM_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe)
  // The trim threshold holds only for the main arena. A thread's own arena hands a heap back
  // to the kernel as soon as it empties, so the coefficient buffers of every progressive
  // decode (30 MB for 10 MP) were zeroed and faulted in afresh: up to 80 ms a decode. Small
  // allocations still go through each thread's cache without the arena's lock.
  mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace platform
