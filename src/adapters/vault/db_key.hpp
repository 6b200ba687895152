#pragma once
// The database key kept in the vault under "app.db_key".

#include <expected>
#include <filesystem>
#include <string>

#include "ports/store.hpp"
#include "ports/vault.hpp"

namespace vq::vault {

inline constexpr const char* kDbKeyName = "app.db_key";

// The stored key when it is 64 hexadecimal digits. Only when the vault holds no key (NotFound), or
// holds one that can never open a database (not 64 hexadecimal digits), a new one is made from
// two random version 4 UUIDs: an existing database file at `db_path` (with its -wal and -shm
// files) is first moved aside as "<name>.orphan-<time>", since no key would open it any more, and
// the new key is used only once the vault has stored it. Every other vault failure keeps the
// stored key untouched and fails, so that the caller runs without a database and says why.
std::expected<std::string, ports::StoreError> ensure_db_key(ports::SecretVault& vault,
                                                            const std::filesystem::path& db_path);

}  // namespace vq::vault
