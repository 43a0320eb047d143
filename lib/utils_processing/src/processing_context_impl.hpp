#pragma once
// The implementation of ProcessingContext: calibration, arguments, the five slots and their callbacks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/measurement_holder.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>

namespace halvex::processing {

/// A kind of reference slot: its name in refusals, the capability of mode "Internal" that setting it needs, the text
/// logged when the camera-line module refuses a measurement for it, and whether it is the spectral-radiance slot
/// (whose references are not compared by calibration identity).
struct reference_kind {
    const char* name;
    data::OperatingModeCapabilities::OperatingModeCapabilities needed;
    const char* refusal;
    bool spectral_radiance = false;
};

struct ProcessingContext::pimpl {
    using mesu_ptr = std::shared_ptr<data::Measurement>;
    using holder_ptr = std::shared_ptr<MeasurementHolder>;

    /// Builds the five slots; with `load_sprad`, sets the "SpRad.qv3" beside the calibration.
    pimpl(std::shared_ptr<factory::Calibration> calibration, bool load_sprad);
    /// The calibration of the file's first stored frame, then the references the file stores
    /// (context_sources.cpp).
    explicit pimpl(std::shared_ptr<data::SessionFile> file);
    /// Releases the slots, the arguments, the session file and the calibration, in that order.
    ~pimpl();

    ProcessingArguments get_arguments() const;
    void set_arguments(const ProcessingArguments& value);

    /// The capability test of "Internal", the fingerprint, the test that the measurement comes from this camera and
    /// calibration, then the slot's set_explicit with processing. A refusal tells its reason in `why` when one is
    /// given.
    bool set_slot(const holder_ptr& slot, const reference_kind& kind, const mesu_ptr& measurement, std::string* why);
    bool set_white(mesu_ptr measurement);
    bool set_dark(mesu_ptr measurement);
    bool set_whiteDark(mesu_ptr measurement);
    bool set_sprad(mesu_ptr measurement);
    bool set_distance_calib(mesu_ptr measurement);
    /// The camera-line module's display name, for refusals.
    std::string product_name() const;

    /// The calibration `measurement` names, from its container file (`container` when given, the file the
    /// measurement was read from) or by name beside it (context_sources.cpp). Throws exception_invalid_state when
    /// it names none.
    static std::shared_ptr<factory::Calibration>
    calibration_of(const mesu_ptr& measurement, const std::shared_ptr<data::SessionFile>& container = {});
    /// A distance calibration computed by the module for `distance_mm` (distance_calibration.cpp).
    bool calc_distance_calib(double distance_mm);

    // The capability check (capability_check.cpp). A refusal tells its reason in `why` when one is given.
    bool is_capable(const mesu_ptr& measurement, const ProcessingArguments& arguments,
                    std::string* why = nullptr) const;

    // The pipeline (processing_pipeline.cpp). `apply` runs the job on the global pool and waits for it; a refusal
    // tells its reason in `why` when one is given.
    bool apply(const mesu_ptr& measurement, const ProcessingArguments& arguments, std::string* why = nullptr) const;
    bool job(mesu_ptr measurement, const ProcessingArguments& arguments, std::chrono::system_clock::time_point start,
             std::string* why) const;
    void attach_references(const mesu_ptr& measurement) const;
    void apply_references(const mesu_ptr& measurement, const ProcessingArguments& arguments) const;
    static void add_data_vector(const mesu_ptr& measurement, std::string name,
                                std::vector<std::pair<bool, std::string>> flags);

    // The slots' callbacks (reference_callbacks.cpp).
    bool prepare(const mesu_ptr& reference, data::CalibrationType::CalibrationType type, bool with_distance,
                 const char* prefix, const char* refusal);
    bool prepare_again();
    MeasurementHolder::match_t match(bool sprad_slot) const;

    std::shared_ptr<factory::Calibration> calibration;
    std::shared_ptr<data::SessionFile> session_file;
    // Serialises the preparation of references; recursive, since re-preparing after a new distance calibration
    // enters the processing callbacks again.
    std::recursive_mutex mutex;
    holder_ptr white;
    holder_ptr white_dark;
    holder_ptr dark;
    holder_ptr sprad;
    holder_ptr distance_calib;
    std::atomic<bool> preview{true};
    std::atomic<std::uint64_t> ref_fingerprint{0};

    static std::atomic<bool> unlocked_;
    // The clock of the processing time and profile step; tests replace it before the first apply of the process.
    static inline std::chrono::system_clock::time_point (*now)() = &std::chrono::system_clock::now;

private:
    mutable std::mutex arguments_mutex_;  // guards arguments_
    ProcessingArguments arguments_{data::CaptureMode::Cube_Raw, false};
};

}  // namespace halvex::processing
