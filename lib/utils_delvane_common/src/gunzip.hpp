#pragma once
// In-memory inflation of the gzip streams that calibration chunks carry.
#include <cstddef>
#include <string>
#include <vector>

namespace halvex::delvane_common::detail {
/// The content of the gzip stream `bytes` (its first member). Throws exception_corrupted_calibration when the bytes
/// are no complete gzip stream or their content exceeds `limit` bytes; nothing larger than `limit` is allocated.
std::string gunzip(const std::vector<unsigned char>& bytes, std::size_t limit);
}  // namespace halvex::delvane_common::detail
