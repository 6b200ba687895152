#include "support/list.hpp"

#include <sys/mman.h>

#include <fstream>
#include <new>
#include <string>

namespace vq::support {

namespace {

constexpr std::align_val_t kChunkAlign{ListArena::kChunk};

// Whether the kernel backs memory with huge pages only where asked to. Under "always" a chunk,
// aligned to a huge page and as large as one, gets one without asking; under "never" asking does
// nothing.
bool huge_pages_on_request() {
  static const bool on_request = [] {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(f, modes);
    return modes.find("[madvise]") != std::string::npos;
  }();
  return on_request;
}

}  // namespace

detail::ListBlockHeader* ListArena::new_chunk() {
  void* raw = ::operator new(kChunk, kChunkAlign);
  // So that a chunk is filled after one page fault instead of 512; a refusal only leaves it in
  // small pages.
  if (huge_pages_on_request()) ::madvise(raw, kChunk, MADV_HUGEPAGE);
  return ::new (raw) detail::ListBlockHeader{{1}, 0, 1};
}

void detail::free_list_chunk(ListBlockHeader* h) noexcept {
  h->~ListBlockHeader();
  // The memory goes back to the heap as the heap's own: without the request, so that what the
  // heap later puts there is not given huge pages it did not ask for (under "madvise" this is the
  // memory's default).
  if (huge_pages_on_request()) ::madvise(static_cast<void*>(h), ListArena::kChunk, MADV_NOHUGEPAGE);
  ::operator delete(static_cast<void*>(h), kChunkAlign);
}

}  // namespace vq::support
