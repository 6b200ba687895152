/*
 * Keeps named secrets as a map of base64 texts in memory and rewrites the whole JSON file on each
 * change. Public operations that touch the map go through `guarded`, which takes the mutex,
 * refuses or reloads through `ready_locked`, then runs the operation. A file that cannot be read
 * leaves `unreadable_` set and is tried again at the next operation, while one that does not parse
 * leaves an empty, usable map and a pending rename that `persist_locked` carries out. Sealing is
 * left to the protector, which gets the entry's key along with its value.
 */
#include "adapters/vault/file_vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::vault {

using ports::VaultError;

namespace {

constexpr const char* kTarget = "vq_adapter_vault";

VaultError backend(std::string message) {
  return VaultError{VaultError::Backend, std::move(message)};
}

// Takes the error number as an argument instead of reading `errno`, so that a caller can save it
// before a `close` that may change it.
std::string os_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Creates the missing folders of `dir`, each owner-only.
std::expected<void, std::string> make_folders(const std::filesystem::path& dir) {
  // The recursion ends here for a bare file name, whose parent path is empty, and otherwise at the
  // first ancestor that exists.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(dir.string(), ENOTDIR));
  }
  if (auto r = make_folders(dir.parent_path()); !r) return r;
  // EEXIST counts as success because another process may have made the folder since the `stat`
  // above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error("cannot create " + dir.string(), errno));
  }
  return {};
}

// "20261221T182501.123Z": UTC, sortable, no characters that need quoting.
std::string file_stamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Only the part below a second is kept: 1792607101123 ms since the epoch gives 123, written as
  // ".123" after the seconds.
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult read_file(const std::filesystem::path& path, std::string& out, std::string& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so no vault file can exist there;
    // it reads as a missing file and `make_folders` reports the problem at the first write.
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    err = os_error(path.string(), errno);
    return ReadResult::Failed;
  }
  out.clear();
  char buf[16384];
  // Reads until `read` answers 0, since one call may return less than was asked for. A 20000-byte
  // file takes at least two reads with data, at most 16384 bytes each, and then the empty one.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = os_error(path.string(), errno);
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

// A JSON object whose members are all strings, or why the text is not one.
std::expected<std::map<std::string, std::string>, std::string> parse_vault(
    const std::string& text) {
  // Repeated names are taken, the later one winning, as the file has always been read.
  auto parsed = support::parse_json_strict(text, false);
  if (!parsed) return std::unexpected("not JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("not a JSON object"));
  const support::Json& doc = *parsed;
  std::map<std::string, std::string> out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // One member of another type rejects the whole file: skipping it would lose that member at the
    // next rewrite, whereas a rejected file is set aside complete.
    if (!it.value().is_string()) {
      return std::unexpected("the member `" + it.key() + "` is not a string");
    }
    out[it.key()] = it.value().get<std::string>();  // a later duplicate wins
  }
  return out;
}

// Uses `lstat`, so a symbolic link whose target is gone still counts as a taken name.
bool path_taken(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A name beside the vault file that nothing else uses: set-aside files are never overwritten.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".corrupt-" + file_stamp();
  // The stamp is taken afresh in each round and the counter added to it, so a clash within the
  // same millisecond gives a name ending in "-1", then "-2".
  for (int n = 1; path_taken(aside); ++n) {
    aside = path;
    aside += ".corrupt-" + file_stamp() + "-" + std::to_string(n);
  }
  return aside;
}

}  // namespace

FileSecretVault::FileSecretVault(std::filesystem::path path,
                                 std::shared_ptr<DataProtector> protector)
    : path_(std::move(path)), protector_(std::move(protector)) {
  std::lock_guard lock(mutex_);
  // An exception while loading must not escape, as opening is meant to succeed. It leaves the same
  // state as an unreadable file, so the next operation loads again.
  try {
    load_locked();
  } catch (const std::exception& e) {
    stored_.clear();
    unreadable_ = std::string("vault could not be loaded: ") + e.what();
  }
}

// Members come out in key order because the map is sorted, so equal maps give equal text. One
// entry a = x is written as an opening brace, a line with two spaces and "a": "x", and a closing
// brace on its own line.
std::string FileSecretVault::render(const std::map<std::string, std::string>& stored) {
  if (stored.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : stored) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    support::append_json_string(out, key);
    out += ": ";
    support::append_json_string(out, value);
  }
  out += "\n}";
  return out;
}

void FileSecretVault::load_locked() {
  std::string text, err;
  switch (read_file(path_, text, err)) {
    case ReadResult::Missing:
      stored_.clear();
      unreadable_.reset();
      return;
    case ReadResult::Failed:
      stored_.clear();
      // The empty map must not reach the disk here, since the file may hold good values.
      // `ready_locked` refuses every operation while this reason is set.
      unreadable_ = err;
      VQ_WARN(kTarget, "secret vault file cannot be read", {"error", err});
      return;
    case ReadResult::Ok:
      break;
  }
  unreadable_.reset();
  auto parsed = parse_vault(text);
  if (!parsed) {
    // Kept, with the reason, so that whoever finds the vault empty (the database key went with it)
    // learns why and where its values can still be recovered by hand.
    stored_.clear();
    // Nothing is renamed yet, so merely opening and reading the vault leaves the file where it is.
    set_aside_pending_ = true;
    set_aside_ = SetAside{path_, parsed.error()};
    VQ_WARN(kTarget, "secret vault file does not parse; it is set aside at the next change",
            {"path", path_.string()}, {"reason", parsed.error()});
    return;
  }
  stored_ = std::move(*parsed);

  // Values written in clear by an earlier writer are sealed now and the file rewritten.
  bool converted = false;
  for (auto& [key, text_value] : stored_) {
    auto bytes = support::base64_decode_ignoring_unused_bits(text_value);
    // A text that is not base64 stays as it is, and `get` reports it when it is asked for. Sealed
    // values are skipped because sealing them again would wrap them twice.
    if (!bytes || is_sealed(*bytes)) continue;
    auto sealed = protector_->protect(key, *bytes);
    // Without a working protector the value stays in clear in the map, where `get` can still
    // return it.
    if (!sealed) continue;
    text_value = support::base64_encode(*sealed);
    converted = true;
  }
  if (converted) {
    // A failed rewrite does not fail the load: the map already holds the sealed texts, and the
    // next successful change writes them.
    if (auto r = persist_locked(); !r) {
      VQ_WARN(kTarget, "secret vault could not be rewritten protected",
              {"error", r.error().message});
    }
  }
}

std::expected<void, VaultError> FileSecretVault::ready_locked() {
  // Tested before the reload, because an exception inside an operation may have left the map half
  // changed, and reading the file again does not clear that state.
  if (poisoned_) return std::unexpected(backend("vault lock poisoned"));
  if (unreadable_) {
    load_locked();
    if (unreadable_) return std::unexpected(backend("vault file cannot be read: " + *unreadable_));
  }
  return {};
}

// Runs `body` with the mutex held and the vault ready. `body` must return an `expected` with
// `VaultError`, as the error returns here convert to its type, and must not call another public
// operation, because the mutex is not recursive. An exception becomes a `Backend` error and sets
// `poisoned_`, which nothing clears, so this object refuses all later operations.
template <class F>
auto FileSecretVault::guarded(F&& body) -> decltype(body()) {
  std::lock_guard lock(mutex_);
  if (auto r = ready_locked(); !r) return std::unexpected(r.error());
  try {
    return body();
  } catch (const std::exception& e) {
    poisoned_ = true;
    return std::unexpected(backend(std::string("vault operation failed: ") + e.what()));
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(backend("vault operation failed"));
  }
}

// The order of steps carries the guarantee: the new content is complete and flushed before the old
// file is touched, so a failure up to that point leaves the old file as it was. Called with the
// mutex held.
std::expected<void, VaultError> FileSecretVault::persist_locked() {
  const std::filesystem::path dir = path_.parent_path();
  if (auto r = make_folders(dir); !r) return std::unexpected(backend(r.error()));
  const std::string buffer = render(stored_);

  // A temporary file of this rewrite's own (mkostemp makes it 0600 with O_EXCL): two writers
  // sharing one name would write into each other's file and rename a mix of both.
  std::string tmp_name = path_.string() + ".tmp-XXXXXX";
  // `mkostemp` replaces the six X in place, so `tmp_name` holds the real name only after this
  // call. The file lies beside the vault file because `rename` cannot cross file systems.
  int fd = ::mkostemp(tmp_name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(backend(os_error(tmp_name, errno)));
  const std::filesystem::path tmp = tmp_name;
  // Removes the temporary file on every early return below. It holds a reference to `tmp`, which
  // is declared first and so outlives it.
  struct RemoveUnlessRenamed {
    const std::filesystem::path& file;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(file.c_str());
    }
  } cleanup{tmp};
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(backend(os_error(tmp.string(), e)));
  }
  std::size_t done = 0;
  // A write may take only part of the data: of 5000 bytes, a call that takes 4096 leaves `done` at
  // 4096, and the next one asks for the remaining 904.
  while (done < buffer.size()) {
    ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(backend(os_error(tmp.string(), e)));
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(backend("failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the vault's name on a file whose
  // content never reached the disk.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(backend(os_error(tmp.string(), e)));
  }
  if (::close(fd) != 0) return std::unexpected(backend(os_error(tmp.string(), errno)));

  // Done only now that the replacement is ready. If this rename fails, the function returns before
  // the second one, which would overwrite the file that did not parse. ENOENT is accepted, since
  // then there is nothing left to keep.
  if (set_aside_pending_) {
    const auto aside = aside_name(path_);
    if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(backend(os_error("cannot set aside " + path_.string(), errno)));
    }
    // Cleared before the final rename: should that one fail, the old file has already moved and
    // the next attempt must not look for it again.
    set_aside_pending_ = false;
    if (set_aside_) set_aside_->path = aside;
    VQ_WARN(kTarget, "unreadable secret vault file set aside", {"path", aside.string()});
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    return std::unexpected(backend(os_error(path_.string(), errno)));
  }
  cleanup.renamed = true;
  // Syncing the folder makes the renames themselves durable. The result is ignored, as the new
  // file is already in place. An empty `dir` means the current folder.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, VaultError> FileSecretVault::set(const std::string& key,
                                                     const std::string& value) {
  return guarded([&]() -> std::expected<void, VaultError> {
    // The file holds keys as JSON text: a key that is not UTF-8 would be written as another key
    // (U+FFFD in place of its bad bytes) and be gone, or clash with another, at the next start.
    if (!support::is_valid_utf8(key)) return std::unexpected(backend("key is not UTF-8 text"));
    // The key is sealed in as the value's name, so `get` must pass the same key to open it.
    auto sealed = protector_->protect(key, value);
    if (!sealed) return std::unexpected(backend(sealed.error()));
    stored_[key] = support::base64_encode(*sealed);
    return persist_locked();
  });
}

std::expected<std::string, VaultError> FileSecretVault::get(const std::string& key) {
  return guarded([&]() -> std::expected<std::string, VaultError> {
    auto it = stored_.find(key);
    // `NotFound` is kept for this case alone: `ensure_db_key` answers it by making a new key and
    // moving the database aside, which a mere read or decode failure must not cause.
    if (it == stored_.end()) return std::unexpected(VaultError{VaultError::NotFound, {}});
    auto bytes = support::base64_decode_ignoring_unused_bits(it->second);
    if (!bytes) return std::unexpected(backend("decode error: " + bytes.error()));
    // A value still in clear, because it could not be sealed at load, is returned without the
    // protector.
    if (!is_sealed(*bytes)) return std::move(*bytes);
    auto plain = protector_->unprotect(key, *bytes);
    if (!plain) return std::unexpected(backend(plain.error()));
    return std::move(*plain);
  });
}

std::expected<void, VaultError> FileSecretVault::remove(const std::string& key) {
  return guarded([&]() -> std::expected<void, VaultError> {
    // Removing an absent key is no error; the file is still rewritten.
    stored_.erase(key);
    return persist_locked();
  });
}

std::expected<bool, VaultError> FileSecretVault::contains(const std::string& key) {
  // Tells only whether an entry exists: a value that the protector cannot open still counts.
  return guarded([&]() -> std::expected<bool, VaultError> { return stored_.contains(key); });
}

// Returns a copy taken under the mutex, since `persist_locked` may change the path at the same
// time.
std::optional<FileSecretVault::SetAside> FileSecretVault::set_aside() {
  std::lock_guard lock(mutex_);
  return set_aside_;
}

std::shared_ptr<FileSecretVault> open_vault(const std::filesystem::path& path) {
  return open_vault(path, default_protector());
}

std::shared_ptr<FileSecretVault> open_vault(const std::filesystem::path& path,
                                            std::shared_ptr<DataProtector> protector) {
  return std::make_shared<FileSecretVault>(path, std::move(protector));
}

}  // namespace vq::vault
