#pragma once
// The keeper of one calibration's cubalize look-up table: it rebuilds the table when the offsets change and applies
// it to raw frames, at most four at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/lut_processor.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_common/processing_data_type.hpp>

namespace halvex::delvane_processing {
/// The result of a cubalize operation (the calibration facade names it as its own member type).
using cubalize_return_t = delvane_common::cubalize_return_t;

/// Which processor a manager applies its table with. 16 and 17 behave as Default; any other value chooses the CPU
/// processor even when CUDA is used.
enum class LutProcessorType : std::uint8_t {
    Default = 0,  ///< the GPU processor when CUDA is used, else the CPU processor
};

/// Keeps the look-up table of one calibration current and applies it. Thread-safe: any number of threads may call
/// cubalize and cubalizePrepared; a rebuild waits for the applications running and holds back new ones, at most four
/// applications run at once, and callers that find no free slot are served in the order they came.
class HALVEX_EXPORT LutManager {
public:
    /// The lens-and-homography geometry; builds the table for `offsets` (throws what the builder throws).
    LutManager(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
               const delvane_common::dispersion& dispersion, const delvane_common::offsets& offsets,
               LutProcessorType type = LutProcessorType::Default);
    /// The lattice geometry; builds the table for `offsets`.
    LutManager(const delvane_common::latticeCalib::data& lattice, const delvane_common::dispersion& dispersion,
               const delvane_common::offsets& offsets, LutProcessorType type = LutProcessorType::Default);
    /// The lens-and-homography geometry with a processor of the caller's choice (not null).
    LutManager(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
               const delvane_common::dispersion& dispersion, const delvane_common::offsets& offsets,
               std::unique_ptr<delvane_common::ILutProcessor> processor);
    ~LutManager();
    LutManager(const LutManager&) = delete;
    LutManager& operator=(const LutManager&) = delete;

    /// Rebuilds the table when `offsets` call for it (differ from those of the current table).
    void buildLut(const delvane_common::offsets& offsets, const delvane_common::dispersion& dispersion);
    /// The cube of `raw` through a table built for `offsets` (rebuilt first when needed), with raw info and factors
    /// (both or neither). Throws exception_invalid_argument "raw frame smaller than the lut's sensor
    /// (LutManager::processLut)" for a frame smaller than the sensor the table was built for, and what the builder
    /// and the processor throw; a failed call frees its slot.
    cubalize_return_t cubalizePrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                       std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                       std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                       const delvane_common::offsets& offsets,
                                       const delvane_common::dispersion& dispersion,
                                       delvane_common::ProcessingDataType type, std::optional<unsigned long> channel);
    /// cubalizePrepared without raw info and factors.
    cubalize_return_t cubalize(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                               const delvane_common::offsets& offsets, const delvane_common::dispersion& dispersion,
                               delvane_common::ProcessingDataType type, std::optional<unsigned long> channel);

    /// The number of callers waiting for a free slot (for diagnosis; it may change at once).
    std::size_t waitingCallers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::delvane_processing
