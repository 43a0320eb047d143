#pragma once
#include <halvex/common/export.hpp>

namespace halvex::userplugin {
/// Whether plug-ins are evaluated on the GPU (true) or the CPU (false). Decided once per process at the first
/// call: the GPU when CUDA is in use and the setting "userplugins_computation_target_device" reads exactly
/// "cuda" (its default); that call logs "Userplugins will use CUDA implementation." or "... CPU ..." at info.
/// Thread-safe. A first call that throws (the settings store's exceptions) leaves the choice open.
HALVEX_EXPORT bool userpluginsUseCUDA();
}  // namespace halvex::userplugin
