#pragma once

#include <cstddef>
#include <cstdint>

namespace qs {

// A 64-bit hash of the bytes, four lanes wide so it runs at memory speed.
// It tells damaged or changed bytes from the ones hashed before; it is no
// defence against someone who crafts a collision.
std::uint64_t fastHash(const void* data, std::size_t size, std::uint64_t seed = 0);

}  // namespace qs
