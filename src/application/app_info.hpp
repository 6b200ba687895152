#pragma once
// The program's identity as `app_info` reports it, and the version other parts send (heartbeat,
// updates).

namespace vq::app {

inline constexpr const char* kAppName = "vq-application";
inline constexpr const char* kAppVersion = "0.8.1";
#ifdef NDEBUG
inline constexpr const char* kBuildProfile = "release";
#else
inline constexpr const char* kBuildProfile = "debug";
#endif

}  // namespace vq::app
