#pragma once
// The secret vault port: one key space of named values for secrets and settings alike
// ("auth.access_token", "app.db_key", "tally.company_guid", ...). Values are byte strings (held in
// std::string; UTF-8 text in practice).

#include <expected>
#include <string>

#include "ports/error_text.hpp"

namespace vq::ports {

struct VaultError {
  enum Kind {
    NotFound,  // no value under the key (only `get` reports it)
    Denied,    // access refused (the file vault never reports it)
    Backend,   // the lock, the file or the stored text failed; `message` says how
  };
  Kind kind;
  std::string message;  // empty except for Backend

  static constexpr const char* kind_name(Kind k) {
    switch (k) {
      case NotFound:
        return "NotFound";
      case Denied:
        return "Denied";
      case Backend:
        return "Backend";
    }
    return "Unknown";
  }

  // The only text form: `NotFound`, `Denied`, `Backend("vault lock poisoned")`.
  std::string debug() const {
    if (kind != Backend) return kind_name(kind);
    return detail::debug_with_message(kind_name(kind), message);
  }

  friend bool operator==(const VaultError&, const VaultError&) = default;
};

// Blocking calls, safe from several threads; every change is on disk when it returns success.
class SecretVault {
 public:
  virtual ~SecretVault() = default;

  // Stores `value` under `key`, replacing any earlier value.
  virtual std::expected<void, VaultError> set(const std::string& key, const std::string& value) = 0;
  // The bytes of the latest `set`; NotFound when the key is absent.
  virtual std::expected<std::string, VaultError> get(const std::string& key) = 0;
  // Removes the key when present; succeeds when it is absent.
  virtual std::expected<void, VaultError> remove(const std::string& key) = 0;
  // Whether a value is stored under the key.
  virtual std::expected<bool, VaultError> contains(const std::string& key) = 0;
};

}  // namespace vq::ports
