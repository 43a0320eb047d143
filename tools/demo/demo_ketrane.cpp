/*
 * Takes one synthetic ramp measurement from calibration lookup to raw cube and prints sampled
 * bands of one spectrum as pairs, processed value first and hand value second. The calibration,
 * the generator parameters and the processing context have to describe the same sample, so the
 * parameters that make the frame also index the cube and feed the hand calculation. The context
 * works on the measurement in place, and the cube is then read out of that same object.
 */
#include "demo_ketrane.hpp"

#include <cmath>
#include <cstdint>
#include <memory>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "ketrane_synth.hpp"

namespace halvex::demo {
void show_ketrane(std::ostream& out)
{
    namespace synth = tools::synth;
    sdk::register_all_modules();
    const auto directory = tools::process_path() / "calibrations" / "kx407-synth";
    const auto calibration = factory::CalibrationCache::get_instance().get_Calibration(directory);
    const synth::KetraneParameters p;  // the sample's parameters
    auto m = synth::make_ketrane_measurement(p, {});
    m->setUniqueFactoryFilename(calibration->getUniqueId());
    m->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));

    processing::ProcessingContext context(calibration);
    context.set_arguments(processing::ProcessingArguments(data::CaptureMode::Cube_Raw, false));
    if (!context.apply(m)) {
        throw common::exception_invalid_state(to_wmsg("The KX407 sample did not process."), 1);
    }
    // A missing cube item throws from at(), and an item of another type throws std::bad_cast from
    // the reference cast. The references from here on point into m, which has to stay alive until
    // the printing is done.
    const auto& proc = dynamic_cast<const data::ProcDataGen&>(*m->getData().at(data::literals::cube_name).front());
    const data::Cube& cube = *proc.get_const_cube();
    const auto* values = dynamic_cast<const data::GenericData<const std::uint16_t>*>(cube.data().get());
    if (values == nullptr) {
        throw common::exception_invalid_state(to_wmsg("The KX407 cube is not 16-bit."), 1);
    }
    const std::uint64_t* size = cube.size();
    out << "  " << p.display_name << ": " << p.lines << " assigned-pixel lines on a " << p.frame_positions << " x "
        << p.frame_lines << " ramp frame\n"
        << "  raw cube " << size[0] << " x " << size[1] << " x " << size[2] << ", bands "
        << cube.wavelengths_nm()->front() << " to " << cube.wavelengths_nm()->back() << " nm\n";
    const std::uint32_t r = 7;
    const std::uint32_t c = 12;
    // Bands lie next to each other within a pixel, and p.grid pixels make a row, so band j of this
    // pixel is at (7 * grid + 12) * bands + j.
    const auto* v = static_cast<const std::uint16_t*>(values->get_const_anonymous());
    out << "  spectrum at (" << r << ", " << c << "), cube beside hand value:";
    // Samples bands 0, 31, 62 and so on below p.bands; the last band is printed only when its
    // index is a multiple of 31.
    for (std::uint32_t j = 0; j < p.bands; j += 31) {
        out << "  " << (*cube.wavelengths_nm())[j] << " nm " << v[(r * p.grid + c) * p.bands + j] << "/"
            << synth::ketrane_ramp_value(p, r, c, j);
    }
    out << "\n";
}
}  // namespace halvex::demo
