// libFuzzer target: opening the secret vault over a file of any content (not JSON, wrong member
// types, bad base64, sealed values that do not open) and reading every key of it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "adapters/vault/file_vault.hpp"
#include "adapters/vault/protector.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    // In memory where there is such a folder: every change of the vault is flushed to the disk.
    std::string name = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    name += "/vq-vault-fuzz-XXXXXX";
    const char* made = ::mkdtemp(name.data());
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = folder() / "vault.json";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
    std::filesystem::remove(entry.path(), ec);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  static const auto protector = vq::vault::make_aes_gcm_protector(vq::vault::WrappingKey{}, "fuzz");
  auto vault = vq::vault::open_vault(path, protector);
  for (const char* key : {"app.db_key", "auth.access_token", "", "a"}) {
    (void)vault->contains(key);
    (void)vault->get(key);
  }
  (void)vault->set("fuzz.key", std::string(reinterpret_cast<const char*>(data), size % 64));
  (void)vault->get("fuzz.key");
  return 0;
}
