#pragma once
// The secret vault port in memory: what the test stores (`put`, or the code's own `set`) is the
// script, a key nobody stored reads as NotFound, as in the real vault. Failures are injected per
// operation, for one key or for every key; every write is recorded.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/vault.hpp"

namespace vq::test {

class FakeVault final : public ports::SecretVault {
 public:
  enum class Op { Set, Get, Remove, Contains };

  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override {
    std::lock_guard lock(mu_);
    if (auto e = failure(Op::Set, key)) return std::unexpected(*e);
    writes_.push_back("set " + key);
    values_[key] = value;
    return {};
  }
  std::expected<std::string, ports::VaultError> get(const std::string& key) override {
    std::lock_guard lock(mu_);
    if (auto e = failure(Op::Get, key)) return std::unexpected(*e);
    auto it = values_.find(key);
    if (it == values_.end()) {
      return std::unexpected(ports::VaultError{ports::VaultError::NotFound, ""});
    }
    return it->second;
  }
  std::expected<void, ports::VaultError> remove(const std::string& key) override {
    std::lock_guard lock(mu_);
    if (auto e = failure(Op::Remove, key)) return std::unexpected(*e);
    writes_.push_back("remove " + key);
    values_.erase(key);
    return {};
  }
  std::expected<bool, ports::VaultError> contains(const std::string& key) override {
    std::lock_guard lock(mu_);
    if (auto e = failure(Op::Contains, key)) return std::unexpected(*e);
    return values_.count(key) > 0;
  }

  // Stores a value without recording a write (the state a test starts from).
  void put(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    values_[key] = value;
  }
  // What the vault holds now.
  std::optional<std::string> value(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : std::optional(it->second);
  }
  // Makes `op` fail with `error`, for `key` or (empty key) for every key.
  void fail(Op op, ports::VaultError error, const std::string& key = {}) {
    std::lock_guard lock(mu_);
    failures_[{op, key}] = std::move(error);
  }
  void heal() {
    std::lock_guard lock(mu_);
    failures_.clear();
  }
  // Every read fails with Backend "broken" while set.
  void set_broken(bool broken) {
    if (broken) {
      fail(Op::Get, ports::VaultError{ports::VaultError::Backend, "broken"});
    } else {
      heal();
    }
  }
  // "set <key>" / "remove <key>" for every write that succeeded, in order.
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::optional<ports::VaultError> failure(Op op, const std::string& key) const {
    for (const auto& k : {key, std::string()}) {
      auto it = failures_.find({op, k});
      if (it != failures_.end()) return it->second;
    }
    return std::nullopt;
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::map<std::pair<Op, std::string>, ports::VaultError> failures_;
  std::vector<std::string> writes_;
};

}  // namespace vq::test
