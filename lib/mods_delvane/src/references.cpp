// Preparing dark and spectral-radiance references of a Delvane1.
#include <cstdint>
#include <cstdio>

#include <Eigen/Core>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/spline.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;

// T must be the cube's real element type, because the untyped pointer is cast without a check. The
// sum needs 64 bits: 65538 full-scale 16-bit values would already overflow 32.
template <typename T>
std::uint64_t sum_of(const data::IGenericData& cube)
{
    const auto* values = static_cast<const T*>(cube.get_const_anonymous());
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0, n = cube.length(); i < n; ++i)
        sum += values[i];
    return sum;
}
}  // namespace

// Builds the cube first, then judges it by its mean count. A dark that is too bright is still
// accepted: the method returns true and only adds a flag item that carries the mean as text.
bool Delvane1::pimpl::processCalibration_dark(const Delvane1& module, std::shared_ptr<data::Measurement>& measurement,
                                              const data::Measurement* distance) const
{
    module.cubalize_raw(measurement, distance);
    const auto* cube = get_measurement_raw_ptr(*measurement, lit::cube_name);
    // dynamic_cast of a null pointer gives null, so a missing cube leaves both flags false and
    // ends in the exception below.
    const bool u8 = dynamic_cast<const data::GenericData<const unsigned char>*>(cube) != nullptr;
    const bool u16 = dynamic_cast<const data::GenericData<const unsigned short>*>(cube) != nullptr;
    // One message is logged for each type that does not match, so a valid cube also produces one.
    for (const bool is_type : {u8, u16}) {
        if (!is_type)
            log_debug("loaded cube has wrong format for pointer conversion(Delvane1::get_measurement_raw_ptr)");
    }
    if (!u8 && !u16) {
        log_warning(translate("loaded cube has unknown format (Delvane1::processCalibration_dark)"), "vurex_libs");
        throw common::exception_invalid_state(translate("invalid state exception"), 1);
    }
    // An empty cube counts as processed; leaving here also keeps the divisions below from dividing
    // by zero.
    const std::uint64_t n = cube->getColumns() * cube->getRows() * cube->getChannels();
    if (n == 0)
        return true;
    // 8-bit counts come to the 12-bit scale before the comparison.
    const std::uint64_t mean = u16 ? sum_of<unsigned short>(*cube) / n : 16 * sum_of<unsigned char>(*cube) / n;
    // The mean is a truncated integer. The factor 16 is applied before the division to keep the
    // fraction of 8-bit data: a sum of 250 over 100 values gives 40, where 16 * 2 would give 32.
    if (mean > max_mean_dark) {
        log_warning(translate("Poor dark, too many high counts detected."), "vurex_libs");
        char text[32];
        // A 64-bit number has at most 20 decimal digits, so 32 characters are enough.
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(mean));
        measurement->addDataElement(lit::overillumination_flag_name, {std::make_shared<const data::StringData>(text)});
    }
    return true;
}

// Resamples the source spectrum onto the wavelengths of the current calibration. Without a usable
// source it changes nothing and succeeds only if a resampled spectrum is already there.
bool Delvane1::pimpl::processCalibration_sprad(const Delvane1&, std::shared_ptr<data::Measurement>& measurement) const
{
    const auto& items = measurement->getData();
    const auto found = items.find(lit::spectral_radiance_cal2_name);
    const data::PointSpectrumData* spectrum = nullptr;
    if (found != items.end() && !found->second.empty())
        spectrum = dynamic_cast<const data::PointSpectrumData*>(found->second.front().get());
    if (spectrum == nullptr)
        return measurement->has_tag(lit::spectral_radiance_cal_name);

    // Clears the earlier result so that only the new one remains. `spectrum` is a raw pointer into
    // the source item, which has to stay in the measurement until its time and load level are read
    // below.
    measurement->del_Data(lit::spectral_radiance_cal_name);
    const auto& wavelengths = spectrum->get_wavelengths();
    const auto& values = spectrum->get_values();
    Eigen::VectorXd x(static_cast<Eigen::Index>(wavelengths.size()));
    Eigen::VectorXd y(static_cast<Eigen::Index>(values.size()));
    for (std::size_t i = 0; i < wavelengths.size(); ++i)
        x[static_cast<Eigen::Index>(i)] = wavelengths[i];
    for (std::size_t i = 0; i < values.size(); ++i)
        y[static_cast<Eigen::Index>(i)] = values[i];
    log_debug("Reprocessing SpRad for current dispersion");
    const common::SplineFunction spline(x, y);
    std::vector<std::uint32_t> new_wavelengths;
    std::vector<float> new_values;
    // One value is produced for each calibrated wavelength in the calibration's order, so position
    // i in both lists belongs together. The spline is evaluated in double and narrowed to float at
    // the end.
    for (const unsigned int w : *calib->get_wavelengths()) {
        new_wavelengths.push_back(w);
        new_values.push_back(static_cast<float>(spline(static_cast<double>(w))));
    }
    // The spectrum is replaced last: the item it reads lives in the map until then.
    auto resampled = std::make_shared<const data::PointSpectrumData>(std::move(new_wavelengths), std::move(new_values),
                                                                     spectrum->get_time(), spectrum->get_load_level());
    measurement->addDataElement(lit::spectral_radiance_cal_name, {resampled});
    log_debug("Done reprocessing SpRad");
    return true;
}
}  // namespace halvex::mods::delvane
