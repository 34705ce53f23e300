#pragma once

// libcrypto frees its global and per-thread state from an exit handler of its
// own. Detached tasks (a chat title's request, a turn winding down) can still
// be hashing or inside libcurl when the process ends, and would then use freed
// state, or leave their thread state behind once the thread-exit hook is gone.
// The process keeps libcrypto to the end instead; the system reclaims it.

namespace platform::hashes {

// Idempotent; must run before any other use of libcrypto to take effect, so
// every road into OpenSSL in this codebase calls it first.
void keep_openssl_until_exit();

}  // namespace platform::hashes
