#pragma once
// The updater: finds a newer release in the update host's manifest, downloads its package and
// checks the package's minisign signature.
//
// Manifest (JSON): "version" (semantic version, one leading "v" accepted), optional "notes" and
// "pub_date" (RFC 3339), and either "platforms" (an object keyed by platform name, each entry with
// "url" and "signature") or a top-level "url" and "signature" for the one platform served. The
// signature is the Base64 of the package's minisign signature file.
//
// Requests go over https only (plain http only to a loopback host, for the test host), with TLS
// verification, no redirects and no proxy from the environment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/updates/semver.hpp"

namespace vq::desktop::updates {

// This program's name among a manifest's platforms.
inline constexpr std::string_view kPlatformTarget = "linux-x86_64";

struct UpdaterSettings {
  std::string stable_endpoint;  // manifest of the stable channel
  std::string beta_endpoint;    // manifest of the beta channel
  std::string public_key;       // Base64 of the minisign public-key file
  std::string current_version;  // the running version
  std::string target = std::string(kPlatformTarget);
  std::string user_agent;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
};

// The settings this program was built with: the update host's two manifests, the maker's public
// key and the program's version.
UpdaterSettings built_in_updater_settings();

enum class Channel { Stable, Beta };

// "VQ_UPDATE_CHANNEL": exactly "beta" in any mix of upper and lower case selects the beta channel;
// anything else, or no value, the stable one.
Channel channel_from_env(const char* value);

// A release newer than the running version, with what installing it needs.
struct Release {
  std::string version;  // normalised (no leading "v")
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string public_key;  // Base64 of the minisign public-key file
  std::string target;
};

// Reads a manifest body: nothing when its version is not newer than `current`, else the release
// for `target` (an error when the manifest has no address or signature for it).
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body,
                                                                 const SemVer& current,
                                                                 const UpdaterSettings& settings);

// Whether `url` may be fetched: https, or plain http to a loopback host. Answers the refusal text.
std::expected<void, std::string> check_update_url(std::string_view url);

// "404 Not Found": the status and its standard reason phrase (the status alone when it has none).
std::string status_text(int status);

class Updater {
 public:
  // Fails when the channel's address or the running version is unusable.
  static std::expected<Updater, std::string> build(const UpdaterSettings& settings,
                                                   Channel channel);

  const std::string& endpoint() const { return endpoint_; }

  // Fetches the manifest (Accept: application/json): nothing when the running version is current.
  std::expected<std::optional<Release>, std::string> check() const;

 private:
  Updater(UpdaterSettings settings, std::string endpoint, SemVer current)
      : settings_(std::move(settings)),
        endpoint_(std::move(endpoint)),
        current_(std::move(current)) {}

  UpdaterSettings settings_;
  std::string endpoint_;
  SemVer current_;
};

// Downloads the release's package in full (Accept: application/octet-stream). The bytes are held
// as they arrived (one copy in memory).
std::expected<std::string, std::string> download_package(const UpdaterSettings& settings,
                                                         const Release& release);

// The package's bytes as the verifier and the installer take them.
inline std::span<const std::uint8_t> package_bytes(const std::string& package) {
  return {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()};
}

// Checks the package against the release's signature and public key.
std::expected<void, std::string> verify_package(const Release& release,
                                                std::span<const std::uint8_t> package);

}  // namespace vq::desktop::updates
