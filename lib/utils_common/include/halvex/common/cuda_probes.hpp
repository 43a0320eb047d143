#pragma once
#include <halvex/common/export.hpp>

// Whether the machine has a usable CUDA device and whether the library computes on it. Each answer is
// computed once per process, at its first call (thread-safe), and never again: a device added or a setting
// changed later is not seen.
namespace halvex::common {
/// A CUDA device is usable: the runtime reports at least one device whose compute capability major is not 9999.
/// Logs "CUDA device(s) found." or "No CUDA device found." at info, once.
HALVEX_EXPORT bool cudaAvailable();
/// The GPU route is to be taken: a device is usable and the setting "force_gpu_mode" does not read "host".
/// `verbose` matters only at the first call, which logs the reason of the decision. Throws what the settings
/// store throws; the decision is then left unmade and the next call tries again.
HALVEX_EXPORT bool cudaUse(bool verbose);
/// Some device can overlap copies with computation and has more than one copy engine.
HALVEX_EXPORT bool cudaOverlap();
/// Some device shares one address space with the host.
HALVEX_EXPORT bool cudaUnifiedAddressing();
/// Keeps up to 2 GiB of memory freed in stream order reserved in the default memory pool of device 0.
/// Does nothing without a usable device; runtime errors are ignored.
HALVEX_EXPORT void cudaPrepare();

namespace detail {
/// The probes behind the answers above, each called once by its operation.
HALVEX_EXPORT bool _initCudaAvailable();
HALVEX_EXPORT bool _initCudaUse(bool verbose);
HALVEX_EXPORT bool _initCudaOverlap();
HALVEX_EXPORT bool _initUnifiedAddressing();
}  // namespace detail
}  // namespace halvex::common
