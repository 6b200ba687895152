#pragma once
// `List<T>`: the list type of records that come by the hundred thousand (a voucher's entries, an
// entry's bills, a voucher's inventory); `ListBlock`, which lays several such lists out in one
// block; and `ListArena`, which cuts the blocks of many records from a few large chunks.
//
// A reader that builds a voucher knows all of its lists at once when the voucher ends; giving each
// list a block of its own cost a heap allocation, and a free, per list per voucher, and the memory
// of a large export's records came in hundreds of thousands of small pieces. So a `ListBlock` cuts
// every list of one voucher from one block, and the voucher reader's `ListArena` cuts those blocks
// from chunks of 2 MB. Each list cut from a block still owns its elements as a plain value does:
// copying a list deep-copies its elements into a block of their own, moving one moves the pointer,
// and the elements of each list are destroyed with it. The block itself counts the lists cut from
// it and is freed with the last of them, so that no list can outlive the memory its elements are
// in, however the lists of a record are moved apart or replaced.
//
// A list built element by element (tests, fakes, records read from JSON) has a block of its own,
// grown as a vector grows.
//
// The list is 16 bytes (a pointer and two 32-bit counts), against 24 for a std::vector.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vq::support {

namespace detail {

// Ahead of the elements of every block. `refs` counts the lists whose elements are in the block;
// `capacity` is the room, in elements, of a block that holds one list grown by push_back (0 in a
// block shared by several lists, which never grow in place).
struct alignas(16) ListBlockHeader {
  std::atomic<std::uint32_t> refs;
  std::uint32_t capacity;
  std::uint32_t chunk = 0;  // 1: a chunk of a ListArena, allocated with its alignment
};
inline constexpr std::size_t kListHeader = sizeof(ListBlockHeader);
static_assert(kListHeader == 16);

inline void check_list_bytes(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("list block larger than 4 GiB");
  }
}

inline ListBlockHeader* new_list_block(std::size_t element_bytes, std::uint32_t capacity) {
  check_list_bytes(kListHeader + element_bytes);
  void* raw = ::operator new(kListHeader + element_bytes);
  return ::new (raw) ListBlockHeader{{1}, capacity};
}

void free_list_chunk(ListBlockHeader* h) noexcept;

// Drops one list's (or a builder's) hold on the block; the last one frees it. A block held only
// by its caller is freed without an atomic write: no one else can reach it.
inline void release_list_block(ListBlockHeader* h) noexcept {
  if (h->refs.load(std::memory_order_acquire) == 1 ||
      h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (h->chunk != 0) {
      free_list_chunk(h);
      return;
    }
    h->~ListBlockHeader();
    ::operator delete(static_cast<void*>(h));
  }
}

}  // namespace detail

class ListBlock;

template <class T>
class List {
  static_assert(std::is_nothrow_move_constructible_v<T>, "elements are moved when a list grows");
  static_assert(alignof(T) <= detail::kListHeader);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  List() noexcept = default;
  List(std::initializer_list<T> items) { copy_from(items.begin(), items.size()); }
  List(const List& other) { copy_from(other.data_, other.size_); }
  List(List&& other) noexcept : data_(other.data_), size_(other.size_), head_(other.head_) {
    other.forget();
  }
  List& operator=(const List& other) {
    if (this != &other) {
      List copy(other);
      swap(copy);
    }
    return *this;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      head_ = other.head_;
      other.forget();
    }
    return *this;
  }
  List& operator=(std::initializer_list<T> items) {
    List copy(items);
    swap(copy);
    return *this;
  }
  ~List() { release(); }

  void swap(List& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(head_, other.head_);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // How many elements fit without moving them: a list cut from a shared block has no room to
  // spare.
  std::size_t capacity() const noexcept { return room(); }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("list index out of range");
    return data_[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("list index out of range");
    return data_[i];
  }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  std::span<T> span() noexcept { return {data_, size_}; }
  std::span<const T> span() const noexcept { return {data_, size_}; }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size_ < room()) {
      T* at = std::construct_at(data_ + size_, std::forward<A>(args)...);
      ++size_;
      return *at;
    }
    // Into a new block: the new element first, as `args` may name one of the old ones.
    const std::size_t want =
        std::max<std::size_t>({std::size_t{size_} + 1, 2 * std::size_t{size_}, 4});
    detail::ListBlockHeader* h = allocate(want);
    T* fresh = elements_of(h);
    try {
      std::construct_at(fresh + size_, std::forward<A>(args)...);
    } catch (...) {
      detail::release_list_block(h);
      throw;
    }
    const std::uint32_t n = size_ + 1;
    move_into(fresh);
    release();
    data_ = fresh;
    size_ = n;
    head_ = detail::kListHeader;
    return data_[size_ - 1];
  }
  // Room for `n` elements in a block of this list's own.
  void reserve(std::size_t n) {
    if (n <= room()) return;
    detail::ListBlockHeader* h = allocate(n);
    T* fresh = elements_of(h);
    const std::uint32_t count = size_;
    move_into(fresh);
    release();
    data_ = fresh;
    size_ = count;
    head_ = detail::kListHeader;
  }
  void clear() noexcept { release(); }

  friend bool operator==(const List& a, const List& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend class ListBlock;

  detail::ListBlockHeader* header() const noexcept {
    return reinterpret_cast<detail::ListBlockHeader*>(reinterpret_cast<char*>(data_) - head_);
  }
  // How many elements fit where this list's are without moving them: more than its size only in
  // a block of its own, grown by push_back, that no other list holds.
  std::size_t room() const noexcept {
    if (data_ == nullptr || head_ != detail::kListHeader) return size_;
    const detail::ListBlockHeader* h = header();
    if (h->refs.load(std::memory_order_relaxed) != 1) return size_;
    return std::max<std::size_t>(h->capacity, size_);
  }
  static detail::ListBlockHeader* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max() / sizeof(T)) {
      throw std::length_error("list longer than 4 GiB");
    }
    return detail::new_list_block(n * sizeof(T), static_cast<std::uint32_t>(n));
  }
  static T* elements_of(detail::ListBlockHeader* h) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + detail::kListHeader);
  }
  // Moves the elements to `to` and destroys the moved-from ones; the block is left to release().
  void move_into(T* to) noexcept {
    for (std::uint32_t i = 0; i < size_; ++i) {
      std::construct_at(to + i, std::move(data_[i]));
      std::destroy_at(data_ + i);
    }
    size_ = 0;
  }
  void copy_from(const T* from, std::size_t n) {
    if (n == 0) return;
    detail::ListBlockHeader* h = allocate(n);
    T* to = elements_of(h);
    std::size_t done = 0;
    try {
      for (; done < n; ++done) std::construct_at(to + done, from[done]);
    } catch (...) {
      std::destroy(to, to + done);
      detail::release_list_block(h);
      throw;
    }
    data_ = to;
    size_ = static_cast<std::uint32_t>(n);
    head_ = detail::kListHeader;
  }
  void forget() noexcept {
    data_ = nullptr;
    size_ = 0;
    head_ = 0;
  }
  void release() noexcept {
    if (data_ == nullptr) return;
    std::destroy(data_, data_ + size_);
    detail::release_list_block(header());
    forget();
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t head_ = 0;  // bytes from the start of the block to data_
};

class ListArena;

// Lays several lists out in one heap block of exactly their size (or in the next bytes of a
// ListArena's chunk): plan the bytes with `bytes_for`, then `take` each list's elements, moved
// in, in any order that fits. The block lives as long as the last list taken from it.
class ListBlock {
 public:
  // The bytes `n` elements of T take in a block (slices are kept 8-aligned).
  template <class T>
  static constexpr std::size_t bytes_for(std::size_t n) noexcept {
    static_assert(alignof(T) <= 8 && sizeof(T) % alignof(T) == 0);
    return (n * sizeof(T) + 7) & ~std::size_t{7};
  }

  // An empty plan allocates nothing.
  explicit ListBlock(std::size_t bytes) {
    if (bytes == 0) return;
    header_ = detail::new_list_block(bytes, 0);
    next_ = detail::kListHeader;
    end_ = detail::kListHeader + bytes;
  }
  // The bytes from `arena`'s chunk.
  inline ListBlock(ListArena& arena, std::size_t bytes);
  ListBlock(const ListBlock&) = delete;
  ListBlock& operator=(const ListBlock&) = delete;
  ~ListBlock() {
    if (header_ != nullptr) detail::release_list_block(header_);
  }

  // A list of `items`, moved into the next bytes of the block (the moved-from ones are left for
  // their owner to destroy). Throws std::logic_error when they do not fit the plan.
  template <class T>
  List<T> take(std::span<T> items) {
    List<T> out;
    if (items.empty()) return out;
    const std::size_t need = bytes_for<T>(items.size());
    if (header_ == nullptr || end_ - next_ < need) {
      throw std::logic_error("list block: more elements than planned");
    }
    T* to = reinterpret_cast<T*>(reinterpret_cast<char*>(header_) + next_);
    for (std::size_t i = 0; i < items.size(); ++i) std::construct_at(to + i, std::move(items[i]));
    header_->refs.fetch_add(1, std::memory_order_relaxed);
    out.data_ = to;
    out.size_ = static_cast<std::uint32_t>(items.size());
    out.head_ = static_cast<std::uint32_t>(next_);
    next_ += need;
    return out;
  }

 private:
  detail::ListBlockHeader* header_ = nullptr;
  std::size_t next_ = 0;  // from the header, where the next list goes
  std::size_t end_ = 0;
};

// Blocks for the lists of many records read one after another, cut from large chunks: a voucher
// export's lists then cost no heap allocation of their own, and the memory they fill is asked for
// in a few large pieces instead of hundreds of thousands of small ones. A chunk is freed with the
// last list cut from it, so a list kept after the rest of its records are gone keeps its chunk; a
// plan too large for a chunk gets a block of its own. One reader's own: not shared between threads.
class ListArena {
 public:
  static constexpr std::size_t kChunk = 2u << 20;  // the size of a huge page
  static constexpr std::size_t kLargestShared = kChunk / 8;

  ListArena() = default;
  ListArena(const ListArena&) = delete;
  ListArena& operator=(const ListArena&) = delete;
  ~ListArena() {
    if (chunk_ != nullptr) detail::release_list_block(chunk_);
  }

 private:
  friend class ListBlock;
  // Where a plan of `bytes` goes: the next bytes of the chunk in use, or of a new one.
  void place(std::size_t bytes, detail::ListBlockHeader*& header, std::size_t& at) {
    if (chunk_ == nullptr || kChunk - next_ < bytes) {
      detail::ListBlockHeader* fresh = new_chunk();
      if (chunk_ != nullptr) detail::release_list_block(chunk_);
      chunk_ = fresh;
      next_ = detail::kListHeader;
    }
    chunk_->refs.fetch_add(1, std::memory_order_relaxed);  // the block's own hold
    header = chunk_;
    at = next_;
    next_ += bytes;
  }
  static detail::ListBlockHeader* new_chunk();

  detail::ListBlockHeader* chunk_ = nullptr;  // held by the arena too, until it moves on
  std::size_t next_ = 0;
};

inline ListBlock::ListBlock(ListArena& arena, std::size_t bytes) {
  if (bytes == 0) return;
  if (bytes > ListArena::kLargestShared) {
    header_ = detail::new_list_block(bytes, 0);
    next_ = detail::kListHeader;
  } else {
    arena.place(bytes, header_, next_);
  }
  end_ = next_ + bytes;
}

}  // namespace vq::support
