#pragma once
// The application configuration fixed at build time: identity, the one window, the page policy, the
// embedded front end and the pattern of addresses the page may open. (The updater's endpoint and
// public key are build settings of the update component: updates/updates.cmake.)

#include <vector>

#include "platform/shell.hpp"

namespace vq::desktop {

inline constexpr const char* kIdentifier = "in.velquor.desktop";
inline constexpr const char* kProductName = "Velquor";
inline constexpr const char* kVersion = "0.8.1";
// The cloud API, the integrations API and the update host all lie under this domain.
inline constexpr const char* kCloudDomain = "velquor.in";
inline constexpr const char* kOpenPattern = "https?://.+";
inline constexpr const char* kDevServerUrl = "http://localhost:5173/";
// The command channel's two forms as sources of the page policy.
inline constexpr const char* kIpcScheme = "ipc:";
inline constexpr const char* kIpcHttp = "http://ipc.localhost";

// The ten directives of the page policy, in order.
std::vector<platform::PolicyDirective> page_policy();

// The whole configuration (built on the configuration thread at start-up). `automation`: started by
// a WebDriver.
platform::ShellConfig generate_context(bool automation = false);

}  // namespace vq::desktop
