#pragma once

// platform: the operating system and outside libraries behind small value
// types, with no knowledge of the product. Errors as values and VV_TRY
// (result.hpp), JSON (json.hpp) and one folder per family: runtime/
// (threads, pools, cancellation, channels, guarded state), text/, json_record/
// (the strict record reader), fs/ (atomic files, containment, data roots),
// process/, sqlite/, http/, time/, ids/, hashes/, regex/, keyring/ (the
// desktop's Secret Service).
//
// May use: no other library of ours; only the system and third-party
// libraries the build finds (libcurl, OpenSSL, SQLite, PCRE2, nlohmann-json,
// Boost, libuuid, brotli, libarchive, libsodium, libsecret).
