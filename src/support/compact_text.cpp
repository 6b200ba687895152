#include "support/compact_text.hpp"

#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace vq::support {

char* detail::heap_copy(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("text longer than 4 GiB");
  }
  char* p = new char[text.size()];
  std::memcpy(p, text.data(), text.size());
  return p;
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

void Name::free_owned() noexcept { ::operator delete(const_cast<char*>(block())); }

std::size_t Name::pool_bytes() { return pool().bytes(); }

namespace {

// A fast hash of a short text, seeded once per process so that no answer can be made up to fill
// one chain of the cache.
std::uint64_t hash_text(std::string_view text) {
  static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull | 1;
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
  std::uint64_t h = seed ^ (text.size() * 0xc4ceb9fe1a85ec53ull);
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

}  // namespace

Name NameCache::get(std::string_view text) {
  if (text.empty()) return Name();
  const std::uint64_t h = hash_text(text);
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.name.empty()) break;
      if (s.hash == h && s.name.view() == text) return s.name;
    }
  }
  Name name(text);
  if (!name.pooled()) return name;
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (!slots_[i].name.empty()) i = (i + 1) & mask;
  slots_[i].hash = h;
  slots_[i].name = name;
  ++used_;
  return name;
}

void NameCache::grow() {
  std::vector<Slot> old(slots_.empty() ? 256 : slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (s.name.empty()) continue;
    std::size_t i = s.hash & mask;
    while (!slots_[i].name.empty()) i = (i + 1) & mask;
    slots_[i] = std::move(s);
  }
}

}  // namespace vq::support
