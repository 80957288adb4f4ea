#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vostrelund {

// SHA-256 of a byte string: a hash that stays the same on every machine and in every release, and that
// nobody can steer, so that names built on it stay unique and can be found again.
std::array<uint8_t, 32> Sha256(std::string_view bytes);

}  // namespace vostrelund
