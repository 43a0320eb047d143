#pragma once
#include <cstdint>

// Values relayed to the thread that applies them (a device's driver thread), and the outcome of each change.
namespace halvex::common::relayed_types {
/// How one change of a relayed value ended; a future of it may instead hold the failure of the change.
enum class update_status : std::int32_t {
    done = 0,        ///< the change took effect, or there was nothing to apply
    overwritten = 1  ///< a newer change of the same value came before this one was answered
};
}  // namespace halvex::common::relayed_types
