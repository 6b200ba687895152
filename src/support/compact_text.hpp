#pragma once
// Texts for records that come by the hundred thousand (vouchers and their entries): smaller than a
// `std::string` and, for names that repeat, stored once.
//
// `Text` owns its bytes in 16 bytes of its own: up to 15 bytes inside the value (amounts, dates,
// quantities, voucher numbers), longer texts in one heap block of exactly their size.
//
// `Name` is 8 bytes and points at a copy of its text kept in a process-wide pool, so the same
// ledger, party, voucher type or stock item read a hundred thousand times is held once; copying a
// pooled name copies the pointer. The pool only grows, so it stops taking new names past a fixed
// size (an answer full of distinct names must not grow it without end): such a name then holds its
// own copy, as `Text` does, and compares and copies the same way.
//
// Both are plain values (deep copies, no shared mutable state), compare by their bytes, and have
// no "absent" state apart from the empty text: the records that use them hold texts whose absence
// and emptiness mean the same. Both convert to `std::string_view`, which lives as long as the
// value (for a pooled name, as long as the process).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vq::support {

namespace detail {

// Comparisons by the bytes, with each other and with anything that is a string view, and output.
template <class D>
class TextValue {
 public:
  friend bool operator==(const D& a, const D& b) noexcept { return a.view() == b.view(); }
  template <class S>
  requires(std::is_convertible_v<const S&, std::string_view> &&
           !std::is_same_v<std::remove_cvref_t<S>, D>) friend bool
  operator==(const D& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const D& a, const D& b) noexcept {
    return a.view() <=> b.view();
  }
  template <class S>
  requires(std::is_convertible_v<const S&, std::string_view> &&
           !std::is_same_v<std::remove_cvref_t<S>, D>) friend std::strong_ordering
  operator<=>(const D& a, const S& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const D& t) { return os << t.view(); }
};

// A heap copy of a text too long to be kept inline; throws std::length_error past 4 GiB.
char* heap_copy(std::string_view text);

}  // namespace detail

// `Bytes` is the whole value: texts of up to `Bytes - 1` bytes are kept inside it, longer ones in
// one heap block of exactly their size. `Text` is the usual 16 bytes; a wider one fits a text
// known to be a little longer in every record (Tally's GUIDs), where a heap block per record would
// cost more than the bytes it saves.
template <std::size_t Bytes>
class InlineText : public detail::TextValue<InlineText<Bytes>> {
  static_assert(Bytes >= 16 && Bytes <= 256 && Bytes % 8 == 0);

 public:
  using compact_text = void;  // read and written as a JSON string (null reads as empty)

  InlineText() noexcept { set_inline_size(0); }
  InlineText(std::string_view text) { init(text); }
  InlineText(const char* text) { init(std::string_view(text)); }
  InlineText(const std::string& text) { init(std::string_view(text)); }
  InlineText(const InlineText& other) { init(other.view()); }
  InlineText(InlineText&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.set_inline_size(0);
  }
  InlineText& operator=(const InlineText& other) {
    if (this != &other) {
      InlineText copy(other);
      swap(copy);
    }
    return *this;
  }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.set_inline_size(0);
    }
    return *this;
  }
  ~InlineText() { release(); }

  // Replaces the text in place, without the temporary an assignment from a new value builds.
  void assign(std::string_view text) {
    release();
    set_inline_size(0);  // still a valid value should the copy below throw
    init(text);
  }

  void swap(InlineText& other) noexcept {
    unsigned char tmp[sizeof raw_];
    std::memcpy(tmp, raw_, sizeof raw_);
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memcpy(other.raw_, tmp, sizeof raw_);
  }

  const char* data() const noexcept {
    if (!on_heap()) return reinterpret_cast<const char*>(raw_);
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::size_t size() const noexcept {
    if (!on_heap()) return raw_[kTag];
    std::uint32_t n;
    std::memcpy(&n, raw_ + sizeof(char*), sizeof n);
    return n;
  }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  static constexpr std::size_t kInlineCapacity = Bytes - 1;

 private:
  static constexpr std::size_t kTag = Bytes - 1;  // inline: the size; on the heap: kHeap
  static constexpr unsigned char kHeap = 0xFF;

  bool on_heap() const noexcept { return raw_[kTag] == kHeap; }
  void set_inline_size(std::size_t n) noexcept { raw_[kTag] = static_cast<unsigned char>(n); }
  void init(std::string_view text) {
    if (text.size() <= kInlineCapacity) {
      std::memcpy(raw_, text.data(), text.size());
      set_inline_size(text.size());
      return;
    }
    char* p = detail::heap_copy(text);
    const auto n = static_cast<std::uint32_t>(text.size());
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + sizeof p, &n, sizeof n);
    raw_[kTag] = kHeap;
  }
  void release() noexcept {
    if (on_heap()) delete[] data();
  }

  alignas(8) unsigned char raw_[Bytes];
};

using Text = InlineText<16>;
// Room for Tally's GUIDs (a 36-character UUID, "-" and 8 hex digits), with some to spare.
using GuidText = InlineText<48>;
static_assert(sizeof(Text) == 16 && sizeof(GuidText) == 48);
static_assert(GuidText::kInlineCapacity >= 45);

class Name : public detail::TextValue<Name> {
 public:
  using compact_text = void;

  Name() noexcept = default;
  // Pooled while the pool has room, else its own copy.
  Name(std::string_view text) : bits_(make(text)) {}
  Name(const char* text) : Name(std::string_view(text)) {}
  Name(const std::string& text) : Name(std::string_view(text)) {}
  Name(const Name& other) : bits_(other.owned() ? own(other.view()) : other.bits_) {}
  Name(Name&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  Name& operator=(const Name& other) {
    if (this != &other) {
      Name copy(other);
      std::swap(bits_, copy.bits_);
    }
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      release();
      bits_ = other.bits_;
      other.bits_ = 0;
    }
    return *this;
  }
  ~Name() { release(); }

  std::size_t size() const noexcept {
    if (bits_ == 0) return 0;
    std::uint32_t n;
    std::memcpy(&n, block(), sizeof n);
    return n;
  }
  const char* data() const noexcept { return bits_ == 0 ? "" : block() + sizeof(std::uint32_t); }
  bool empty() const noexcept { return bits_ == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  // Whether this name points into the pool (for tests of the pool's limit).
  bool pooled() const noexcept { return bits_ != 0 && !owned(); }

  // How much the pool holds: the bytes of its blocks, and the limit past which it takes no more.
  static std::size_t pool_bytes();
  static constexpr std::size_t kPoolLimit = 32u << 20;
  // Longer texts are never pooled: no name is this long, and one such text would take a block.
  static constexpr std::size_t kLongestPooled = 1024;

 private:
  friend class NameCache;
  // A block is the size as 4 bytes, then the bytes; blocks are 4-aligned, so bit 0 is free to
  // mark a block this value owns.
  static constexpr std::uintptr_t kOwned = 1;

  bool owned() const noexcept { return (bits_ & kOwned) != 0; }
  const char* block() const noexcept { return reinterpret_cast<const char*>(bits_ & ~kOwned); }
  static std::uintptr_t make(std::string_view text);
  static std::uintptr_t own(std::string_view text);
  void release() noexcept {
    if (owned()) free_owned();
    bits_ = 0;
  }
  void free_owned() noexcept;

  std::uintptr_t bits_ = 0;
};

// The names one reader has met, so that a name met again costs a probe of this table and not the
// pool's lock. One reader's own: not shared between threads. Only pooled names are kept (their
// bytes outlive the table), so it holds no more than the pool does.
class NameCache {
 public:
  Name get(std::string_view text);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Name name;  // empty: a free slot
  };
  void grow();
  static std::uint64_t process_seed();

  std::uint64_t seed_ = process_seed();
  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::size_t used_ = 0;
};

// The records built on these count on their sizes (see ports/tally.hpp).
static_assert(sizeof(Text) == 16);
static_assert(sizeof(Name) == sizeof(void*));

}  // namespace vq::support
