#pragma once
// The encrypted database: one SQLCipher connection for the whole process, behind one mutex.
//
//   auto conn = vq::sqlite::db::open(dir / "velquor.db", key);   // key: 64 hexadecimal digits
//   auto store = std::make_shared<vq::sqlite::TallyPushRepository>(*conn);

#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "ports/store.hpp"

struct sqlite3;

namespace vq::sqlite {

// The one open connection. Every use goes through `run`, which holds the mutex for the whole unit
// of work. A unit of work that throws poisons the connection for the rest of the process: the
// database may be left mid-change, so nothing runs on it again.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // `work(sqlite3*)` returns std::expected<T, StoreError>.
  template <class F>
  auto run(F&& work) -> std::invoke_result_t<F, sqlite3*> {
    using R = std::invoke_result_t<F, sqlite3*>;
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      return R(std::unexpect,
               ports::StoreError{ports::StoreError::Database, "connection mutex poisoned"});
    }
    try {
      return std::forward<F>(work)(db_);
    } catch (const std::exception& e) {
      poisoned_ = true;
      return R(std::unexpect, ports::StoreError{ports::StoreError::Database,
                                                std::string("database task failed: ") + e.what()});
    } catch (...) {
      poisoned_ = true;
      return R(std::unexpect,
               ports::StoreError{ports::StoreError::Database, "database task failed"});
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  sqlite3* db_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
};

using SharedConnection = std::shared_ptr<Connection>;

namespace db {

// True for exactly 64 hexadecimal digits (either case): the only key text ever put into the key
// statement.
bool is_valid_key(std::string_view key);

// Opens (creating when missing, mode 0600) the database at `path` with the raw 256-bit `key`
// under SQLCipher 4's default settings, checks the key, turns on write-ahead logging and foreign
// keys, applies the embedded migrations and creates the read indexes (`migrations.hpp`). A
// statement that meets another connection's lock waits up to five seconds for it. Every failure is
// `StoreError::Database`; a failed open leaves nothing open. A file in SQLCipher 3's format fails
// as a wrong key does.
std::expected<SharedConnection, ports::StoreError> open(const std::filesystem::path& path,
                                                        std::string_view key);

}  // namespace db
}  // namespace vq::sqlite
