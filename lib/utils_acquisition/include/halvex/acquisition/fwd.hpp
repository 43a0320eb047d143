#pragma once
// Forward declarations of the acquisition contexts and their parts, for headers that only name them.

namespace halvex::acquisition {
class GenericAcquisitionContext;
class AcquisitionContext;
class SessionAcquisitionContext;
class AcquisitionContextUnlocker;
class AutoExposureCalculator;
class TimeSynchronizer;
class device_map;
struct AcquisitionState;
}  // namespace halvex::acquisition
