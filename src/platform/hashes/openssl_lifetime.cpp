#include "platform/hashes/openssl_lifetime.hpp"

#include <openssl/crypto.h>

#include <mutex>

namespace platform::hashes {

void keep_openssl_until_exit() {
  static std::once_flag once;
  // The first initialisation decides whether libcrypto installs its exit
  // handler; asking for none here is all it takes.
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace platform::hashes
