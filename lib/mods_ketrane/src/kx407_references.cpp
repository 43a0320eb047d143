// Reference preparation (dark, white, spectral radiance), raw sensor metrics and exposure metrics.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <halvex/common/log.hpp>
#include <halvex/common/spline.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/mods/ketrane/data_access.hpp>

#include "kx407_impl.hpp"

namespace halvex::mods::ketrane {
namespace {
using u16_data = data::GenericData<const unsigned short>;

// The text is cut at 63 characters plus the terminating null, because snprintf never writes past
// the size it is given. The format must match the argument types exactly, since nothing converts
// them on the way.
template <typename... A>
std::string printed(const char* format, A... values)
{
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

bool has_item(const data::Measurement& measurement, const std::string& name)
{
    return measurement.getData().count(name) != 0;
}

// The 16-bit values of the measurement's own "cube" after a raw assembly; null after the error `missing`.
const std::uint16_t* own_cube(const data::Measurement& measurement, const std::string& missing, std::uint64_t values)
{
    // The returned pointer is borrowed from the measurement's cube item, so it stays usable only
    // while that item is kept. Deleting or reassembling the cube ends its life.
    const auto& items = measurement.getData();
    const auto found = items.find(data::literals::cube_name);
    if (found == items.end()) {
        log_error(translate(missing), "vurex_libs");
        return nullptr;
    }
    const auto* proc = dynamic_cast<const data::ProcDataGen*>(found->second.front().get());
    const data::Cube* cube = proc != nullptr ? proc->get_const_cube() : nullptr;
    const auto* typed = cube != nullptr ? dynamic_cast<const u16_data*>(cube->data().get()) : nullptr;
    // The length test protects the callers' loops, which index up to `values` without further
    // checks. A cube of another element type fails the cast and ends in the same error as a short
    // one.
    if (typed == nullptr || typed->length() < values) {
        log_error(translate("Unknown format."), "vurex_libs");
        return nullptr;
    }
    return static_cast<const std::uint16_t*>(typed->get_const_anonymous());
}

// The reference's raw cube assembled anew with `max_value` as the readout's maximum; null after the error `missing`.
const std::uint16_t* fresh_raw_cube(const KX407& module, std::shared_ptr<data::Measurement>& measurement,
                                    std::uint16_t max_value, const std::string& bad, const std::string& missing,
                                    std::uint64_t values)
{
    // The old cube goes first. If the assembly then yields none, own_cube reports the missing item
    // instead of handing out values made with another maximum.
    measurement->del_Data(data::literals::cube_name);
    module.cubalize_raw_internal(measurement, max_value);
    // An over-illuminated reference only causes a warning here; its values are still returned and
    // the caller goes on to its own criteria.
    if (has_item(*measurement, data::literals::overillumination_flag_name)) {
        log_warning(translate(bad), "vurex_libs");
    }
    return own_cube(*measurement, missing, values);
}

// The spectrum resampled at `wavelengths` with the spline through it; the spectrum's two further values kept.
data::PointSpectrumData resampled(const data::PointSpectrumData& spectrum,
                                  const std::vector<std::uint32_t>& wavelengths)
{
    const auto& x = spectrum.get_wavelengths();
    const auto& y = spectrum.get_values();
    Eigen::VectorXd xs(static_cast<Eigen::Index>(x.size()));
    Eigen::VectorXd ys(static_cast<Eigen::Index>(y.size()));
    // The loop runs over the wavelengths and reads a value for each, so the spectrum must hold as
    // many values as wavelengths. Both are widened to double for the spline.
    for (std::size_t i = 0; i < x.size(); ++i) {
        xs[static_cast<Eigen::Index>(i)] = x[i];
        ys[static_cast<Eigen::Index>(i)] = y[i];
    }
    const common::SplineFunction spline(xs, ys);
    std::vector<float> values;
    values.reserve(wavelengths.size());
    for (const std::uint32_t w : wavelengths) {
        values.push_back(static_cast<float>(spline(w)));
    }
    return data::PointSpectrumData(wavelengths, std::move(values), spectrum.get_time(), spectrum.get_load_level());
}
}  // namespace

// Decides whether a measurement can serve as a reference. Dark and white are assembled anew and
// fail only when no usable cube results; a poor one still returns true but carries the
// over-illumination flag item. Spectral radiance fails when the measurement has neither the
// recorded nor the resampled spectrum.
bool KX407::processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type, Ref) const
{
    const Properties& p = impl_->p;
    const std::uint64_t x = p.spec_resolution_x;
    const std::uint64_t y = p.spec_resolution_y;
    const std::uint64_t b = p.band_count;
    switch (type) {
    case data::CalibrationType::Dark: {
        const std::uint16_t* values = fresh_raw_cube(
            *this, measurement, p.dark_oi_cnt,
            "Dark is a bad measurement. You should not use it as calibration reference.",
            "Internal error with setting dark.", x * y * b);
        if (values == nullptr) {
            return false;
        }
        log_debug("checking dark criteria");
        // An empty dimension would make the divisions below divide by zero, so the criterion is
        // skipped and the dark is accepted.
        if (x != 0 && y != 0 && b != 0) {
            std::uint64_t total = 0;
            for (std::uint64_t i = 0; i < x * y * b; ++i) {
                total += values[i];
            }
            // Dividing in three steps gives the same whole number as dividing by the product: a
            // total of 83 over 2 x 2 x 2 values goes 41, 20, 10, and 83 / 8 also truncates to 10.
            // The fraction is lost, so a limit of 10 still admits a true mean of 10.9.
            const std::uint64_t mean = total / x / y / b;
            if (mean > p.max_mean_dark) {
                log_warning(translate("Poor dark, too many high counts detected."), "vurex_libs");
                add_string_data(*measurement, data::literals::overillumination_flag_name, printed("%lu", mean));
            }
        }
        return true;
    }
    case data::CalibrationType::White: {
        const std::uint16_t* values = fresh_raw_cube(
            *this, measurement, p.overillumination_threshold,
            "White is a bad measurement. You should not use it as calibration reference.",
            "Internal error with setting white.", x * y * b);
        if (values == nullptr) {
            return false;
        }
        const double n = static_cast<double>(x * y);
        // Counted wide: with 256 bands or more an 8-bit count would wrap and pass a poor white.
        unsigned failed = 0;
        // Each band is judged on its own over all pixels, with the variance taken as the mean
        // square minus the squared mean. Values 10 and 14 give sum 24 and squares 296, hence 148 -
        // 144 = 4. Whole-number sums keep the accumulation exact until the division.
        for (std::uint64_t band = 0; band < b; ++band) {
            std::uint64_t sum = 0;
            std::uint64_t squares = 0;
            for (std::uint64_t px = 0; px < x * y; ++px) {
                const std::uint64_t v = values[px * b + band];
                sum += v;
                squares += v * v;
            }
            const double mean = static_cast<double>(sum) / n;
            const double variance = static_cast<double>(squares) / n - mean * mean;
            if (variance > p.max_std_white) {
                ++failed;
                log_warning(translate("Poor white, too high standard deviation detected."), "vurex_libs");
            }
        }
        // Up to calib_exceptions_count failing bands are tolerated. Beyond that the flag item
        // stores how many bands failed, and the white is still returned as processed.
        if (failed > p.calib_exceptions_count) {
            log_warning(translate("Error count for failures exceeded. Marking white as poor."), "vurex_libs");
            add_string_data(*measurement, data::literals::overillumination_flag_name, printed("%d", failed));
        }
        return true;
    }
    case data::CalibrationType::SpectralRadiance: {
        const auto recorded = extract_container_ptr<data::PointSpectrumData>(
            measurement.get(), "sprad spectrum", data::literals::spectral_radiance_cal2_name);
        if (!recorded) {
            // A reference that carries only the resampled spectrum is used as it is.
            return has_item(*measurement, data::literals::spectral_radiance_cal_name);
        }
        log_debug("Reprocessing SpRad for current dispersion");
        // Resampling starts from the recorded spectrum each time, so repeated calls do not pile up
        // interpolation errors. The new spectrum is complete before the old item is deleted, so an
        // exception in the spline leaves the measurement as it was.
        auto spectrum = std::make_shared<const data::PointSpectrumData>(resampled(*recorded, *impl_->wavelengths));
        measurement->del_Data(data::literals::spectral_radiance_cal_name);
        measurement->addDataElement(data::literals::spectral_radiance_cal_name, {std::move(spectrum)});
        log_debug("Done reprocessing SpRad");
        return true;
    }
    default: return true;
    }
}

void KX407::addRawSensorMetrics(MeasurementRef measurement) const
{
    const Properties& p = impl_->p;
    const auto raw = extract_container_ptr<u16_data>(measurement.get(), "raw", p.spec_channel_id);
    // Besides a missing image, an empty one is turned away here because both averages below divide
    // by the length.
    if (!raw || raw->length() == 0) {
        log_error(translate("Raw sensor image not available, can't compute metrics."), "vurex_libs");
        return;
    }
    const auto* values = static_cast<const std::uint16_t*>(raw->get_const_anonymous());
    const std::uint64_t n = raw->length();
    std::uint64_t sum = 0;
    std::uint64_t over = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        sum += values[i];
        // A value equal to the threshold counts as over-illuminated. With a threshold of 4000, the
        // values 3999, 4000 and 4001 give a count of 2 and a fraction of 0.666667.
        over += values[i] >= p.overillumination_threshold ? 1 : 0;
    }
    add_string_data(*measurement, data::literals::spec_raw_avg,
                    printed("%f", static_cast<double>(sum) / static_cast<double>(n)));
    add_string_data(*measurement, data::literals::spec_raw_oi_cnt, printed("%lu", over));
    add_string_data(*measurement, data::literals::spec_raw_oi_frac,
                    printed("%f", static_cast<double>(over) / static_cast<double>(n)));
}

data::AutoExposureMetrics KX407::calcExposureMetrics(MeasurementRef measurement) const
{
    const Properties& p = impl_->p;
    // The assembly works on the caller's measurement, and both the cube and the over-illumination
    // flag read below are taken from it afterwards.
    cubalize_raw_internal(measurement, p.overillumination_threshold);
    const std::uint64_t x_count = p.spec_resolution_x;
    const std::uint64_t y_count = p.spec_resolution_y;
    const std::uint64_t b = p.band_count;
    const auto cube = extract_cube_ptr(measurement.get(), "raw");
    if (cube == nullptr || cube->length() < x_count * y_count * b) {
        return {-1.0, 0.0};  // no cube: no metric, rather than a dark reading
    }
    const auto* values = static_cast<const std::uint16_t*>(cube->get_const_anonymous());
    std::uint64_t total = 0;
    double count = 0;
    // Only every fifth pixel in each direction is sampled: 12 columns give the positions 0, 5 and
    // 10. Each sample contributes its brightest band, so one strong band is not averaged away by
    // dark ones.
    for (std::uint64_t x = 0; x < x_count; x += 5) {
        for (std::uint64_t y = 0; y < y_count; y += 5) {
            std::uint16_t top = 0;
            for (std::uint64_t band = 0; band < b; ++band) {
                top = std::max(top, values[b * (x * y_count + y) + band]);
            }
            total += top;
            count += 1;
        }
    }
    double over = 0;
    const auto& items = measurement->getData();
    const auto found = items.find(data::literals::overillumination_flag_name);
    const auto* flag = found != items.end() && !found->second.empty()
                           ? dynamic_cast<const data::StringData*>(found->second.front().get())
                           : nullptr;
    if (flag != nullptr) {
        try {
            // The flag item holds its count as text. stoul throws when the text has no leading
            // number or the number is too large, and the handler then falls back to zero.
            over = static_cast<double>(std::stoul(flag->get_string()));
        } catch (const std::exception&) {
            over = 0;  // a flag without a count counts none
        }
    }
    return {static_cast<double>(total) / count / 1842.75, over / count};
}
}  // namespace halvex::mods::ketrane
