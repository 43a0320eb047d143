#pragma once
#include <cuda_runtime.h>
#include <npp.h>

#include <halvex/common/export.hpp>

namespace halvex::common::cuda {
/// The NPP context for `stream` on device 0. The device's properties are read once per process (thread-safe);
/// runtime failures are not reported: missing properties read as zero, unknown flags as 0. Any thread.
HALVEX_EXPORT NppStreamContext getNppContext(cudaStream_t stream);
}  // namespace halvex::common::cuda
