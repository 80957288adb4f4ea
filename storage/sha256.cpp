#include "storage/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vostrelund {

std::array<uint8_t, 32> Sha256(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  // libcrypto fails a digest of memory it was given only when it cannot allocate its own state. A name
  // built on a digest that was never made would not be found again, so there is no answer to return.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::fputs("vostrelund: libcrypto could not compute a SHA-256 digest\n", stderr);
    std::abort();
  }
  return digest;
}

}  // namespace vostrelund
