#pragma once
#include <cstdint>

#include <halvex/common/relayed.hpp>

namespace halvex::acquisition {

/// The settings a live context keeps in step across all its devices. Not synchronised: it lives in a
/// common::locked_type, and every change, answer and read happens under that lock.
struct AcquisitionState {
    common::relayed<common::clampy<double>> fps;               ///< frames per second
    common::relayed<common::clampy<double>> integration_time;  ///< ms
    common::relayed<std::uint32_t> averaging;                  ///< frames per measurement
    common::relayed<bool> auto_exposure;
    common::relayed<bool> continuous_integration;
    /// The longest integration time auto exposure may set, in ms; the context keeps it, no device applies it.
    common::clampy<double> auto_exposure_max_time;
    common::relayed<bool> running;
    common::relayed<bool> binning;  ///< the cameras' preview mode
};

}  // namespace halvex::acquisition
