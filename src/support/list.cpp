#include "support/list.hpp"

#include <new>

namespace vq::support {

namespace {
constexpr std::align_val_t kChunkAlign{ListArena::kChunk};
}

// Chunks are aligned to a huge page and as large as one, so that a kernel that backs memory with
// huge pages unasked can give a chunk one. They are not asked for: where the kernel waits to be
// asked it also compacts memory on the spot to grant the request, and a first read of a large
// export was slower for it, not faster.
detail::ListBlockHeader* ListArena::new_chunk() {
  void* raw = ::operator new(kChunk, kChunkAlign);
  return ::new (raw) detail::ListBlockHeader{{1}, 0, 1};
}

void detail::free_list_chunk(ListBlockHeader* h) noexcept {
  h->~ListBlockHeader();
  ::operator delete(static_cast<void*>(h), kChunkAlign);
}

}  // namespace vq::support
