#pragma once
// The state of a Delvane1 and the routines its operations share. Tests build it directly from a product node to
// reach the routines.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <pugixml.hpp>

#include <halvex/data/auto_exposure_metrics.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/calibration.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

namespace halvex::mods::delvane {
struct Delvane1::pimpl {
    using time_point = std::chrono::system_clock::time_point;
    using reference_cube = std::pair<std::shared_ptr<const data::IGenericData>, cv::Mat>;
    using cube_size = std::array<unsigned long, 3>;  // columns, rows, channels

    /// Reads the product node in the order the calibration documents expect; throws as Delvane1's constructor.
    explicit pimpl(const pugi::xml_node& product);
    ~pimpl();

    // --- creation
    std::unique_ptr<delvane_processing::calibration> load_calibration(const pugi::xml_node& product);
    delvane_common::offsets load_factoryOffsets(const pugi::xml_node& product);
    /// The property's value attribute when not empty, else its text when not empty, else nothing.
    std::optional<std::string> get_value_or_text_from_xml_node(const pugi::xpath_node& node);

    // --- shared measurement routines
    /// The offsets a cube is made with: the distance reference's, else those the target was made with before,
    /// else the current offsets.
    delvane_common::offsets getOffsets(const data::Measurement* distance, const data::Measurement* target) const;
    /// The reference's cube and its info image; a null buffer and an empty image when the reference is unusable.
    reference_cube load_cube(const data::Measurement* reference) const;
    /// Stores the cube item and its flag counts; never throws (a failure is logged).
    void assign_cube(std::shared_ptr<data::Measurement>& target, const std::string& name,
                     data::CaptureMode::CaptureMode mode, int bit_depth, std::shared_ptr<const data::IGenericData> cube,
                     cube_size size, std::shared_ptr<std::vector<unsigned int>> wavelengths, const cv::Mat& info) const;
    static void remove_flags_on_cube_assignment(std::shared_ptr<data::Measurement>& target);
    /// The cube buffer of item `name`; throws exception_invalid_state when there is none.
    const data::IGenericData* get_measurement_raw_ptr(const data::Measurement& measurement,
                                                      const std::string& name) const;
    /// Stores an 8-bit or 16-bit one-channel image as item `name` (a host copy); throws
    /// exception_implementation_error for other images, after removing the item.
    void store_as_image(const cv::Mat& image, std::shared_ptr<data::Measurement>& measurement, const std::string& name,
                        bool not_persistent) const;
    /// Compares integration time and temperature of `current` and `reference`; flags `target` on a mismatch and
    /// warns once per module and kind. Returns (integration time differs, temperature differs).
    std::pair<bool, bool> ref_consistency(data::Measurement* target, const data::Measurement* current,
                                          const data::Measurement* reference, const std::string& label,
                                          const std::string& integration_flag,
                                          const std::string& temperature_flag) const;

    // --- previews and exposure
    void calcPreview(std::shared_ptr<data::Measurement>& measurement, const data::Measurement* distance) const;
    void extractPreviewFromCube(std::shared_ptr<data::Measurement>& measurement,
                                std::shared_ptr<const data::IGenericData>& cube, const data::Measurement* distance,
                                bool normalise) const;
    data::AutoExposureMetrics calcExposureMetrics(std::shared_ptr<data::Measurement>& measurement) const;

    // --- references
    bool processCalibration_dark(const Delvane1& module, std::shared_ptr<data::Measurement>& measurement,
                                 const data::Measurement* distance) const;
    bool processCalibration_sprad(const Delvane1& module, std::shared_ptr<data::Measurement>& measurement) const;

    // --- spectral radiance
    /// One float image per projected channel: 1 / (white - dark) of the reference's "SpRad" and "SpRadDark" (0
    /// where white <= dark), cached for one reference and offsets value. Throws exception_corrupted_calibration
    /// "Invalid spectral radiance." without either item.
    std::vector<cv::Mat> calc_correction(const data::Measurement* reference,
                                         const delvane_common::offsets& offsets) const;
    /// The flat-field map of projected dark images `dark` and bright images `bright` (16-bit, equal sizes).
    cv::Mat calc_ff(const std::vector<delvane_common::projected_channel>& dark,
                    const std::vector<delvane_common::projected_channel>& bright) const;

    // --- distance calibration
    bool processCalibration_distance(const Delvane1& module, std::shared_ptr<data::Measurement>& measurement) const;
    bool calcDistanceCalib(double distance_mm, std::shared_ptr<data::Measurement>& measurement) const;
    /// Flags `measurement` when an offset exceeds the limits or the offsets leave a test frame of `frame`'s size
    /// uncovered; false only when the test cube cannot be checked.
    bool verify_distanceCalib(const delvane_common::offsets& offsets, std::shared_ptr<data::Measurement>& measurement,
                              const cv::Mat& frame) const;

    // --- fields, in the order of creation
    int cube_bit_depth = 16;
    std::uint32_t max_over_illuminated = 0;
    std::string display_name;
    std::string serial_number;
    time_point calibration_date;
    std::optional<time_point> radiometric_date;  // kept, not reported
    std::string channel_id;
    std::optional<std::string> pan_channel_id;
    std::uint32_t principal_channel = 0;
    std::unique_ptr<delvane_processing::calibration> calib;
    double distance_calib_zoom = 1.0;
    std::uint32_t distance_max_offset_x = 0;
    std::uint32_t distance_max_offset_y = 0;
    std::uint32_t auto_exp_interval = 0;
    std::uint32_t auto_exp_target = 0;
    std::uint32_t auto_exp_max = 0;
    double cross_correl_zoom = 1.0;
    double cross_correl_resize = 1.0;
    std::uint16_t max_mean_dark = 0;
    std::shared_ptr<const data::ProductData> product_data;

    mutable std::mutex offsets_mutex;                                // guards current_offsets
    mutable std::optional<delvane_common::offsets> current_offsets;  // replaced by a factory distance reference

    /// The spectral-radiance correction last computed. The reference's items are held, so their addresses identify
    /// them: a freed measurement's items cannot come back at the same address while the key lives.
    struct correction_entry {
        std::shared_ptr<const data::IData> white;  // "SpRad"
        std::shared_ptr<const data::IData> dark;   // "SpRadDark"
        delvane_common::offsets offsets;
        std::vector<cv::Mat> images;
    };
    mutable std::mutex correction_mutex;  // guards correction, held for a whole computation
    mutable std::optional<correction_entry> correction;
    /// Corrections computed (cache misses that projected the reference); read by tests.
    mutable std::atomic<unsigned> correction_computations{0};

    // Cleared by the first thread that meets a mismatch of its kind, in one test-and-clear.
    mutable std::atomic<bool> integration_warning_pending{true};
    mutable std::atomic<bool> temperature_warning_pending{true};
};

/// A non-owning shared pointer, for the data readers that take one, to a measurement the caller keeps alive.
inline std::shared_ptr<const data::Measurement> borrowed(const data::Measurement* measurement)
{
    return {std::shared_ptr<const data::Measurement>(), measurement};
}
}  // namespace halvex::mods::delvane
