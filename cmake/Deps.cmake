# Every third-party dependency is found once, here, as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBXML2 IMPORTED_TARGET libxml-2.0)

# SQLCipher is linked statically with its symbols kept private: WebKit loads the
# system libsqlite3 into the same process and the two must not interpose.
find_library(SQLCIPHER_STATIC NAMES libsqlcipher.a REQUIRED)
find_path(SQLCIPHER_INCLUDE_DIR NAMES sqlcipher/sqlite3.h REQUIRED)
# SQLCipher 4.6.1 is built on SQLite 3.46.1; Debian 12's own SQLCipher 3.4.1 (SQLite 3.15) writes a
# file format that SQLCipher 4 does not read with its defaults, and lacks RETURNING and upsert.
file(STRINGS ${SQLCIPHER_INCLUDE_DIR}/sqlcipher/sqlite3.h SQLCIPHER_SQLITE_VERSION
     REGEX "^#define SQLITE_VERSION_NUMBER +[0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" SQLCIPHER_SQLITE_VERSION "${SQLCIPHER_SQLITE_VERSION}")
if(NOT SQLCIPHER_SQLITE_VERSION OR SQLCIPHER_SQLITE_VERSION LESS 3046001)
  message(FATAL_ERROR "SQLCipher 4.6.1 (SQLite 3.46.1) or newer is needed, found SQLite "
                      "${SQLCIPHER_SQLITE_VERSION} in ${SQLCIPHER_INCLUDE_DIR}: run scripts/setup")
endif()
add_library(vq_sqlcipher INTERFACE)
target_include_directories(vq_sqlcipher INTERFACE ${SQLCIPHER_INCLUDE_DIR})
target_compile_definitions(vq_sqlcipher INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(vq_sqlcipher INTERFACE ${SQLCIPHER_STATIC} OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
target_link_options(vq_sqlcipher INTERFACE "LINKER:--exclude-libs,libsqlcipher.a")
add_library(vq::sqlcipher ALIAS vq_sqlcipher)

if(VQ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(VQ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
