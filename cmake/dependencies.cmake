# Every outside library the core links, found once. The GTK and WebKitGTK
# packages are looked up in app/ only: nothing else may include them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# libsecret brings GLib's headers: only platform's own sources see them.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(vv_platform_deps INTERFACE)
target_link_libraries(vv_platform_deps INTERFACE
  Threads::Threads CURL::libcurl OpenSSL::Crypto OpenSSL::SSL SQLite::SQLite3
  nlohmann_json::nlohmann_json simdjson::simdjson Boost::headers
  PkgConfig::PCRE2 PkgConfig::UUID PkgConfig::BROTLI PkgConfig::ARCHIVE PkgConfig::SODIUM)
# howardhinnant-date is header-only with the system tz database.
target_compile_definitions(vv_platform_deps INTERFACE USE_OS_TZDB=1 HAS_REMOTE_API=0)
