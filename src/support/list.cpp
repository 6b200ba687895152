#include "support/list.hpp"

#include <sys/mman.h>

#include <new>

namespace vq::support {

namespace {
constexpr std::align_val_t kChunkAlign{ListArena::kChunk};
}

detail::ListBlockHeader* ListArena::new_chunk() {
  void* raw = ::operator new(kChunk, kChunkAlign);
  // Aligned to a huge page and as large as one, so that where the kernel backs memory with huge
  // pages only when asked, a chunk is filled after one page fault instead of 512; a refusal only
  // leaves it in small pages.
  ::madvise(raw, kChunk, MADV_HUGEPAGE);
  return ::new (raw) detail::ListBlockHeader{{1}, 0, 1};
}

void detail::free_list_chunk(ListBlockHeader* h) noexcept {
  h->~ListBlockHeader();
  ::operator delete(static_cast<void*>(h), kChunkAlign);
}

}  // namespace vq::support
