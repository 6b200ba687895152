// libFuzzer target: the update manifest reader (version, platforms, address, signature) and the
// signature decoder behind the package check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/updates/minisign.hpp"
#include "desktop/updates/semver.hpp"
#include "desktop/updates/updater.hpp"

// Hands one input to the manifest reader and then, whatever that reader answered, to the version,
// signature and public key parsers, so each of them sees the raw bytes. The package check needs a
// release, so it runs only for input that reads as a manifest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace vq::desktop::updates;
  static const UpdaterSettings settings = [] {
    UpdaterSettings s;
    s.stable_endpoint = "https://updates.example.test/desktop/latest.json";
    s.beta_endpoint = "https://updates.example.test/desktop/beta/latest.json";
    s.public_key = "";
    s.current_version = "0.8.1";
    return s;
  }();
  // Dereferenced unchecked, which holds only while this literal parses as a version; keep it equal
  // to current_version above.
  static const SemVer current = *SemVer::parse("0.8.1", false);
  auto release = read_manifest(body, current, settings);
  // Both layers are tested, the result and then the release inside it, because **release below
  // needs both.
  if (release && *release) {
    const std::string package = "package";
    (void)verify_package(**release, package_bytes(package));
  }
  (void)SemVer::parse(body, true);
  (void)minisign::parse_signature(body);
  (void)minisign::parse_public_key(body);
  (void)minisign::decode_signature(body);
  return 0;
}
