#pragma once
#include <cuda_runtime.h>

#include <halvex/common/export.hpp>

namespace halvex::common::cuda {
/// Checks the status of a CUDA runtime call. Success reads and discards the calling thread's last runtime
/// error, which clears one left pending by an earlier launch. A failure writes "\tGPUassert: <text> <file>
/// <line>" to standard error, logs it at error level, then ends the process with the status as exit code when
/// `abort` is set, else throws exception_cuda_general_failure ("CUDA API call error"). Any thread.
HALVEX_EXPORT void cudaAssert(cudaError_t code, const char* file, int line, bool abort);
}  // namespace halvex::common::cuda
