// The wrapping key in a real Secret Service: a private D-Bus session with gnome-keyring-daemon,
// under a temporary home, runs this binary again with only the child test selected. Skipped when
// the two programs are missing or the service does not come up.

#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "vault/fixture.hpp"

namespace vq::vault::testing {
namespace {

constexpr const char* kChildFlag = "VQ_SECRET_SERVICE_CHILD";

bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Locks the service's default collection, as a keyring is after a log-in that did not unlock it.
bool lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool ok = collection != nullptr;
  if (ok) {
    GList* list = g_list_append(nullptr, collection);
    ok = secret_service_lock_sync(service, list, nullptr, nullptr, &error) == 1;
    g_list_free(list);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return ok;
}

TEST(SecretService, WrappingKeyLivesInTheService) {
  if (std::getenv(kChildFlag)) GTEST_SKIP() << "inside the child run";
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  test::TempDir home;
  std::filesystem::create_directories(home.file("runtime"));
  std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string h = home.path().string();
  const std::string cmd =
      "env -i PATH=/usr/bin:/bin HOME=" + quoted(h) + " XDG_DATA_HOME=" + quoted(h + "/data") +
      " XDG_CONFIG_HOME=" + quoted(h + "/config") + " XDG_RUNTIME_DIR=" + quoted(h + "/runtime") +
      " " + kChildFlag + "=" + quoted(h) + " timeout 60 dbus-run-session -- sh -c " +
      quoted(
          "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
          "exec \"$0\" --gtest_filter=SecretServiceChild.*") +
      " " + quoted(self) + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buf{};
  while (std::size_t got = std::fread(buf.data(), 1, buf.size(), pipe))
    output.append(buf.data(), got);
  int status = ::pclose(pipe);
  if (output.find("NO_SECRET_SERVICE") != std::string::npos) {
    GTEST_SKIP() << "the Secret Service did not come up in a private session";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// Runs only inside the private session started above.
TEST(SecretServiceChild, DefaultProtectorUsesTheService) {
  const char* home = std::getenv(kChildFlag);
  if (!home) GTEST_SKIP() << "runs only inside the private D-Bus session";
  auto first = secret_service_lookup();
  if (!first.answered) {
    std::printf("NO_SECRET_SERVICE %s\n", first.error.c_str());
    GTEST_SKIP() << first.error;
  }
  EXPECT_FALSE(first.key.has_value()) << "a fresh keyring holds no wrapping key";

  auto protector = default_protector();
  EXPECT_EQ(protector->source(), "secret service");
  auto stored = secret_service_lookup();
  ASSERT_TRUE(stored.answered);
  ASSERT_TRUE(stored.key.has_value()) << stored.error;
  EXPECT_FALSE(std::filesystem::exists(default_key_file_path().value()))
      << "no key file while the service holds the key";

  const auto vault_path = std::filesystem::path(home) / "data/in.velquor.desktop/vault.json";
  ASSERT_TRUE(open_vault(vault_path)->set("auth.access_token", "tok-ss"));
  // A later start finds the same key in the service and reads the value back.
  EXPECT_EQ(open_vault(vault_path)->get("auth.access_token").value(), "tok-ss");
  EXPECT_EQ(open_vault(vault_path, make_aes_gcm_protector(*stored.key, "copy"))
                ->get("auth.access_token")
                .value(),
            "tok-ss");

  // A key file made at a start when the service did not answer sealed what was written then;
  // with the service back, those values still open and new ones are sealed under its key.
  auto file_key = load_or_create_key_file(default_key_file_path().value());
  ASSERT_TRUE(file_key) << file_key.error();
  ASSERT_TRUE(open_vault(vault_path, make_aes_gcm_protector(*file_key, "key file"))
                  ->set("tally.company_guid", "guid-from-file-key"));
  auto both = default_protector();
  EXPECT_EQ(both->source(), "secret service");
  auto reopened = open_vault(vault_path, both);
  EXPECT_EQ(reopened->get("tally.company_guid").value(), "guid-from-file-key");
  EXPECT_EQ(reopened->get("auth.access_token").value(), "tok-ss");
  ASSERT_TRUE(reopened->set("app.active_company_id", "42"));
  EXPECT_EQ(open_vault(vault_path, make_aes_gcm_protector(*stored.key, "copy"))
                ->get("app.active_company_id")
                .value(),
            "42");
  std::filesystem::remove(default_key_file_path().value());

  // A start while the keyring is locked: the service answers without the key. No new key may
  // replace the stored one, nor may a key file take its place (values sealed under either would
  // not open once the keyring is unlocked again); the vault refuses until then.
  ASSERT_TRUE(lock_default_collection());
  auto locked = secret_service_lookup();
  EXPECT_TRUE(locked.answered);
  EXPECT_FALSE(locked.key.has_value());
  EXPECT_TRUE(locked.locked) << locked.error;
  auto refusing = default_protector();
  EXPECT_EQ(refusing->source(), "unavailable");
  EXPECT_FALSE(std::filesystem::exists(default_key_file_path().value()));
  auto vault = open_vault(vault_path, refusing);
  auto read = vault->get("auth.access_token");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ports::VaultError::Backend);
  auto write = vault->set("auth.access_token", "tok-other");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, ports::VaultError::Backend);
  // The file still holds the value sealed under the service's key.
  EXPECT_EQ(open_vault(vault_path, make_aes_gcm_protector(*stored.key, "copy"))
                ->get("auth.access_token")
                .value(),
            "tok-ss");
}

}  // namespace
}  // namespace vq::vault::testing
