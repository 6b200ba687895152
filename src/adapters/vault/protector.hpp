#pragma once
// Per-user protection of the vault's values at rest. A value is sealed with AES-256-GCM under a
// 256-bit wrapping key, with the value's vault key as associated data (a sealed value moved to
// another key does not open). The wrapping key lives in the Secret Service when one answers on the
// session bus, else in an owner-only key file in its own owner-only folder, apart from the vault.
//
// Sealed form: the marker 0xFF 'V' 'Q' 0x01, a 12-byte nonce, the ciphertext, the 16-byte tag.
// UTF-8 text can never begin with 0xFF, so a value stored in clear by an earlier writer is told
// apart from a sealed one by its first bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::vault {

using WrappingKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kSealMarker{
    "\xFF"
    "VQ\x01",
    4};

bool is_sealed(std::string_view bytes);

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Seals `plain` for the value stored under `name`; fails with a reason.
  virtual std::expected<std::string, std::string> protect(std::string_view name,
                                                          std::string_view plain) const = 0;
  // Opens a sealed value of `name`; fails when it was sealed under another key or name, or was
  // altered.
  virtual std::expected<std::string, std::string> unprotect(std::string_view name,
                                                            std::string_view sealed) const = 0;
  // Where the wrapping key is kept, for the log ("secret service", "key file", "unavailable").
  virtual std::string source() const = 0;
};

// Seals under `key`; opens what `key` or any of `also_opens` sealed.
std::shared_ptr<DataProtector> make_aes_gcm_protector(const WrappingKey& key, std::string source,
                                                      std::vector<WrappingKey> also_opens = {});
// A protector that refuses every call with `reason` (no wrapping key could be had).
std::shared_ptr<DataProtector> make_unavailable_protector(std::string reason);

// The key file: loads it, or creates a new random key there when the file does not exist. The
// folder is created owner-only; the file and the folder are refused when another user owns them,
// when the folder is writable by others, or when the file is readable or writable by others.
std::expected<WrappingKey, std::string> load_or_create_key_file(const std::filesystem::path& path);

// "$XDG_CONFIG_HOME/in.velquor.desktop/keys/vault-protection.key" ($HOME/.config when unset).
std::optional<std::filesystem::path> default_key_file_path();

// The Secret Service's copy of the wrapping key.
struct SecretServiceLookup {
  bool answered = false;           // a Secret Service answered on the session bus
  std::optional<WrappingKey> key;  // the stored key, when there is one
  bool locked = false;  // the keyring that holds the key is locked: a key may be stored there
  std::string error;    // why it did not answer, or why the stored item is unusable
};
SecretServiceLookup secret_service_lookup();
// Stores `key` as the Secret Service's wrapping key item.
std::expected<void, std::string> secret_service_store(const WrappingKey& key);
// True when a session bus address is known (nothing would be auto-launched).
bool session_bus_known();

// The protector of the signed-in user: the Secret Service's key when a service answers and holds
// one (opening, beside its own, what a key file made at a start without the service sealed); else
// the key file when it exists; else a new key, kept in the Secret Service when it answers, else in
// the key file. A key item that the service holds locked is never replaced and no
// key file takes its place: the values sealed under it would be lost for good, so until the
// keyring is unlocked the protector refuses. Never fails: without any key, a protector that
// refuses.
std::shared_ptr<DataProtector> default_protector();

}  // namespace vq::vault
