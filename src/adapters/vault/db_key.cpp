#include "adapters/vault/db_key.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "adapters/vault/file_vault.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace vq::vault {
namespace {

constexpr const char* kTarget = "vq_adapter_vault::db_key";

bool is_key_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

ports::StoreError key_error(std::string message) {
  return ports::StoreError{ports::StoreError::Database, std::move(message)};
}

std::string stamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Moves the database and its journal files aside under one new name, the journal files keeping
// their suffixes so that the set-aside copy still opens with its old key.
std::expected<std::optional<std::filesystem::path>, ports::StoreError> set_aside_database(
    const std::filesystem::path& db) {
  if (!path_exists(db)) return std::nullopt;
  std::filesystem::path base = db;
  base += ".orphan-" + stamp();
  for (int n = 1; path_exists(base); ++n) {
    base = db;
    base += ".orphan-" + stamp() + "-" + std::to_string(n);
  }
  for (const char* suffix : {"-wal", "-shm", ""}) {
    std::filesystem::path from = db, to = base;
    from += suffix;
    to += suffix;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(key_error("cannot move the database without a key aside: " +
                                       from.string() + ": " + std::strerror(errno)));
    }
  }
  VQ_WARN(kTarget, "database without a stored key moved aside", {"path", base.string()});
  return base;
}

}  // namespace

std::expected<std::string, ports::StoreError> ensure_db_key(ports::SecretVault& vault,
                                                            const std::filesystem::path& db_path) {
  auto stored = vault.get(kDbKeyName);
  if (stored) {
    if (is_key_text(*stored)) return std::move(*stored);
    VQ_WARN(kTarget, "stored database key is malformed; making a new one");
  } else if (stored.error().kind != ports::VaultError::NotFound) {
    return std::unexpected(
        key_error("the database key cannot be read from the vault: " + stored.error().debug()));
  }

  std::string key = support::uuid_v4().to_simple() + support::uuid_v4().to_simple();
  auto moved = set_aside_database(db_path);
  if (!moved) return std::unexpected(moved.error());
  auto stored_new = vault.set(kDbKeyName, key);
  // A vault file that did not parse took the key with it: the user now meets a signed-out program
  // without its data, and this line says why and where both files went (the new key's write has
  // set the vault file aside).
  if (auto* file_vault = dynamic_cast<FileSecretVault*>(&vault)) {
    if (auto aside = file_vault->set_aside()) {
      VQ_ERROR(kTarget,
               "the secret vault file did not parse and was set aside with the database key in it",
               {"vault_file", aside->path.string()},
               {"database_file", *moved ? (*moved)->string() : std::string("-")},
               {"reason", aside->reason});
    }
  }
  if (!stored_new) {
    return std::unexpected(key_error("a new database key could not be stored in the vault: " +
                                     stored_new.error().debug()));
  }
  return key;
}

}  // namespace vq::vault
