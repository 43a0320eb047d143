#pragma once
// The builder of the cubalize look-up table: it inverts the camera geometry voxel by voxel, from a cube voxel back to
// the sensor positions that feed it.
#include <memory>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/lut_table.hpp>
#include <halvex/delvane_common/offsets.hpp>

namespace halvex::delvane_processing {
/// Builds the look-up table of one Delvane calibration for one set of offsets, from its lens and homography records
/// or from its lattice record, with the dispersion model. Keeps copies of the records and the offsets of its last
/// build. One thread at a time: callers serialise buildLut and never run rebuildNeeded during a build.
class HALVEX_EXPORT DelvaneLutBuilder {
public:
    /// The lens-and-homography variant.
    DelvaneLutBuilder(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography);
    /// The lattice variant.
    explicit DelvaneLutBuilder(const delvane_common::latticeCalib::data& lattice);
    ~DelvaneLutBuilder();
    DelvaneLutBuilder(const DelvaneLutBuilder&) = delete;
    DelvaneLutBuilder& operator=(const DelvaneLutBuilder&) = delete;

    /// Whether `offsets` differ from those of the last build (within the tolerance of offsets); the dispersion model
    /// is not consulted.
    bool rebuildNeeded(const delvane_common::offsets& offsets, const delvane_common::dispersion& dispersion) const;
    /// A new table (memory of type 2 where CUDA is used, layout row-column-channel) for `offsets`; the builder keeps
    /// no reference to it and records the offsets once it is complete. Throws exception_corrupted_calibration for
    /// records that do not fit together (too few channel offsets or homographies, a triangle vertex outside its
    /// list, malformed matrices), before any table is made; the dispersion model's and the memory's failures pass
    /// through. A failed build leaves the recorded offsets as they were.
    std::shared_ptr<delvane_common::lut_table> buildLut(const delvane_common::offsets& offsets,
                                                        const delvane_common::dispersion& dispersion);
    /// The sensor size (the centre-wavelength map's) the last complete table was built for: every sample of it lies
    /// inside; (0, 0) before the first build.
    cv::Size get_sensor_size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Bilinear interpolation of a 32-bit float matrix at (x, y); the caller keeps 0 <= x < columns - 1 and
/// 0 <= y < rows - 1 (not checked).
HALVEX_EXPORT float sensitivityDataInterpolate(const cv::Mat& m, float x, float y);
}  // namespace halvex::delvane_processing
