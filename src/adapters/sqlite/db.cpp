#include "adapters/sqlite/db.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "adapters/sqlite/migrations/migrations.hpp"
#include "adapters/sqlite/statement.hpp"
#include "support/text.hpp"

namespace vq::sqlite {

Connection::~Connection() { sqlite3_close_v2(db_); }

namespace db {
namespace {

struct HandleGuard {
  sqlite3* db = nullptr;
  ~HandleGuard() {
    if (db) sqlite3_close_v2(db);
  }
  sqlite3* release() {
    sqlite3* d = db;
    db = nullptr;
    return d;
  }
};

// The file is created owner-only before SQLite sees it (SQLite would create it with the umask's
// mode), and an existing one is narrowed to owner-only; the -wal and -shm files take the database
// file's mode.
std::expected<void, ports::StoreError> prepare_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(
        db_error(std::string("unable to open database file: ") + std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  ::close(fd);
  return {};
}

// How long a statement waits for a lock that another connection to the same file holds (another
// process of the program, or a tool) before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::expected<SharedConnection, ports::StoreError> open(const std::filesystem::path& path,
                                                        std::string_view key) {
  const std::string text = path.string();
  if (text.find('\0') != std::string::npos || !support::is_valid_utf8(text)) {
    return std::unexpected(db_error("database path is not valid UTF-8 text without NUL"));
  }
  if (!is_valid_key(key)) {
    return std::unexpected(db_error("database key must be 64 hexadecimal digits"));
  }
  if (auto r = prepare_file(text); !r) return std::unexpected(r.error());

  HandleGuard handle;
  int rc = sqlite3_open_v2(
      text.c_str(), &handle.db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(handle.db));
  sqlite3_busy_timeout(handle.db, kBusyTimeoutMs);

  // SQLCipher's raw-key form; the digits were checked above, so nothing else can reach the
  // statement. The statement text is wiped once used.
  std::string pragma = "PRAGMA key = \"x'";
  pragma.append(key);
  pragma += "'\";";
  auto keyed = exec(handle.db, pragma.c_str());
  OPENSSL_cleanse(pragma.data(), pragma.size());
  if (!keyed) return std::unexpected(keyed.error());

  {
    auto check = Statement::prepare(handle.db, "SELECT count(*) FROM sqlite_master");
    bool ok = check.has_value();
    if (ok) {
      auto row = check->step();
      ok = row.has_value() && *row;
    }
    if (!ok) return std::unexpected(db_error("could not open encrypted database (bad key?)"));
  }

  if (auto r = exec(handle.db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !r) {
    return std::unexpected(r.error());
  }

  if (auto r = migrations::run(handle.db); !r) {
    return std::unexpected(db_error("migration failed: " + r.error()));
  }
  if (auto r = migrations::create_read_indexes(handle.db); !r) {
    return std::unexpected(db_error("could not create the read indexes: " + r.error().message));
  }

  return std::make_shared<Connection>(handle.release());
}

}  // namespace db
}  // namespace vq::sqlite
