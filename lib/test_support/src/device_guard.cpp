// Compiled into every test program of the toolkit build (VUREX_CUDA=toolkit). A gpu-route entry sets
// VUREX_TEST_NEEDS_DEVICE; on a machine without a usable CUDA device the program exits 77 before any test runs, which
// ctest reports as skipped: such a test must not run on the host route and pass.
#include <cstdio>
#include <cstdlib>

#include <cuda_runtime.h>

namespace device_guard_detail {
namespace {
bool device_present()
{
    int count = 0;  // left unwritten when the runtime fails (no driver)
    return cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
}

const bool guarded = [] {
    const char* needs = std::getenv("VUREX_TEST_NEEDS_DEVICE");
    if (needs != nullptr && *needs != '\0' && !device_present()) {
        std::fputs("No CUDA device: a gpu-route test, skipped.\n", stdout);
        std::fflush(stdout);
        std::_Exit(77);
    }
    return true;
}();
}  // namespace
}  // namespace device_guard_detail
