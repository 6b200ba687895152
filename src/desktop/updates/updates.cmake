# Build settings of the updater, included by the desktop component's CMakeLists.txt.
set(VQ_UPDATE_HOST "https://updates.velquor.in" CACHE STRING
    "Update host; its manifests are /desktop/latest.json and /desktop/beta/latest.json")
set(VQ_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJDOUU0NzgxQTUzM0VDRTUKUldUbDdET2xnVWVldkw1T3czS0FMZmdTT2JiWlM0SFNlWEZKMWduQVdsRUZabXVVcmtKLzJRbisK"
    CACHE STRING "Base64 of the minisign public-key file that update packages must be signed with")
if(NOT VQ_UPDATE_HOST MATCHES "^https://[^/?#]+$")
  message(FATAL_ERROR "VQ_UPDATE_HOST must be https://<host> without a path: ${VQ_UPDATE_HOST}")
endif()
if(NOT VQ_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VQ_UPDATE_PUBKEY must be Base64 text")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp PROPERTIES
  COMPILE_DEFINITIONS
  "VQ_UPDATE_HOST=\"${VQ_UPDATE_HOST}\";VQ_UPDATE_PUBKEY=\"${VQ_UPDATE_PUBKEY}\"")
