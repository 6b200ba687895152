#include "support/compact_text.hpp"

#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "support/bytes.hpp"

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

std::uint64_t mix(std::uint64_t h) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

// A fast hash of a text. Every byte counts: a name of up to 16 bytes is read as two (overlapping)
// words from its ends, a longer one a word at a time and then its last two words, so no name is
// read byte by byte. `text` is not empty.
inline std::uint64_t hash_text(std::uint64_t seed, std::string_view text) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdull;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = seed ^ (n * 0xc4ceb9fe1a85ec53ull);
  std::uint64_t first, last;
  if (n >= 8) {
    for (std::size_t i = 0; i + 16 < n; i += 8)
      h = ((h ^ load<std::uint64_t>(p + i)) * kMul) ^ (h >> 29);
    first = load<std::uint64_t>(p + (n > 16 ? n - 16 : 0));
    last = load<std::uint64_t>(p + n - 8);
  } else if (n >= 4) {
    first = load<std::uint32_t>(p);
    last = load<std::uint32_t>(p + n - 4);
  } else {
    // One to three bytes: the first, the middle and the last (some of them the same byte).
    first = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8;
    last = static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ first) * kMul;
  h = (h ^ (h >> 29) ^ last) * kMul;
  return mix(h);
}

}  // namespace

// Seeded once per process, so that no answer can be made up to fill one chain of a cache.
std::uint64_t NameCache::process_seed() {
  static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull | 1;
  return seed;
}

Name NameCache::get(std::string_view text) {
  if (text.empty()) return Name();
  const std::uint64_t h = hash_text(seed_, text);
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.name.empty()) break;
      if (s.hash == h && s.name.size() == text.size() &&
          same_bytes(s.name.data(), text.data(), text.size()))
        return s.name;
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
