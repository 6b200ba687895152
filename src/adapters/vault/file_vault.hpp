#pragma once
// `FileSecretVault`: the secret vault over one JSON file ("vault.json"), every value sealed by a
// `DataProtector` and stored as base64 text.
//
//   auto vault = vq::vault::open_vault(dir / "vault.json");   // never fails
//
// Every change rewrites the whole file through a temporary file of its own beside it
// ("vault.json.tmp-XXXXXX": flushed, renamed over, folder synced), owner-only, so the file always
// holds one complete map. A file that does not parse is set aside as "vault.json.corrupt-<time>"
// (a name no other file has; never overwritten, never deleted) before the next change writes a new
// one; a file that cannot be read is never overwritten: until it can be read, every operation
// answers `Backend`.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/vault/protector.hpp"
#include "ports/vault.hpp"

namespace vq::vault {

class FileSecretVault final : public ports::SecretVault {
 public:
  // Reads the file (see `open_vault`).
  FileSecretVault(std::filesystem::path path, std::shared_ptr<DataProtector> protector);

  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override;
  std::expected<std::string, ports::VaultError> get(const std::string& key) override;
  std::expected<void, ports::VaultError> remove(const std::string& key) override;
  std::expected<bool, ports::VaultError> contains(const std::string& key) override;

  const std::filesystem::path& path() const { return path_; }

  // The file found at open that did not parse: where it is (its own path until the first change
  // sets it aside) and why it did not parse.
  struct SetAside {
    std::filesystem::path path;
    std::string reason;
  };
  std::optional<SetAside> set_aside();

  // The written form of a map of stored texts: "{}" when empty, else one member per line.
  static std::string render(const std::map<std::string, std::string>& stored);

 private:
  // Reads the file into the map; converts values stored in clear. Called with the mutex held.
  void load_locked();
  std::expected<void, ports::VaultError> ready_locked();
  std::expected<void, ports::VaultError> persist_locked();
  template <class F>
  auto guarded(F&& body) -> decltype(body());

  const std::filesystem::path path_;
  const std::shared_ptr<DataProtector> protector_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::string> stored_;  // key -> base64 text as in the file
  std::optional<std::string> unreadable_;      // why the file could not be read
  bool set_aside_pending_ = false;             // the file did not parse: move it before writing
  std::optional<SetAside> set_aside_;
};

// Opens the vault at `path` with the signed-in user's protector (`default_protector`).
std::shared_ptr<FileSecretVault> open_vault(const std::filesystem::path& path);
std::shared_ptr<FileSecretVault> open_vault(const std::filesystem::path& path,
                                            std::shared_ptr<DataProtector> protector);

}  // namespace vq::vault
