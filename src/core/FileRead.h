#pragma once

#include <cstddef>
#include <cstdint>

namespace qs::FileRead {

// Reads exactly `n` bytes at offset `at`, retrying short reads and EINTR.
// False when the file ends first or a read fails.
bool preadAll(int fd, char* into, std::size_t n, std::uint64_t at);

}  // namespace qs::FileRead
