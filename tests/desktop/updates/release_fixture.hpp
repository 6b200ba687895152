#pragma once
// Releases as the maker publishes them: a package, its minisign signature and the manifest that
// names both, served by the loopback update host.

#include <string>

#include "desktop/updates/minisign_tool.hpp"
#include "desktop/updates/update_host.hpp"

namespace vq::test {

// "/packages/velquor-<version>-linux-x86_64.run"
std::string release_package_path(const std::string& version);
// The package's bytes: a small installer script.
std::string release_package(const std::string& version);

// Serves the package and, at `manifest_path`, a manifest for `version` whose linux-x86_64 entry
// names the package with its signature by `signer` (plus an entry for another platform).
void publish_release(LoopbackUpdateHost& host, const MinisignKey& signer,
                     const std::string& version, const std::string& manifest_path);
// The same with the package's bytes given.
void publish_release(LoopbackUpdateHost& host, const MinisignKey& signer,
                     const std::string& version, const std::string& manifest_path,
                     const std::string& package);

}  // namespace vq::test
