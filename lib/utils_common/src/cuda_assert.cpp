/*
 * Turns a CUDA status other than cudaSuccess into a report on stderr and in the log, then ends the
 * process or throws, as the caller chose.
 */
#include <halvex/common/cuda_assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common::cuda {
void cudaAssert(cudaError_t code, const char* file, int line, bool abort)
{
    if (code == cudaSuccess) {
        (void)cudaGetLastError();
        return;
    }
    const char* error_text = cudaGetErrorString(code);
    // A null position would make the report itself crash; show it as empty instead.
    const char* position = file != nullptr ? file : "";
    std::fprintf(stderr, "\tGPUassert: %s %s %d\n", error_text, position, line);
    log_error(std::string("GPUassert: ") + error_text + " " + position + " " + std::to_string(line) + "\n");
    if (abort) {
        // The error code becomes the exit status; std::exit does not run destructors of objects
        // still on the stack.
        std::exit(static_cast<int>(code));
    }
    throw exception_cuda_general_failure(translate("CUDA API call error"), 1);
}
}  // namespace halvex::common::cuda
