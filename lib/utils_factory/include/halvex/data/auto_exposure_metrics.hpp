#pragma once
// Kept with the camera-line module interface, whose calcExposureMetrics returns it.

namespace halvex::data {
/// What a camera-line module reports of one measurement for auto exposure; each module gives the meaning.
struct AutoExposureMetrics {
    /// Image level relative to the module's exposure target; negative: no valid metric, ignore the measurement.
    double intensityDeviation;
    /// Share of over-exposed pixels.
    double overExposureFraction;
};
}  // namespace halvex::data
