#include "platform/memory.h"

#include <malloc.h>
#include <windows.h>

namespace platform {

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

void* AllocateAligned(size_t alignment, size_t bytes) { return _aligned_malloc(bytes, alignment); }

void FreeAligned(void* block) { _aligned_free(block); }

// Large pages need a privilege a desktop user lacks: nothing to ask for.
void HintLargePages(void*, size_t) {}

// The pages' contents may go; they are not read as zero, only no longer kept.
void GiveBackPages(void* from, size_t bytes) { VirtualAlloc(from, bytes, MEM_RESET, PAGE_READWRITE); }

void* MapPages(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void UnmapPages(void* pages, size_t) { VirtualFree(pages, 0, MEM_RELEASE); }

void TrimHeap() { _heapmin(); }

// The system's heap keeps freed blocks by itself.
void KeepLargeFreedMemory() {}

}  // namespace platform
