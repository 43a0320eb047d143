#pragma once
// Forward declarations of the measurement model, for headers that only name its types.

namespace halvex::data {
class Measurement;
class IData;
class IGenericData;
template <typename T>
class GenericData;
class Cube;
class CamDataInfo;
class ProfileData;
class AssemblyData;
class ProductData;
class GPSData;
class PointSpectrumData;
class SessionFile;
}  // namespace halvex::data

namespace halvex::calibfile {
struct CalibFile;
}  // namespace halvex::calibfile
