/*
 * Stores secrets in a map so that client code can run against the vault port without a system
 * keychain. Each operation holds the same mutex, so a test may flip the failure switch while
 * another thread uses the vault. The switch affects get alone: set, remove and contains go on
 * working.
 */
#pragma once
// An in-memory secret vault for the client tests, with a switch that makes every read fail.

#include <map>
#include <mutex>
#include <string>

#include "ports/vault.hpp"

namespace vq::integrations::testing {

class MemoryVault final : public ports::SecretVault {
 public:
  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override {
    std::lock_guard lock(mu_);
    values_[key] = value;
    return {};
  }
  std::expected<std::string, ports::VaultError> get(const std::string& key) override {
    std::lock_guard lock(mu_);
    // Checked before the lookup, so a broken vault reports Backend even for a key that is absent,
    // and the two errors stay distinct.
    if (broken_) return std::unexpected(ports::VaultError{ports::VaultError::Backend, "broken"});
    auto it = values_.find(key);
    if (it == values_.end())
      return std::unexpected(ports::VaultError{ports::VaultError::NotFound, ""});
    return it->second;
  }
  std::expected<void, ports::VaultError> remove(const std::string& key) override {
    std::lock_guard lock(mu_);
    // Erasing an absent key does nothing and still counts as success.
    values_.erase(key);
    return {};
  }
  std::expected<bool, ports::VaultError> contains(const std::string& key) override {
    std::lock_guard lock(mu_);
    return values_.count(key) > 0;
  }
  void set_broken(bool broken) {
    std::lock_guard lock(mu_);
    broken_ = broken;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
  bool broken_ = false;
};

}  // namespace vq::integrations::testing
