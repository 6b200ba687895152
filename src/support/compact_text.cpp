#include "support/compact_text.hpp"

#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace vq::support {

void Text::init(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    std::memcpy(raw_, text.data(), text.size());
    set_inline_size(text.size());
    return;
  }
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("text longer than 4 GiB");
  }
  char* p = new char[text.size()];
  std::memcpy(p, text.data(), text.size());
  const auto n = static_cast<std::uint32_t>(text.size());
  std::memcpy(raw_, &p, sizeof p);
  std::memcpy(raw_ + sizeof p, &n, sizeof n);
  raw_[kTag] = kHeap;
}

namespace {

constexpr std::size_t kHeader = sizeof(std::uint32_t);

std::size_t block_size(std::size_t text_size) {
  return (kHeader + text_size + 3) & ~std::size_t{3};
}

void write_block(char* at, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::memcpy(at, &n, kHeader);
  std::memcpy(at + kHeader, text.data(), text.size());
}

// Blocks are cut from chunks that are never freed: a pooled name stays valid for the process.
class NamePool {
 public:
  // The pooled block of `text`, or null once the pool is full.
  const char* find_or_add(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(text); it != index_.end()) return it->data() - kHeader;
    const std::size_t need = block_size(text.size());
    if (bytes_ + need > Name::kPoolLimit) return nullptr;
    if (chunk_left_ < need) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      chunk_next_ = chunks_.back().get();
      chunk_left_ = kChunk;
    }
    char* at = chunk_next_;
    write_block(at, text);
    chunk_next_ += need;
    chunk_left_ -= need;
    bytes_ += need;
    index_.emplace(at + kHeader, text.size());
    return at;
  }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  // Larger than the longest pooled block, so that every block fits in a fresh chunk.
  static constexpr std::size_t kChunk = 64u << 10;
  static_assert(kChunk >= kHeader + Name::kLongestPooled + 3);

  std::mutex mutex_;
  std::unordered_set<std::string_view> index_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunk_next_ = nullptr;
  std::size_t chunk_left_ = 0;
  std::size_t bytes_ = 0;
};

NamePool& pool() {
  // Never destroyed: names in static storage may outlive any destructor order.
  static NamePool* p = new NamePool;
  return *p;
}

}  // namespace

std::uintptr_t Name::own(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("name longer than 4 GiB");
  }
  // operator new aligns to at least 4, which keeps bit 0 free for the mark.
  char* at = static_cast<char*>(::operator new(block_size(text.size())));
  write_block(at, text);
  return reinterpret_cast<std::uintptr_t>(at) | kOwned;
}

std::uintptr_t Name::make(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() <= kLongestPooled) {
    if (const char* at = pool().find_or_add(text)) return reinterpret_cast<std::uintptr_t>(at);
  }
  return own(text);
}

void Name::release() noexcept {
  if (owned()) ::operator delete(const_cast<char*>(block()));
  bits_ = 0;
}

std::size_t Name::pool_bytes() { return pool().bytes(); }

Name NameCache::get(std::string_view text) {
  if (auto it = names_.find(text); it != names_.end()) return it->second;
  Name name(text);
  // Only pooled names are kept: their bytes outlive the map, and an owned copy saves nothing.
  if (name.pooled()) names_.emplace(name.view(), name);
  return name;
}

}  // namespace vq::support
