#pragma once
// The last stage of the live road: a complete collection of frame sets becomes one raw measurement.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/computation/data_map.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::acquisition {

class AutoExposureCalculator;

/// What assembly reads of the devices' exposure, and how it asks them for another integration time.
class exposure_feedback {
public:
    struct reading {
        bool auto_exposure = false;
        double max_time_ms = 0.0;
        double integration_time_ms = 0.0;
    };
    virtual ~exposure_feedback() = default;
    virtual reading exposure() const = 0;
    /// Asks every device for `milliseconds`; does not wait for the answers.
    virtual void set_integration_time(double milliseconds) = 0;
};

/// Averages a collection, preprocesses it and builds the `Measurement` with the calibration's metadata and the
/// settings record; then lets auto exposure correct the integration time through the feedback. Thread-safe: the
/// clock check is atomic, everything else is fixed at construction.
class measurement_assembler {
public:
    using measurement_ptr = std::shared_ptr<data::Measurement>;
    using capability_set = GenericAcquisitionContext::capability_set;
    using file_credentials = GenericAcquisitionContext::file_credentials;

    /// The calibration's parts every measurement carries.
    struct origin {
        std::shared_ptr<const data::AssemblyData> assembly_data;
        std::shared_ptr<const data::ProductData> product_data;
        std::chrono::system_clock::time_point factory_calibration_date;
        std::string calibration_unique_id;
        std::shared_ptr<calibfile::CalibFile> calib_file;
        std::shared_ptr<computation::preprocessing::Preprocessor> preprocessor;  ///< none: frames stay as they are

        static origin of(const factory::Calibration& calibration);
    };

    /// `feedback` must outlive the assembler; `auto_exposure` may be empty only while auto exposure stays off.
    measurement_assembler(origin from, std::shared_ptr<common::Clock> clock,
                          std::shared_ptr<AutoExposureCalculator> auto_exposure, exposure_feedback& feedback);

    /// The measurement of `collection`: captured at its earliest frame stamp, or now when no frame has one. A stamp
    /// after now is logged once per assembler ("Internal hardware clock malfunction detected.").
    measurement_ptr assemble(const computation::data_map& collection, double integration_time,
                             const file_credentials& info, const capability_set& capabilities,
                             data::OperatingMode::OperatingMode mode, std::optional<double> fps,
                             std::uint64_t trigger_id);

private:
    /// Lets auto exposure judge `measurement` and asks for the new time, within the limit, when it differs.
    void correct_exposure(const measurement_ptr& measurement, double integration_time, std::uint64_t frame_count);

    const origin origin_;
    const std::shared_ptr<common::Clock> clock_;
    const std::shared_ptr<AutoExposureCalculator> auto_exposure_;
    exposure_feedback& feedback_;
    /// Cleared at the first frame time stamp in the future.
    std::atomic<bool> clock_check_{true};
};

}  // namespace halvex::acquisition
