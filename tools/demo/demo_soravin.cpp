/*
 * Pushes a synthetic ramp frame through a processing context and checks the resulting cube against
 * a formula. The calibration comes from the shared cache and drives both the context and the
 * identity stamped on the frame. The parameters and base value that build the ramp are reused for
 * the expected voxels, so both columns of the printout describe the same frame.
 */
#include "demo_soravin.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "soravin_synth.hpp"

namespace halvex::demo {
void show_soravin(std::ostream& out)
{
    sdk::register_all_modules();
    const auto directory = tools::process_path() / "calibrations" / "vn407-synth";
    const auto calibration = factory::CalibrationCache::get_instance().get_Calibration(directory);
    processing::ProcessingContext context(calibration);  // raw mode by default

    const tools::synth::SoravinParameters parameters;
    constexpr std::uint16_t base = 1000;
    auto measurement = tools::synth::make_soravin_ramp_measurement(parameters, base);
    // The frame is synthesized, not captured, so the calibration's id, product data and date are
    // copied onto it by hand before it is processed.
    measurement->setUniqueFactoryFilename(calibration->getUniqueId());
    measurement->setProductData(calibration->getProductData());
    measurement->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));
    const bool processed = context.apply(measurement);
    const auto item = measurement->getData().find(data::literals::cube_name);
    if (!processed || item == measurement->getData().end()) {
        throw common::exception_invalid_state(translate("The VN407 sample gave no cube."), 1);
    }
    // A cast to a reference throws std::bad_cast for another item type instead of giving null.
    const auto* cube = dynamic_cast<const data::ProcDataGen&>(*item->second.front()).get_const_cube();
    const auto& values = *cube->data();
    out << "  calibration " << directory.filename().string() << ": ramp frame " << parameters.sensor_width << " x "
        << parameters.sensor_height << " in raw mode gives a cube of " << values.getRows() << " x "
        << values.getColumns() << " x " << values.getChannels() << ", bit depth " << cube->bit_depth() << "\n";
    constexpr std::uint32_t row = 7;
    constexpr std::uint32_t column = 30;
    const cv::Mat header = values.to_mat_const();
    // Voxels lie row by row with the channels of a pixel side by side: 7 whole rows and 30 pixels
    // are skipped, each counted in channels. This needs 16-bit values without padding between
    // rows.
    const auto* pixel = header.ptr<std::uint16_t>() + (row * values.getColumns() + column) * values.getChannels();
    out << "  pixel (" << row << ", " << column << "), wavelength nm: value / by hand\n";
    // Samples channels 0, 31, 62 and so on, to keep the list short.
    for (std::uint32_t k = 0; k < values.getChannels(); k += 31) {
        out << "    " << cube->wavelengths_nm()->at(k) << ": " << pixel[k] << " / "
            << tools::synth::soravin_expected_voxel(parameters, base, row, column, k) << "\n";
    }
}
}  // namespace halvex::demo
