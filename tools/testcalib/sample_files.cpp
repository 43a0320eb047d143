/*
 * Writes a ready-to-use sample directory for one camera line: the calibration first, then a scene
 * and the references, all made from the line's default parameters. write_sample picks the line's
 * function, which writes init.xml, loads it back through the calibration cache and passes the
 * loaded calibration to save() and write_references(). That order is fixed, because the
 * measurements take their id, date and product data from the loaded calibration, and its
 * capabilities decide which references are written.
 */
#include "sample_files.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/mods/product.hpp>

#include "delvane_synth.hpp"
#include "ketrane_synth.hpp"
#include "soravin_synth.hpp"

namespace halvex::tools::synth {
namespace sample_files_detail {
using measurement_ptr = std::shared_ptr<data::Measurement>;
namespace caps = data::OperatingModeCapabilities;

// Names `calibration` as the one the measurement was taken with, and stores it as `directory`/`name`.qv3.
void save(const factory::Calibration& calibration, const measurement_ptr& m, const std::filesystem::path& directory,
          const std::string& name)
{
    // Needed for the "references" folder, which nothing creates before the first reference is
    // saved.
    std::filesystem::create_directories(directory);
    // Changes the caller's measurement, and has to happen before save() so that the stored file
    // carries the calibration's identity.
    m->setUniqueFactoryFilename(calibration.getUniqueId());
    m->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration.getFactoryCalibrationDate()));
    m->setProductData(calibration.getProductData());
    m->setCalibFile(calibration.get_calib_file());
    m->setPath(directory.string());
    m->setName(name);
    // A failed save is reported by the return value; turning it into an exception stops the sample
    // at the first file that could not be written.
    if (!m->save(false, true)) {
        throw std::runtime_error("could not save " + (directory / (name + ".qv3")).string());
    }
}

// A spectral-radiance reference as a calibration lab records one: the frame of a radiance standard ("SpRad"), its
// dark frame ("SpRadDark") and the standard's spectrum ("SpRadCal2", resampled to the bands when it is set). With
// `as_cubes` the frames are stored as the raw cubes the module makes of them.
measurement_ptr radiance_reference(const factory::Calibration& calibration, measurement_ptr standard,
                                   measurement_ptr dark, const std::string& channel, bool as_cubes)
{
    auto frame_item = [&](measurement_ptr frame) -> std::shared_ptr<const data::IData> {
        if (!as_cubes) {
            return std::dynamic_pointer_cast<const data::IData>(data::genericdata_from_measurement(frame, channel));
        }
        // save() sets this id only on the finished reference, but the cube is made here, before
        // that, and the dark frame never passes through save() at all.
        frame->setUniqueFactoryFilename(calibration.getUniqueId());
        calibration.get_product()->cubalize_raw(frame, nullptr);
        return frame->getData().at(data::literals::cube_name).front();
    };
    // Shares the object, no copy: the result is the caller's `standard` with three elements added,
    // still holding its own raw frame. Of `dark` only the one item is taken over.
    auto reference = standard;
    reference->addDataElement(data::literals::spectral_radiance_name, {frame_item(standard)});
    reference->addDataElement(data::literals::spectral_radiance_dark_name, {frame_item(dark)});
    // 1.0 at 400 nm rising by 0.001 per nm: radiance in the library's units, the same at every pixel.
    reference->addDataElement(
        data::literals::spectral_radiance_cal2_name,
        {std::make_shared<const data::PointSpectrumData>(std::vector<std::uint32_t>{400, 500, 600, 700, 800},
                                                         std::vector<float>{0.9f, 1.0f, 1.1f, 1.2f, 1.3f})});
    return reference;
}

// Writes the references that the calibration's modes accept.
void write_references(const factory::Calibration& calibration, const std::filesystem::path& directory,
                      const measurement_ptr& dark, const measurement_ptr& white, const measurement_ptr& radiance)
{
    // Only the mode named "Internal" counts. Without it accepts() is false for every code and no
    // reference is written; a capability listed in another mode alone has no effect.
    const auto all = calibration.get_capabilities();
    const auto internal = all.find("Internal");
    auto accepts = [&](caps::OperatingModeCapabilities code) {
        return internal != all.end() && internal->second.contains(code);
    };
    const auto folder = directory / "references";
    if (accepts(caps::PROCESSING_SET_DARK)) {
        save(calibration, dark, folder, "dark");
    }
    if (accepts(caps::PROCESSING_SET_WHITE)) {
        save(calibration, white, folder, "white");
    }
    // A line without a radiance standard passes null, which skips this file even if the mode would
    // accept one.
    if (accepts(caps::PROCESSING_SET_SPRADCALIB) && radiance) {
        save(calibration, radiance, folder, "spectral_radiance");
    }
}

// The directory must already hold the calibration, so call this after the line's write function.
std::shared_ptr<factory::Calibration> load(const std::filesystem::path& directory)
{
    return factory::CalibrationCache::get_instance().get_Calibration(directory);
}

void delvane(const std::filesystem::path& directory)
{
    const DelvaneParameters p;
    write_delvane_calibration(p, directory);
    const auto calibration = load(directory);
    // One value for each channel of the mosaic, all equal. Each call builds a new measurement, so
    // the dark frame inside the radiance reference and the one saved as "dark" are separate
    // objects and changes to one do not reach the other.
    auto flat = [&](unsigned value) {
        RawFrameOptions options;
        options.channel_values.assign(static_cast<std::size_t>(p.roi_grid.area()), value);
        return make_raw_measurement(p, options);
    };
    save(*calibration, make_raw_measurement(p, RawFrameOptions{}), directory, "scene");  // 100 + 50 per channel
    write_references(*calibration, directory, flat(100), flat(3000),
                     radiance_reference(*calibration, flat(2100), flat(100), p.channel_id, false));
}

void ketrane(const std::filesystem::path& directory)
{
    const KetraneParameters p;
    write_ketrane_calibration(p, directory);
    const auto calibration = load(directory);
    // The levels used below, 100, 2100 and 3000, stay under the 4095 of the default 12 bits. Less
    // the dark level they leave 2000 for the radiance standard and 2900 for the white.
    auto flat = [&](std::uint16_t value) {
        KetraneFrameOptions options;
        options.flat_value = value;
        return make_ketrane_measurement(p, options);
    };
    save(*calibration, make_ketrane_measurement(p, KetraneFrameOptions{}), directory, "scene");  // the ramp
    write_references(*calibration, directory, flat(100), flat(3000),
                     radiance_reference(*calibration, flat(2100), flat(100), p.channel_id, true));
}

void soravin(const std::filesystem::path& directory)
{
    const SoravinParameters p;
    write_soravin_calibration(p, directory);
    const auto calibration = load(directory);
    save(*calibration, make_soravin_ramp_measurement(p, 1000), directory, "scene");
    // The "Internal" mode of this line's calibration lists no PROCESSING_SET_ capability, so these
    // frames are built but not written, and the sample has no "references" folder.
    write_references(*calibration, directory, make_soravin_ramp_measurement(p, 0),
                     make_soravin_ramp_measurement(p, 3000), nullptr);
}
}  // namespace sample_files_detail

void write_sample(const std::string& line, const std::filesystem::path& directory)
{
    if (line == "delvane") {
        sample_files_detail::delvane(directory);
    } else if (line == "ketrane") {
        sample_files_detail::ketrane(directory);
    } else if (line == "soravin") {
        sample_files_detail::soravin(directory);
    } else {
        // Names are matched exactly, including case, and an unknown one throws before anything is
        // written.
        throw std::invalid_argument("unknown camera line '" + line + "'");
    }
}
}  // namespace halvex::tools::synth
