/*
 * Builds a release in memory and registers it on the loopback host, so that one call leaves both
 * the manifest and the package it names ready to fetch. The package is signed before the manifest
 * is put together, because the manifest embeds the signature. Publishing a version again
 * overwrites the answers at the same paths.
 */
#include "desktop/updates/release_fixture.hpp"

#include "support/json.hpp"

namespace vq::test {

std::string release_package_path(const std::string& version) {
  return "/packages/velquor-" + version + "-linux-x86_64.run";
}

std::string release_package(const std::string& version) {
  return "#!/bin/sh\n# velquor " + version + " installer\n" + std::string(4096, 'x');
}

void publish_release(LoopbackUpdateHost& host, const MinisignKey& signer,
                     const std::string& version, const std::string& manifest_path) {
  publish_release(host, signer, version, manifest_path, release_package(version));
}

void publish_release(LoopbackUpdateHost& host, const MinisignKey& signer,
                     const std::string& version, const std::string& manifest_path,
                     const std::string& package) {
  host.serve(release_package_path(version), package, 200, "application/octet-stream");
  // The trusted comment reads, for example, "velquor 0.9.0": it has no "file:" or "version:" field
  // to be compared with the manifest.
  const std::string signature = signer.sign_base64(package, "velquor " + version);
  support::Json manifest = {
      {"version", version},
      {"notes", "release " + version},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{"windows-x86_64", {{"url", "https://example.invalid/w.exe"}, {"signature", "W"}}},
        {"linux-x86_64",
         {{"url", host.url(release_package_path(version))}, {"signature", signature}}}}}};
  host.serve(manifest_path, manifest.dump());
}

}  // namespace vq::test
