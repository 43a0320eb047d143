/*
 * Drives one processing context through the whole life of a sample: references first, then a
 * simulated capture in several modes, then generated frames whose results can be calculated, and
 * last a distance reference. The context carries state from step to step: references stay set for
 * later calls, and each apply uses the arguments set before it. Measurements are changed in place
 * by apply, which is why the capture is cloned and generated frames are made anew. Helpers in the
 * detail namespace look up cubes and flags, and a step that cannot be skipped ends the section by
 * throwing.
 */
#include "demo_processing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_arguments.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "delvane_synth.hpp"
#include "demo_export.hpp"
#include "demo_files.hpp"

namespace halvex::demo {

namespace demo_processing_detail {
namespace {

using mesu_ptr = std::shared_ptr<data::Measurement>;
// Applied separately to the start of the acquisition context and to the capture, so the two waits
// together can take up to a minute.
constexpr auto patience = std::chrono::seconds(30);

// Ends the section with a library exception. Being [[noreturn]], it lets callers go on after a
// failed check without a return of their own.
[[noreturn]] void fail(const std::string& text)
{
    throw common::exception_invalid_state(to_wmsg(text), 1);
}

// Finds the first cube of a measurement, or gives nullptr when the item is missing, its list is
// empty or its type is another one. The pointer is not owning, so the measurement has to be kept
// alive while the cube is used.
const data::Cube* cube_of(const data::Measurement& m)
{
    const auto item = m.getData().find(data::literals::cube_name);
    if (item == m.getData().end() || item->second.empty()) {
        return nullptr;
    }
    const auto* proc = dynamic_cast<const data::ProcDataGen*>(item->second.front().get());
    return proc == nullptr ? nullptr : proc->get_const_cube();
}

// Gives a flag's stored text without parsing it. A missing or empty item reads as "0", and "?"
// marks an item that is there but is not a string, so the two cases can be told apart in the
// output.
std::string flag_count(const data::Measurement& m, const std::string& name)
{
    const auto item = m.getData().find(name);
    if (item == m.getData().end() || item->second.empty()) {
        return "0";
    }
    const auto* text = dynamic_cast<const data::StringData*>(item->second.front().get());
    return text == nullptr ? "?" : text->get_string();
}

void print_cube(const data::Measurement& m, std::ostream& out)
{
    const auto* cube = cube_of(m);
    if (cube == nullptr) {
        out << "    no cube\n";
        return;
    }
    const auto& data = *cube->data();
    const auto& wavelengths = *cube->wavelengths_nm();
    // bytes() * 8 turns the element size into bits, so 2 bytes print as 16-bit. reshape(1) lays
    // all bands out as a single channel, which makes element 0 of cv::mean the mean over the whole
    // cube; on the unreshaped matrix it would stand for the first band at best, as cv::mean
    // handles no more than four channels.
    out << "    cube " << data.getColumns() << " x " << data.getRows() << " x " << data.getChannels() << ", "
        << data.bytes() * 8 << "-bit, wavelengths " << wavelengths.front() << " to " << wavelengths.back() << " nm in "
        << wavelengths.size() << " bands, mean count " << cv::mean(data.to_mat_const().reshape(1))[0] << "\n";
    out << "    over-illuminated pixels " << flag_count(m, data::literals::overillumination_flag_name)
        << ", pixels with a poor reference " << flag_count(m, data::literals::poor_reference_flag_name) << "\n";
}

/// The sample's simulated camera, one software capture.
mesu_ptr capture(const std::shared_ptr<factory::Calibration>& calibration, std::ostream& out)
{
    // Local to this function, so the acquisition ends when it returns; the caller keeps only the
    // measurement, through its shared pointer.
    acquisition::AcquisitionContext context(calibration);
    // Fixed once before the loop, so the 20 ms sleeps count towards the limit. A steady clock
    // keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!context.get_isInitialized()) {
        if (std::chrono::steady_clock::now() > deadline) {
            fail("The acquisition context did not come up.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto future = context.capture(false);
    if (future.wait_for(patience) != std::future_status::ready) {
        fail("The software capture was not answered.");
    }
    // The future is ready here, so get() does not block. A capture can be answered and still bring
    // no measurement, hence the separate null check.
    auto measurement = future.get();
    if (!measurement) {
        fail("The software capture gave no measurement.");
    }
    out << "  captured in mode Software from the simulated camera, integration time "
        << measurement->get_integrationTime() << " ms\n";
    return measurement;
}
}  // namespace
}  // namespace demo_processing_detail

void show_processing(const std::filesystem::path& out_dir, std::ostream& out)
{
    // Done before the calibration and the contexts are built, as their cubes come from a
    // registered module.
    sdk::register_all_modules();
    const auto directory = tools::process_path() / "calibrations" / "delvane1-synth";
    const std::string text = read_file(directory / "init.xml");
    const auto calibration = std::make_shared<factory::Calibration>(text, text, "delvane1-synth", directory, true,
                                                                    std::nullopt, std::nullopt);
    out << "  calibration " << directory.string() << ": product " << calibration->getProductData()->display_name()
        << ", cubes by the Delvane1 module\n";
    const tools::synth::DelvaneParameters parameters;
    // Makes a new raw frame with one flat value per channel, stamped with the id and date of this
    // calibration. The captures are by reference, so the calibration and parameters have to
    // outlive the lambda.
    const auto generated = [&](std::vector<unsigned> values) {
        tools::synth::RawFrameOptions options;
        options.channel_values = std::move(values);
        options.calibration_id = calibration->getUniqueId();
        options.calibration_date = calibration->getFactoryCalibrationDate();
        return tools::synth::make_raw_measurement(parameters, options);
    };

    // This single context serves all the steps below, so a reference set once also acts on every
    // later apply that uses it.
    processing::ProcessingContext context(calibration);
    // One entry for each channel of the ROI grid; the area is an int and is cast for the vector's
    // size.
    const std::vector<unsigned> dark_values(static_cast<std::size_t>(parameters.roi_grid.area()), 20);
    // The dark goes in before the white, because the white frame brings no dark of its own and
    // this one stands in for it.
    if (!context.set_dark(generated(dark_values))) {
        demo_processing_detail::fail("The generator's dark was refused.");
    }
    out << "  dark reference: a generator frame flat at 20 counts\n";
    const std::vector<unsigned> white_values(static_cast<std::size_t>(parameters.roi_grid.area()), 3000);
    if (!context.set_white(generated(white_values))) {
        demo_processing_detail::fail("The generator's white was refused.");
    }
    out << "  white reference: a generator frame flat at 3000 counts (the dark stands in for its own dark)\n";

    // A radiance reference as a recording brings it: its frame, the frame's dark and a calibration spectrum.
    auto sprad = generated(white_values);
    // The frame's own image is attached to it again under the radiance name, next to the dark and
    // the spectrum, so that one measurement carries all three parts. They have to be in place
    // before set_sprad is called.
    sprad->addDataElement(data::literals::spectral_radiance_name,
                          {data::genericdata_from_measurement(sprad, parameters.channel_id)});
    sprad->addDataElement(data::literals::spectral_radiance_dark_name,
                          {data::genericdata_from_measurement(generated(dark_values), parameters.channel_id)});
    // The two vectors pair up by position: 0.02 at 400 nm, 0.03 at 600 nm and 0.04 at 800 nm.
    sprad->addDataElement(data::literals::spectral_radiance_cal2_name,
                          {std::make_shared<const data::PointSpectrumData>(std::vector<std::uint32_t>{400, 600, 800},
                                                                           std::vector<float>{0.02f, 0.03f, 0.04f})});
    if (!context.set_sprad(sprad)) {
        demo_processing_detail::fail("The generator's spectral-radiance reference was refused.");
    }
    out << "  spectral-radiance reference: a generator frame flat at 3000 counts over its dark at 20, spectrum 0.02 "
           "to 0.04 from 400 to 800 nm\n";

    // Captured once and never processed itself; each use below works on a clone.
    const auto captured = demo_processing_detail::capture(calibration, out);
    namespace mode = data::CaptureMode;
    demo_processing_detail::mesu_ptr raw;
    demo_processing_detail::mesu_ptr reflectance;
    for (const auto capture_mode : {mode::Cube_Raw, mode::Cube_DarkSubtract, mode::Cube_Reflectance,
                                    mode::Cube_SpectralRadiance, mode::Cube_FlatFielding}) {
        // apply writes its result into the measurement it is given. Cloning keeps the capture raw,
        // so every mode starts from the same frame and the distance step can use it again.
        auto copy = captured->clone();
        context.set_arguments(processing::ProcessingArguments(capture_mode, false));
        const char* name = data::CaptureMode::dict2.at(capture_mode).c_str();
        // A refused mode is reported and skipped here. Raw and reflectance are still required, and
        // the checks after the loop enforce that.
        if (!context.apply(copy)) {
            out << "  " << name << ": refused, the sample does not offer it yet\n";
            continue;
        }
        out << "  " << name << ":\n";
        demo_processing_detail::print_cube(*copy, out);
        if (capture_mode == mode::Cube_Raw) {
            // Only the raw and reflectance results are kept past the loop, because they are saved
            // and exported below.
            raw = copy;
        } else if (capture_mode == mode::Cube_Reflectance) {
            reflectance = copy;
        }
    }
    if (!raw) {
        demo_processing_detail::fail("The raw cube was not made.");
    }

    // Path and name have to be set before save and before getFilePath is used in the messages.
    raw->setPath(out_dir.string());
    raw->setName("delvane1_raw");
    if (!raw->save(false, true)) {
        demo_processing_detail::fail("Could not save " + raw->getFilePath() + ".");
    }
    out << "  raw cube saved as " << raw->getFilePath() << "\n";
    export_tiff_and_envi(raw, out_dir / "export" / "delvane1", out);
    if (!reflectance) {
        demo_processing_detail::fail("The reflectance cube was not made.");
    }
    reflectance->setPath(out_dir.string());
    reflectance->setName("delvane1_reflectance");
    if (!reflectance->save(false, true)) {
        demo_processing_detail::fail("Could not save " + reflectance->getFilePath() + ".");
    }
    out << "  reflectance cube saved as " << reflectance->getFilePath() << "\n";
    export_tiff_and_envi(reflectance, out_dir / "export" / "delvane1", out);

    // Flat channels give a cube whose voxels the generator computes by hand.
    std::vector<unsigned> flat;
    for (int j = 0; j < parameters.roi_grid.area(); ++j) {
        // Channel 0 gets 200, channel 1 gets 350, channel 2 gets 500 and so on. As all values
        // differ, a mix-up of channels would show in the voxel.
        flat.push_back(200 + 150 * static_cast<unsigned>(j));
    }
    auto frame = generated(flat);
    context.set_arguments(processing::ProcessingArguments(mode::Cube_Raw, false));
    if (!context.apply(frame) || demo_processing_detail::cube_of(*frame) == nullptr) {
        demo_processing_detail::fail("The generator frame was not processed.");
    }
    const cv::Mat cube = demo_processing_detail::cube_of(*frame)->data()->to_mat_const();
    const int x = parameters.target.width / 2;
    const int y = parameters.target.height / 3;
    // Band index from 0, so the cube needs at least six bands.
    const std::size_t k = 5;
    const std::vector<double> values(flat.begin(), flat.end());
    // ptr(y) is the start of row y, and the bands of a pixel lie side by side: with 10 bands,
    // pixel 3 and band 5 would be element 35 of the row.
    out << "  generator frame of flat channels, voxel (" << x << ", " << y << ") at "
        << tools::synth::wavelengths(parameters)[k] << " nm: " << cube.ptr<std::uint16_t>(y)[x * cube.channels() + k]
        << ", analytic " << tools::synth::expected_voxel(parameters, values, x, y, k) << "\n";

    // Its reflectance against the flat white and dark: (counts - 20) / (3000 - 20) in units of 1/10000.
    context.set_arguments(processing::ProcessingArguments(mode::Cube_Reflectance, false));
    // A new frame with the same channel values, since the earlier one has already been processed
    // into a raw cube.
    auto reflectance_frame = generated(flat);
    if (!context.apply(reflectance_frame) || demo_processing_detail::cube_of(*reflectance_frame) == nullptr) {
        demo_processing_detail::fail("The generator frame's reflectance was not made.");
    }
    const cv::Mat reflectance_cube = demo_processing_detail::cube_of(*reflectance_frame)->data()->to_mat_const();
    // Rounded first because the cube holds whole counts. A voxel of 1510 counts, for example,
    // gives (1510 - 20) * 10000 / 2980 = 5000.
    const double counts = std::round(tools::synth::expected_voxel(parameters, values, x, y, k));
    out << "  its reflectance: " << reflectance_cube.ptr<std::uint16_t>(y)[x * reflectance_cube.channels() + k]
        << ", analytic " << (counts - 20.0) * 10000.0 / (3000.0 - 20.0) << "\n";

    // A distance reference computed for an object at 1500 mm, then the capture's raw cube made with it.
    if (!context.calc_distance_calib(1500.0)) {
        demo_processing_detail::fail("No distance reference was computed for 1500 mm.");
    }
    // Fetches the reference just computed, which the context also keeps. The comparisons with
    // analytic values were made before it existed, so it has no part in them.
    const auto distance = context.get_distance_calib(nullptr);
    const delvane_common::offsets offsets(distance.get(), "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM",
                                          "DISTANCE_PAN_OFFSETS", "DISTANCE_IS_FACTORY", "PAN_DIST_ZOOM",
                                          "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    // Stays 0 when the reference holds no cube offsets, as value_or then gives an empty list.
    float largest = 0.0F;
    for (const auto& offset : offsets.get_cube_offsets().value_or(delvane_common::offsets::point_list{})) {
        // Takes the larger single component and not the length of the vector: an offset of (3, -4)
        // counts as 4, not 5.
        largest = std::max({largest, std::abs(offset.x), std::abs(offset.y)});
    }
    const bool flagged = distance->has_tag(data::literals::poor_reference_flag_name);
    out << "  distance reference for 1500 mm: largest channel offset " << largest << " px, "
        << (flagged
                ? "flagged: " + demo_processing_detail::flag_count(*distance, data::literals::poor_reference_flag_name)
                : "not flagged")
        << "\n";
    // Starts again from the untouched capture, so this cube can be compared with the first
    // Cube_Raw above.
    auto at_distance = captured->clone();
    // Needed because the last arguments set were for reflectance.
    context.set_arguments(processing::ProcessingArguments(mode::Cube_Raw, false));
    if (!context.apply(at_distance)) {
        demo_processing_detail::fail("The raw cube with the distance reference was not made.");
    }
    out << "  Cube_Raw with the 1500 mm distance reference:\n";
    demo_processing_detail::print_cube(*at_distance, out);
}

}  // namespace halvex::demo
