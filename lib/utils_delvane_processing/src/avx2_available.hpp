#pragma once
// The run-time choice of the AVX2 bodies: the library itself runs on any x86-64 processor.

namespace halvex::delvane_processing::detail {
/// Whether this processor runs AVX2 code (asked once).
bool avx2_available();
}  // namespace halvex::delvane_processing::detail
