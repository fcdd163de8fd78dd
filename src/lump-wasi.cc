// The lump buffer under WASI, where nothing can be mapped: new linear
// memory, asked of the runtime by growing the module's memory (the heap
// request of this system), and the lump read into it. wasi-libc's malloc
// stops the module outright for some sizes it cannot serve, where the tool
// must report "Out of memory". Nothing else is allocated after it, and the
// memory goes with the instance at the end of the run.
#include "platform-posix.h"

namespace lorvink {

void* PosixPlatform::AllocateLump(size_t size) {
  constexpr size_t kPage = 65536;  // WebAssembly's page
  // Whole pages, and not one more: a lump as large as the room the runtime
  // leaves still fits. A lump is shorter than 2 GiB, so this cannot wrap.
  const size_t pages = (size + kPage - 1) / kPage;
  const auto first = __builtin_wasm_memory_grow(0, pages);
  if (first == static_cast<decltype(first)>(-1)) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(first) * kPage);  // NOLINT(performance-no-int-to-ptr)
}

ResultCode PosixPlatform::ReadLump(FileHandle file, void* lump, uint32_t count, uint32_t* done,
                                   const void** bytes) {
  *bytes = lump;
  return Read(file, lump, count, done);
}

void PosixPlatform::ReleaseLump(void* /*block*/) {}

}  // namespace lorvink
