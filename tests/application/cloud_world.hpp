#pragma once
// Commands as the page reaches them: the command table over an application state built from the
// real cloud clients (sign-in, dashboards, documents and the object store, against the fake cloud
// on loopback) and the real file vault in a temporary folder. Every test's log is scanned for the
// password, the one-time code and the token it used, and for the secrets a test adds.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/cloud/cloud.hpp"
#include "adapters/vault/file_vault.hpp"
#include "adapters/vault/protector.hpp"
#include "application/commands/table.hpp"
#include "application/state/app_state.hpp"
#include "application/state/stubs.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"
#include "support/fake_cloud/fake_cloud.hpp"
#include "support/runtime.hpp"

namespace vq::app::testing {

using fake_cloud::FakeCloud;
using fake_cloud::Reply;
using support::Json;

inline constexpr const char* kEmail = "owner@acme.in";
inline constexpr const char* kPassword = "Pa55-hunter2-q7";
inline constexpr const char* kOtp = "493817";
inline constexpr const char* kToken = "tok-7Qx-SECRET-9f2";

// The real vault, except that writing one of `failing` fails.
class FailingSetVault final : public ports::SecretVault {
 public:
  FailingSetVault(std::shared_ptr<ports::SecretVault> inner, std::set<std::string> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override {
    if (failing_.contains(key)) {
      return std::unexpected(ports::VaultError{ports::VaultError::Backend, "disk full"});
    }
    return inner_->set(key, value);
  }
  std::expected<std::string, ports::VaultError> get(const std::string& key) override {
    return inner_->get(key);
  }
  std::expected<void, ports::VaultError> remove(const std::string& key) override {
    return inner_->remove(key);
  }
  std::expected<bool, ports::VaultError> contains(const std::string& key) override {
    return inner_->contains(key);
  }

 private:
  std::shared_ptr<ports::SecretVault> inner_;
  std::set<std::string> failing_;
};

// Keeps every message sent on it.
class CapturingChannel final : public support::Channel {
 public:
  bool send(const Json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    return true;
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
};

struct Answer {
  bool resolved = false;
  Json value;
};

// Equal as JSON values, whatever the order of their members (the cloud clients sort them).
inline bool same_json(const Json& a, const Json& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// A sign-in answer of the cloud.
inline Json session_answer(Json data, std::optional<std::string> message = std::nullopt) {
  Json out = {{"data", std::move(data)}};
  if (message) out["message"] = *message;
  return out;
}

inline Json company(std::int64_t id, Json name, bool is_default = false) {
  return Json{{"id", id}, {"name", std::move(name)}, {"is_default", is_default}};
}

// The three settings the company in scope is read from ("app.active_company_id", then
// "tally.vq_company_id", then "auth.company_id"; absent: not stored) and the company a command
// must send for them (absent: none of them holds an integer). The dashboard and the document
// commands find their company by the same rule, so both walk this one table.
struct CompanyCase {
  std::optional<std::string> active, bound, session;
  std::optional<std::string> sent;
};

inline const std::vector<CompanyCase>& company_cases() {
  static const std::vector<CompanyCase> cases = {
      {" 42 ", "17", "3", "42"},
      {" 42 ", "7", "3", "42"},
      {"+42", std::nullopt, std::nullopt, "42"},
      {"+5", std::nullopt, "3", "5"},
      {"42a", "17", "3", "17"},
      {"abc", "7", "3", "7"},
      {"4 2", "17", "3", "17"},
      {std::nullopt, "17", "3", "17"},
      {std::nullopt, "\t17\n", "3", "17"},
      {std::nullopt, "x", " 3", "3"},
      {"+", "1e3", "3", "3"},
      {"", std::nullopt, "8", "8"},
      {"0", "17", "3", "0"},
      {"-5", "17", "3", "-5"},
      {"-3", "7", "3", "-3"},
      {"9223372036854775808", std::nullopt, "3", "3"},
      {"9223372036854775808", "9", "3", "9"},
      {"9223372036854775807", std::nullopt, "3", "9223372036854775807"},
      {"-", "+", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  return cases;
}

class CloudWorld : public ::testing::Test {
 protected:
  CloudWorld() { restart(); }

  void TearDown() override { vq::test::expect_no_secret(logs_.lines(), {kPassword, kOtp, kToken}); }

  // A new application state over a new handle on the same vault file, as after a restart.
  // `wrap` may put a decorator around the vault.
  void restart(
      std::function<std::shared_ptr<ports::SecretVault>(std::shared_ptr<ports::SecretVault>)> wrap =
          nullptr) {
    std::shared_ptr<ports::SecretVault> vault =
        vault::open_vault(dir_.file("vault.json"), vault::make_aes_gcm_protector(key_, "test"));
    if (wrap) vault = wrap(vault);
    vault_ = vault;
    const cloud::CloudConfig config{.base_url = cloud_.api_base(),
                                    .timeout = std::chrono::seconds(10)};
    auto auth = cloud::new_cloud_client(config);
    auto dashboard = cloud::new_cloud_client(config);
    auto uploads = cloud::new_uploads_client(config);
    EXPECT_TRUE(auth && dashboard && uploads);
    table_.reset();
    state_ = std::make_shared<const AppState>(AppState::create(
        std::make_shared<stubs::TallyStub>(), std::make_shared<stubs::IntegrationsStub>(),
        std::make_shared<cloud::CloudAuthClient>(std::move(*auth)),
        std::make_shared<cloud::CloudDashboardClient>(std::move(*dashboard)),
        std::make_shared<cloud::CloudUploadsClient>(std::move(*uploads)), vault,
        std::make_shared<stubs::PushStoreStub>()));
    table_ = std::make_unique<CommandTable>(state_, pool_);
  }

  // One call through the command table, as the page makes it.
  // `channel` stands behind every channel the call opens.
  Answer run(const std::string& command, Json args = Json::object(),
             std::shared_ptr<support::Channel> channel = nullptr) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    support::Invocation call;
    call.command = command;
    call.payload = std::move(args);
    call.open_channel = [channel](std::int64_t) { return channel; };
    call.resolve = [promise](Json v) { promise->set_value({true, std::move(v)}); };
    call.reject = [promise](Json v) { promise->set_value({false, std::move(v)}); };
    table_->dispatch(std::move(call));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return future.get();
  }

  std::optional<std::string> stored(const std::string& key) const {
    auto value = vault_->get(key);
    if (!value) return std::nullopt;
    return *value;
  }
  void store(const std::string& key, const std::string& value) const {
    ASSERT_TRUE(vault_->set(key, value)) << key;
  }

  // Leaves the three company settings as `k` has them.
  void place_company_settings(const CompanyCase& k) {
    for (const char* key : {"app.active_company_id", "tally.vq_company_id", "auth.company_id"}) {
      (void)vault_->remove(key);
    }
    if (k.active) store("app.active_company_id", *k.active);
    if (k.bound) store("tally.vq_company_id", *k.bound);
    if (k.session) store("auth.company_id", *k.session);
  }

  // Signs in with the password against `answer` and expects success.
  Json sign_in(const Json& answer) {
    cloud_.route("POST", "/api/v1/sign_in_with_password", Reply::json(200, answer));
    auto out = run("auth_sign_in_password", {{"email", kEmail}, {"password", kPassword}});
    EXPECT_TRUE(out.resolved) << out.value.dump();
    return out.value;
  }

  std::vector<std::string> secrets_;  // further texts no log line may hold
  vq::test::LogCapture logs_;
  vq::test::TempDir dir_;
  FakeCloud cloud_;
  vault::WrappingKey key_{7, 1, 2, 3};
  std::shared_ptr<ports::SecretVault> vault_;
  support::TaskPool pool_{{.min_threads = 1, .max_threads = 16}};
  SharedState state_;
  std::unique_ptr<CommandTable> table_;
};

using AuthWorld = CloudWorld;

// The six keys a sign-out or a refused token clears.
inline const char* const kSessionKeys[] = {"auth.access_token", "auth.user_email",
                                           "auth.company_id",   "auth.user_id",
                                           "auth.companies",    "app.active_company_id"};

}  // namespace vq::app::testing
