/*
 * Builds a signed-in test environment from real adapters that talk to fakes, with thin wrappers
 * between them that inject errors or hold back an answer. World wires the parts in its
 * constructor, state() turns them into a fresh application state, and call_command() runs one
 * command over such a state on a task pool and blocks until it is answered. Tests may change the
 * wrappers' switches while a command runs on another thread, so each wrapper guards them with its
 * own mutex and calls the wrapped object with that mutex released.
 */
#pragma once
// The parts a user has, for tests of the Tally binding and the Tally commands: the real vault in a
// temporary folder (behind a switch board of injected read and write failures), the real Tally
// client against the fake Tally gateway and the real integrations client against the fake
// integrations service, both over loopback, and the virtual clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/integrations/client.hpp"
#include "adapters/tally/client.hpp"
#include "adapters/vault/file_vault.hpp"
#include "adapters/vault/protector.hpp"
#include "application/commands/table.hpp"
#include "application/state/app_state.hpp"
#include "application/state/stubs.hpp"
#include "common/temp_dir.hpp"
#include "common/virtual_clock.hpp"
#include "fake_integrations/fake_integrations.hpp"
#include "fake_tally/fake_tally.hpp"
#include "support/fakes/forwarding_tally.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace vq::test {

// World gives this text to the fake service and also stores it in the vault under
// auth.access_token, so the two sides agree on one token.
inline constexpr const char* kToken = "tok-link-5ecret-91f0";
// Used both by the default Tally scenario and as the default of World::bind(), so a binding
// written with defaults names a company that is loaded.
inline constexpr const char* kAcmeGuid = "0b6c8d9e-1111-4222-8333-944455556666";
inline constexpr const char* kBetaGuid = "beta-guid-7777";

// A vault in front of the real one whose operations can be made to fail per key.
class FaultyVault final : public ports::SecretVault {
 public:
  explicit FaultyVault(std::shared_ptr<ports::SecretVault> inner) : inner_(std::move(inner)) {}

  // The order is hook, failure check, record, real write. An entry in writes() therefore shows
  // that the write was passed on, not that the real vault accepted it.
  std::expected<void, ports::VaultError> set(const std::string& key,
                                             const std::string& value) override {
    // The hook is a copy called without mu_ held, so it may use this vault's own switches. A hook
    // that calls fail_set(key) makes this very write fail.
    if (auto hook = before_write_hook()) hook(key);
    if (fails(set_fail_, key)) return backend("write refused");
    record("set " + key);
    return inner_->set(key, value);
  }
  // The scripted error is copied out and returned on each read until heal(). The "*" wildcard has
  // no meaning here: reads fail by exact key only.
  std::expected<std::string, ports::VaultError> get(const std::string& key) override {
    {
      std::lock_guard lock(mu_);
      auto it = get_fail_.find(key);
      if (it != get_fail_.end()) return std::unexpected(it->second);
    }
    return inner_->get(key);
  }
  // Follows the same order as set() but has its own list of failing keys, so fail_set("*") leaves
  // removals working.
  std::expected<void, ports::VaultError> remove(const std::string& key) override {
    if (auto hook = before_write_hook()) hook(key);
    if (fails(remove_fail_, key)) return backend("delete refused");
    record("remove " + key);
    return inner_->remove(key);
  }
  // Not affected by the switches: a key whose get() is made to fail is still reported as the real
  // vault sees it.
  std::expected<bool, ports::VaultError> contains(const std::string& key) override {
    return inner_->contains(key);
  }

  void fail_get(const std::string& key, ports::VaultError error) {
    std::lock_guard lock(mu_);
    get_fail_[key] = std::move(error);
  }
  // "*" fails every key.
  void fail_set(const std::string& key) {
    std::lock_guard lock(mu_);
    set_fail_.insert(key);
  }
  void fail_remove(const std::string& key) {
    std::lock_guard lock(mu_);
    remove_fail_.insert(key);
  }
  // Clears the injected failures only. The write hook and the recorded writes stay, so a hook that
  // sets failures will set them again on the next write.
  void heal() {
    std::lock_guard lock(mu_);
    get_fail_.clear();
    set_fail_.clear();
    remove_fail_.clear();
  }
  // Runs before every set or remove (outside the vault's lock), with the key.
  void on_write(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  // "set <key>" / "remove <key>" for every write that reached the real vault, in order.
  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  void clear_writes() {
    std::lock_guard lock(mu_);
    writes_.clear();
  }

  // Direct access to the real vault, around the switch board.
  ports::SecretVault& real() { return *inner_; }

 private:
  static std::unexpected<ports::VaultError> backend(const char* why) {
    return std::unexpected(ports::VaultError{ports::VaultError::Backend, why});
  }
  // Takes mu_ itself, and std::mutex is not recursive, so a caller must not hold it. The set
  // passed in is one of the members that mu_ guards.
  bool fails(const std::set<std::string>& keys, const std::string& key) const {
    std::lock_guard lock(mu_);
    return keys.count(key) > 0 || keys.count("*") > 0;
  }
  // Returns a copy so that the caller can run it after the lock is gone; an empty function means
  // there is no hook.
  std::function<void(const std::string&)> before_write_hook() const {
    std::lock_guard lock(mu_);
    return hook_;
  }
  void record(std::string what) {
    std::lock_guard lock(mu_);
    writes_.push_back(std::move(what));
  }

  std::shared_ptr<ports::SecretVault> inner_;
  mutable std::mutex mu_;
  std::map<std::string, ports::VaultError> get_fail_;
  std::set<std::string> set_fail_;
  std::set<std::string> remove_fail_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> writes_;
};

// A Tally gateway in front of the real client that can answer the current-company query with a
// scripted error (the client itself never reports Busy).
class ScriptedTally final : public ForwardingTally {
 public:
  using ForwardingTally::ForwardingTally;

  // The error is repeated for each query until it is replaced; std::nullopt lets the queries
  // through to the real client again.
  void fail_current_company(std::optional<ports::TallyError> error) {
    std::lock_guard lock(mu_);
    current_error_ = std::move(error);
  }

  std::expected<std::optional<ports::TallyCompany>, ports::TallyError> current_company() override {
    {
      std::lock_guard lock(mu_);
      if (current_error_) return std::unexpected(*current_error_);
    }
    return inner().current_company();
  }

 private:
  std::mutex mu_;
  std::optional<ports::TallyError> current_error_;
};

// An integrations gateway in front of the real client that can hold `tally_config` answers until
// released (so that a test can act while the request is out) and script failures of
// `delete_integration`.
class ScriptedIntegrations final : public ports::IntegrationsGateway {
 public:
  explicit ScriptedIntegrations(std::shared_ptr<ports::IntegrationsGateway> inner)
      : inner_(std::move(inner)) {}

  // Call this before the request starts. The sequence is hold_config(), the request on another
  // thread, wait_config_held(), the test's own action, then release_config(). It works once per
  // object, because the flags are not reset: after a release, later answers pass straight through.
  void hold_config() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Waits (real time) until a `tally_config` answer is held.
  bool wait_config_held() {
    std::unique_lock lock(mu_);
    // The predicate also covers an answer that was held before this wait began. False means that
    // none was held within ten seconds.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void release_config() {
    std::lock_guard lock(mu_);
    // The flag is remembered, so a release that comes before the answer is not lost: the answer
    // then passes without waiting.
    released_ = true;
    cv_.notify_all();
  }
  void fail_delete(std::optional<ports::IntegrationsError> error) {
    std::lock_guard lock(mu_);
    delete_error_ = std::move(error);
  }

  std::expected<ports::TallyConfig, ports::IntegrationsError> tally_config(
      std::int64_t integration) override {
    // The real request finishes before the hold, so the answer is already fixed. What a test
    // changes while it is held cannot alter it, which is how a stale answer is produced.
    auto answer = inner_->tally_config(integration);
    std::unique_lock lock(mu_);
    if (hold_) {
      held_ = true;
      cv_.notify_all();
      // This wait has no time limit, so a test that holds must also release, or the calling thread
      // stays blocked. Waiting gives up mu_, which keeps the other methods usable meanwhile.
      cv_.wait(lock, [&] { return released_; });
    }
    return answer;
  }

  std::expected<ports::IntegrationRef, ports::IntegrationsError> create_integration(
      const std::string& name, std::int64_t company_id) override {
    return inner_->create_integration(name, company_id);
  }
  std::expected<std::vector<std::int64_t>, ports::IntegrationsError> list_integrations(
      std::int64_t company_id) override {
    return inner_->list_integrations(company_id);
  }
  std::expected<void, ports::IntegrationsError> delete_integration(
      std::int64_t integration) override {
    {
      std::lock_guard lock(mu_);
      // The scripted error is returned without contacting the service, so the integration still
      // exists there afterwards.
      if (delete_error_) return std::unexpected(*delete_error_);
    }
    return inner_->delete_integration(integration);
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> bind_tally(
      std::int64_t integration, std::int64_t company_id,
      const ports::BindTallyRequest& request) override {
    return inner_->bind_tally(integration, company_id, request);
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> heartbeat(
      std::int64_t integration, const std::string& agent_version,
      const std::string& machine_id) override {
    return inner_->heartbeat(integration, agent_version, machine_id);
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> push_records(
      std::int64_t integration, const ports::RecordsBatch& batch) override {
    return inner_->push_records(integration, batch);
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> dispatch_status(
      std::int64_t integration, const std::string& dispatch_id) override {
    return inner_->dispatch_status(integration, dispatch_id);
  }
  std::expected<void, ports::IntegrationsError> delete_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override {
    return inner_->delete_dispatch(integration, dispatch_id);
  }
  std::expected<ports::Dispatch, ports::IntegrationsError> cancel_dispatch(
      std::int64_t integration, const std::string& dispatch_id) override {
    return inner_->cancel_dispatch(integration, dispatch_id);
  }
  std::expected<ports::TallyConfig, ports::IntegrationsError> update_watermark(
      std::int64_t integration, const std::string& tally_company_guid,
      std::optional<std::int64_t> master_alter_id,
      std::optional<std::int64_t> voucher_alter_id) override {
    return inner_->update_watermark(integration, tally_company_guid, master_alter_id,
                                    voucher_alter_id);
  }

 private:
  std::shared_ptr<ports::IntegrationsGateway> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool held_ = false;
  bool released_ = false;
  std::optional<ports::IntegrationsError> delete_error_;
};

// Two companies loaded in Tally, Acme open.
inline support::Json two_company_scenario() {
  // Beta's name holds an ampersand, a character that XML text has to escape.
  return support::Json{
      {"product", "prime"},
      {"companies",
       support::Json::array({support::Json{{"name", "Acme Traders"}, {"guid", kAcmeGuid}},
                             support::Json{{"name", "Beta & Sons"}, {"guid", kBetaGuid}}})}};
}

// The argument changes the Tally side only. Whatever it is, the vault starts with just the access
// token, so nothing is bound until a test calls bind() or put().
struct World {
  explicit World(const support::Json& tally_scenario = two_company_scenario()) {
    vault::WrappingKey key{};
    // A fixed pattern of distinct bytes (1, 8, 15 and so on), the same in every run.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    real_vault =
        vault::open_vault(dir.file("vault.json"), vault::make_aes_gcm_protector(key, "test key"));
    // Commands and the integrations client see this wrapper, while put() and stored() use
    // real_vault. Test setup is therefore neither refused nor listed in writes().
    vault = std::make_shared<FaultyVault>(real_vault);

    tally_fake = std::make_unique<FakeTally>(tally_scenario);
    tally::TallyClientConfig config;
    config.address.host = "127.0.0.1";
    // Port 0 asks the system for a free port, and start() returns the one to use, so the fake has
    // to run before the client is configured.
    config.address.port = tally_fake->start(0);
    auto client = tally::new_tally_client(config);
    EXPECT_TRUE(client);
    tally = std::make_shared<ScriptedTally>(*client);

    fake::Scenario scenario;
    scenario.token = kToken;
    cloud = std::make_unique<fake::FakeIntegrations>(std::move(scenario));
    auto port = cloud->start();
    EXPECT_TRUE(port) << port.error();
    // The client is built after the fake has started, because it needs the base URL. It gets the
    // switchable vault, so a failure injected for a key it reads reaches it too.
    auto made = integrations::new_integrations_client(
        {.base_url = cloud->base_url(), .timeout = std::chrono::seconds(10)}, vault);
    EXPECT_TRUE(made) << made.error().debug();
    integrations_client = *made;
    // The same object under its interface type. state() reads this pointer, so a test can put a
    // ScriptedIntegrations around it first.
    integrations = integrations_client;
    (void)real_vault->set("auth.access_token", kToken);
  }

  ~World() {
    if (tally_fake) {
      // Makes a test fail if the fake recorded a violation, even when the test's own checks
      // passed. It is read before the fake is stopped.
      EXPECT_TRUE(tally_fake->violations().empty())
          << ::testing::PrintToString(tally_fake->violations());
      tally_fake->stop();
    }
    if (cloud) cloud->stop();
  }

  // The state over these parts; the push store is the stub unless given.
  app::SharedState state(std::shared_ptr<ports::PushStore> store = nullptr) {
    // Each call builds a new state from the members as they are now. States share the same vault,
    // gateways and clock, but replacing a member later does not reach a state already made.
    auto s = app::AppState::create(tally, integrations, std::make_shared<app::stubs::AuthStub>(),
                                   std::make_shared<app::stubs::DashboardStub>(),
                                   std::make_shared<app::stubs::UploadsStub>(), vault,
                                   store ? store : std::make_shared<app::stubs::PushStoreStub>());
    // The clock has to be set here, because the state is const once it is shared.
    s.clock = clock;
    return std::make_shared<const app::AppState>(std::move(s));
  }

  // Writes a setting straight into the real vault.
  void put(const std::string& key, const std::string& value) {
    // ASSERT_TRUE leaves only this function: a failed write marks the test as failed, but the test
    // goes on.
    ASSERT_TRUE(real_vault->set(key, value));
  }
  std::optional<std::string> stored(const std::string& key) {
    auto v = real_vault->get(key);
    // A missing key and a failed read look the same to the caller.
    if (!v) return std::nullopt;
    return *v;
  }
  // The four binding keys as connect writes them.
  void bind(std::int64_t integration, const std::string& guid = kAcmeGuid,
            const std::string& name = "Acme Traders", std::int64_t company = 12) {
    // Ids are stored as decimal text: bind(5) stores "5" here and "12" as the company.
    put("tally.integration_id", std::to_string(integration));
    put("tally.company_guid", guid);
    put("tally.company_name", name);
    put("tally.vq_company_id", std::to_string(company));
  }

  // Members are destroyed in reverse order, so World lets go of the clients before their fakes,
  // and the folder outlives the vault file in it.
  TempDir dir;
  std::shared_ptr<vault::FileSecretVault> real_vault;
  std::shared_ptr<FaultyVault> vault;
  std::unique_ptr<FakeTally> tally_fake;
  std::shared_ptr<ScriptedTally> tally;
  std::unique_ptr<fake::FakeIntegrations> cloud;
  std::shared_ptr<integrations::IntegrationsClient> integrations_client;
  std::shared_ptr<ports::IntegrationsGateway> integrations;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

// One call through the command table, as the page makes it.
struct CommandAnswer {
  // False for a rejected command and also when no answer came, in which case call_command() has
  // already added a test failure.
  bool resolved = false;
  support::Json value;
};

// Blocks the calling thread, so a test that must act while the command is running has to call this
// from another thread.
inline CommandAnswer call_command(support::TaskPool& pool, app::SharedState state,
                                  const std::string& name,
                                  support::Json args = support::Json::object()) {
  app::CommandTable table(std::move(state), pool);
  // Shared because both callbacks need it and std::promise cannot be copied. It also keeps the
  // promise alive for an answer that comes after the wait has ended.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  support::Invocation inv;
  inv.command = name;
  inv.payload = std::move(args);
  // Exactly one of the two callbacks may run, and only once: a second set_value on the same
  // promise throws.
  inv.resolve = [promise](support::Json v) { promise->set_value({true, std::move(v)}); };
  inv.reject = [promise](support::Json v) { promise->set_value({false, std::move(v)}); };
  auto future = promise->get_future();
  table.dispatch(std::move(inv));
  // Real time, not the virtual clock. The limit turns a command that is never answered into a
  // failure instead of a hanging test.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << " was not answered";
    return {};
  }
  return future.get();
}

}  // namespace vq::test
