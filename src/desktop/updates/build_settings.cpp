// The updater's settings fixed when the program is built (see updates.cmake).

#include "desktop/updates/updater.hpp"

#include "application/app_info.hpp"

#if !defined(VQ_UPDATE_HOST) || !defined(VQ_UPDATE_PUBKEY)
#error "the update host and the public key are build settings (updates.cmake)"
#endif

namespace vq::desktop::updates {

// Both endpoints are the build-time host with a fixed path appended, so a host H gives
// H/desktop/latest.json and a trailing slash in it would be doubled. The current version and the
// user agent read the same constant, so they agree.
UpdaterSettings built_in_updater_settings() {
  const std::string host = VQ_UPDATE_HOST;
  UpdaterSettings settings;
  settings.stable_endpoint = host + "/desktop/latest.json";
  settings.beta_endpoint = host + "/desktop/beta/latest.json";
  settings.public_key = VQ_UPDATE_PUBKEY;
  settings.current_version = app::kAppVersion;
  settings.user_agent = std::string("Velquor/") + app::kAppVersion;
  return settings;
}

}  // namespace vq::desktop::updates
