// The setup hook's order, fallback and records, with parts the test controls.

#include "desktop/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "application/state/stubs.hpp"
#include "desktop/event_sink.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"

namespace vq::desktop {
namespace {

namespace fs = std::filesystem;

// Drives setup_app with parts that note each call and return stubs or a chosen failure. Tests set
// the flags, pass make() to setup_app, then compare the call list, the state held by the shell and
// the log records. Three outcomes are covered: the built state, the stub state after a store or
// client failure, and an error when there is no data folder. The functions from make() point back
// into this object, so it must stay in place and outlive their use.
struct Parts {
  std::vector<std::string> calls;
  // Kept as members so that tests can compare pointers. The fallback state has stubs of the same
  // types, and only identity tells them apart.
  std::shared_ptr<ports::SecretVault> vault = std::make_shared<app::stubs::VaultStub>();
  std::shared_ptr<ports::PushStore> store = std::make_shared<app::stubs::PushStoreStub>();
  std::shared_ptr<ports::TallyGateway> tally = std::make_shared<app::stubs::TallyStub>();
  bool tally_fails = false;
  bool store_fails = false;
  // Empty until db_key is called, then the database path that setup chose.
  std::optional<fs::path> db_file;
  std::shared_ptr<ports::EventBus> sink;

  SetupParts make() {
    SetupParts p;
    p.open_vault = [this](const fs::path& f) {
      // Only the file name is noted, as the folder is temporary and differs from run to run.
      calls.push_back("vault " + f.filename().string());
      return vault;
    };
    p.tally = [this]() -> SetupParts::Built<ports::TallyGateway> {
      calls.push_back("tally");
      // The call is noted before the failure is returned, so a failing client still appears in the
      // list.
      if (tally_fails) return std::unexpected(std::string("network error: no curl"));
      return tally;
    };
    p.auth = [this]() -> SetupParts::Built<ports::AuthGateway> {
      calls.push_back("auth");
      return std::make_shared<app::stubs::AuthStub>();
    };
    p.dashboard = [this]() -> SetupParts::Built<ports::DashboardGateway> {
      calls.push_back("dashboard");
      return std::make_shared<app::stubs::DashboardStub>();
    };
    p.uploads = [this]() -> SetupParts::Built<ports::UploadsGateway> {
      calls.push_back("uploads");
      return std::make_shared<app::stubs::UploadsStub>();
    };
    p.integrations = [this](std::shared_ptr<ports::SecretVault> v)
        -> SetupParts::Built<ports::IntegrationsGateway> {
      // Setup must pass on the vault it has just opened; another pointer is noted as
      // `integrations(?)` and the list comparison fails.
      calls.push_back(v == vault ? "integrations(vault)" : "integrations(?)");
      return std::make_shared<app::stubs::IntegrationsStub>();
    };
    p.db_key = [this](std::shared_ptr<ports::SecretVault>,
                      const fs::path& f) -> std::expected<std::string, std::string> {
      calls.push_back("db_key");
      db_file = f;
      // 64 characters, so the next step notes `open_store 64`, which shows that the key went from
      // one part to the other.
      return std::string(64, 'a');
    };
    p.open_store = [this](const fs::path&,
                          const std::string& key) -> SetupParts::Built<ports::PushStore> {
      calls.push_back("open_store " + std::to_string(key.size()));
      if (store_fails) {
        return std::unexpected(
            std::string("database error: could not open encrypted database (bad key?)"));
      }
      return store;
    };
    p.binding_recovery = [this](platform::Shell&, app::SharedState) { calls.push_back("binding"); };
    p.push_worker = [this](platform::Shell&, app::SharedState, std::shared_ptr<ports::EventBus> s) {
      calls.push_back("push");
      // Kept so that a test can look at the type of the bus the worker was given.
      sink = std::move(s);
    };
    p.auto_sync = [this](platform::Shell&, app::SharedState) { calls.push_back("auto_sync"); };
    p.updates = [this](platform::Shell&) { calls.push_back("updates"); };
    return p;
  }
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_data_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    platform::ShellConfig config;
    config.identifier = "in.velquor.test";
    shell_ = std::make_unique<platform::HeadlessShell>(config);
  }
  void TearDown() override {
    ::setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
  }
  app::SharedState state() const {
    // Null until setup_app has stored a state, which the test without a data folder relies on.
    auto managed = shell_->state<ManagedAppState>();
    return managed ? managed->state : nullptr;
  }

  test::TempDir tmp_;
  std::string saved_data_, saved_home_;
  std::unique_ptr<platform::HeadlessShell> shell_;
  // Declared after the shell and therefore destroyed before it: the sink kept in here is a bus
  // built over that shell.
  Parts parts_;
};

TEST_F(SetupTest, EverythingBuiltGivesTheRealStateAndStartsTheTasksInOrder) {
  test::LogCapture logs("info");
  ASSERT_TRUE(setup_app(*shell_, parts_.make()));
  // The order follows what each part needs. The vault comes first because integrations and db_key
  // take it, the key comes before the store that is opened with it, and the background tasks come
  // last because most are handed the finished state.
  EXPECT_EQ(parts_.calls,
            (std::vector<std::string>{"vault vault.json", "tally", "auth", "dashboard", "uploads",
                                      "integrations(vault)", "db_key", "open_store 64", "binding",
                                      "push", "auto_sync", "updates"}));
  ASSERT_NE(state(), nullptr);
  EXPECT_EQ(state()->vault, parts_.vault);
  EXPECT_EQ(state()->push_store, parts_.store);
  EXPECT_EQ(state()->tally, parts_.tally);
  // The push worker gets the page's sink; the state keeps its own bus.
  EXPECT_NE(dynamic_cast<FrontendEventBus*>(parts_.sink.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FrontendEventBus*>(state()->events.get()), nullptr);

  auto dir = tmp_.path() / "in.velquor.test";
  ASSERT_TRUE(parts_.db_file);
  EXPECT_EQ(*parts_.db_file, dir / "velquor.db");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto events = logs.events();
  ASSERT_GE(events.size(), 2u);
  // The vault record has to be the very first one, ahead of the record for the store.
  EXPECT_EQ(events[0]["fields"]["message"], "secret vault: file");
  EXPECT_EQ(events[0]["fields"]["path"], (dir / "vault.json").string());
  // at(0) throws when the record is missing, which fails the test instead of reading past the end.
  auto store_record = logs.with_message("durable store: SQLite (SQLCipher)").at(0);
  EXPECT_EQ(store_record["fields"]["path"], (dir / "velquor.db").string());
  // Both at INFO, under the desktop's target, with the path as their one field.
  for (const auto& record : {events[0], store_record}) {
    EXPECT_EQ(record["level"], "INFO") << record.dump();
    EXPECT_EQ(record["target"], "velquor_desktop_lib") << record.dump();
    // Two, because the message is itself counted among the fields.
    EXPECT_EQ(record["fields"].size(), 2u) << record.dump();
  }
  for (const auto& e : events) EXPECT_NE(e["level"], "ERROR") << e.dump();
}

TEST_F(SetupTest, AStoreFailureWinsOverAClientFailureAndGivesTheStubState) {
  test::LogCapture logs("info");
  // With both failing, only the store's error is logged; the check further down makes sure that
  // the client message is absent.
  parts_.tally_fails = true;
  parts_.store_fails = true;
  ASSERT_TRUE(setup_app(*shell_, parts_.make()));
  auto errors = logs.with_message("failed to open durable store; falling back to stub state");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["level"], "ERROR");
  EXPECT_EQ(errors[0]["fields"].size(), 2u);  // the message and `err`
  EXPECT_EQ(errors[0]["fields"]["err"],
            "database error: could not open encrypted database (bad key?)");
  EXPECT_TRUE(logs.with_message("failed to build Tally/auth/dashboard/uploads/integrations "
                                "adapters; falling back to stub state")
                  .empty());
  ASSERT_NE(state(), nullptr);
  // The type alone proves little, since the vault in parts_ is a VaultStub too. The inequality on
  // the next line shows that the fallback made its own and dropped the one already opened.
  EXPECT_NE(dynamic_cast<app::stubs::VaultStub*>(state()->vault.get()), nullptr);
  EXPECT_NE(state()->vault, parts_.vault);
  EXPECT_NE(dynamic_cast<app::stubs::PushStoreStub*>(state()->push_store.get()), nullptr);
  EXPECT_NE(state()->push_store, parts_.store);
  // The tasks start in the stub state too.
  EXPECT_EQ(std::vector<std::string>(parts_.calls.end() - 4, parts_.calls.end()),
            (std::vector<std::string>{"binding", "push", "auto_sync", "updates"}));
}

TEST_F(SetupTest, OnlyAClientFailingStillOpensTheStoreThenFallsBack) {
  test::LogCapture logs("info");
  parts_.tally_fails = true;
  ASSERT_TRUE(setup_app(*shell_, parts_.make()));
  // A client failure does not cut setup short: the store is still opened and logged, and only then
  // is the stub state chosen.
  EXPECT_NE(std::find(parts_.calls.begin(), parts_.calls.end(), "open_store 64"),
            parts_.calls.end());
  EXPECT_EQ(logs.with_message("durable store: SQLite (SQLCipher)").size(), 1u);
  auto errors = logs.with_message(
      "failed to build Tally/auth/dashboard/uploads/integrations adapters; falling back to stub "
      "state");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["level"], "ERROR");
  EXPECT_EQ(errors[0]["fields"].size(), 1u);  // the message alone
  // The configured gateway was never handed out, so the state must hold another one.
  EXPECT_NE(state()->tally, parts_.tally);
}

TEST_F(SetupTest, NoDataFolderIsTheOneFailureAndBuildsNothing) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With both variables unset there is no base for the data folder. Setup must return the error
  // before it calls the first part, so the call list stays empty and no state is stored.
  auto r = setup_app(*shell_, parts_.make());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "app data dir unavailable: neither XDG_DATA_HOME nor HOME is an absolute path");
  EXPECT_TRUE(parts_.calls.empty());
  EXPECT_EQ(state(), nullptr);
}

TEST_F(SetupTest, MissingPartsCountAsFailures) {
  test::LogCapture logs("info");
  // None of the parts is set. Setup must count each as failed instead of calling it, and as the
  // store is among them, the store's message is the one logged.
  SetupParts none;
  ASSERT_TRUE(setup_app(*shell_, none));
  EXPECT_EQ(logs.with_message("failed to open durable store; falling back to stub state").size(),
            1u);
  ASSERT_NE(state(), nullptr);
}

}  // namespace
}  // namespace vq::desktop
