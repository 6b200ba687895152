#include "desktop/app_config.hpp"

#include <string>

#include "desktop/embedded_assets.hpp"

namespace vq::desktop {

std::vector<platform::PolicyDirective> page_policy() {
  // The command channel in both its forms ("ipc:" and its plain-HTTP loopback host) is a source of
  // everything and may be connected to, as may the cloud's subdomains (which may serve images too).
  const std::string cloud = std::string("https://*.") + kCloudDomain;
  const std::string cloud_ws = std::string("wss://*.") + kCloudDomain;
  return {
      {"default-src", {"'self'", kIpcScheme, kIpcHttp}},
      {"img-src", {"'self'", "data:", cloud}},
      {"connect-src", {"'self'", kIpcScheme, kIpcHttp, cloud, cloud_ws}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"script-src", {"'self'"}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
}

platform::ShellConfig generate_context(bool automation) {
  platform::ShellConfig config;
  config.identifier = kIdentifier;
  config.product_name = kProductName;
  config.version = kVersion;
  config.window.label = "main";
  config.window.title = kProductName;
  config.window.width = 1280;
  config.window.height = 820;
  config.window.min_width = 1024;
  config.window.min_height = 720;
  config.window.center = true;
  config.window.resizable = true;
  config.window.page = "/index.html";
  // The product's logo from the front end's build ("/assets/velquor-logo-<hash>.svg").
  for (const auto& asset : embedded_assets().assets) {
    if (asset.path.starts_with("/assets/velquor-logo") && asset.path.ends_with(".svg")) {
      config.window.icon = std::string(asset.path);
    }
  }
  config.page_policy = page_policy();
  config.assets = &embedded_assets();
#if defined(VQ_DEV_SERVER)
  config.dev_url = kDevServerUrl;
#endif
#if defined(NDEBUG)
  config.devtools = false;
#else
  config.devtools = true;
#endif
  config.automation = automation;
  config.open_pattern = kOpenPattern;
  return config;
}

}  // namespace vq::desktop
