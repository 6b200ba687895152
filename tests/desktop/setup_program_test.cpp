// The setup hook over the program's real adapters: a real vault file and encrypted database in a
// temporary folder; the clients point at a closed loopback port and are never called.

#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/vault/file_vault.hpp"
#include "desktop/setup.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"

namespace vq::desktop {
namespace {

namespace fs = std::filesystem;

// Runs setup_app with the parts from program_setup twice over the same folders and checks that the
// second start picks up what the first one made. The fixture first saves the environment variables
// that steer the adapters, then points them into a temporary folder and at loopback, and restores
// them afterwards. Each call of start() builds a new shell and hands back only the state, so the
// vault file and the database on disk are what links the two starts.
class ProgramSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "VELQUOR_API_URL", "VELQUOR_INTEGRATIONS_URL",
          "TALLY_HOST", "TALLY_PORT", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = std::getenv(name);
      // An empty optional records that the variable was unset, as distinct from set to an empty
      // text, so TearDown can remove it again.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("VELQUOR_API_URL", "http://127.0.0.1:9", 1);
    ::setenv("VELQUOR_INTEGRATIONS_URL", "http://127.0.0.1:9", 1);
    ::setenv("TALLY_HOST", "127.0.0.1", 1);
    ::setenv("TALLY_PORT", "9", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the key-file protection, not a desktop keyring
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  app::SharedState start() {
    platform::ShellConfig config;
    config.identifier = "in.velquor.desktop";
    platform::HeadlessShell shell(config);
    EXPECT_TRUE(setup_app(shell, program_setup()));
    // The shell ends with this function, while the shared pointer keeps the state alive for the
    // caller. Null means that setup stored no state.
    auto managed = shell.state<ManagedAppState>();
    return managed ? managed->state : nullptr;
  }
  // The last component is the identifier set in start(); the two must agree.
  fs::path dir() const { return tmp_.path() / "data" / "in.velquor.desktop"; }

  test::TempDir tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProgramSetup, FirstStartMakesTheKeyAndDatabaseAndTheSecondReusesThem) {
  {
    // This capture and the state end with the block, so the test drops its hold on the first state
    // before the second start.
    test::LogCapture logs("info");
    auto state = start();
    ASSERT_NE(state, nullptr);
    EXPECT_NE(dynamic_cast<vault::FileSecretVault*>(state->vault.get()), nullptr)
        << "the real state, not the stubs";
    EXPECT_TRUE(
        logs.with_message("failed to open durable store; falling back to stub state").empty());
    EXPECT_EQ(logs.with_message("durable store: SQLite (SQLCipher)").size(), 1u);
    auto key = state->vault->get("app.db_key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
  }
  ASSERT_TRUE(fs::exists(dir() / "vault.json"));
  ASSERT_TRUE(fs::exists(dir() / "velquor.db"));
  // Taken after the first start is over. The second start finds its key in the vault and has no
  // reason to write the file, so the time must stay equal.
  auto vault_before = fs::last_write_time(dir() / "vault.json");

  test::LogCapture logs("info");
  auto again = start();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(dynamic_cast<vault::FileSecretVault*>(again->vault.get()), nullptr);
  EXPECT_EQ(logs.with_message("durable store: SQLite (SQLCipher)").size(), 1u);
  EXPECT_EQ(fs::last_write_time(dir() / "vault.json"), vault_before) << "the vault was rewritten";
}

}  // namespace
}  // namespace vq::desktop
