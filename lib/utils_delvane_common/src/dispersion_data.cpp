/*
 * Reads and writes the calibration record of the dispersion model, from encoded XML nodes or from
 * files in a directory. Both constructors open their documents and pass them to the same loaders,
 * load_disp and load_bad_pix, so versions are checked alike for either source. The map mode
 * selects the form of the record: 1 holds a finished wavelength map, 2 holds filter parameters
 * from which the map is derived when a table is first computed. The bad-pixel document is optional
 * on loading. Saving ends with a Base64 copy made from the bad-pixel file, which must be closed by
 * then.
 */
#include <halvex/delvane_common/dispersion.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/delvane_common/embedded_chunk.hpp>

#include "dispersion_pimpl.hpp"
#include "matrix_reader.hpp"
#include "record_storage.hpp"

namespace halvex::delvane_common {
namespace {
constexpr const char* dispersion_file = "dispersion.xml.gz";
constexpr const char* bad_pixel_file = "bad_px_pos.xml.gz";
constexpr const char* bad_pixel_text_file = "bad_px_pos.xml.gz.b64";

// Expected and found versions go to the debug log; the exception itself carries just the general
// translated text.
[[noreturn]] void refuse_version(const char* what, const char* expected, const std::string& found)
{
    log_debug(std::string("incompatible calibration data chunk (") + what + "). Expected: '" + expected + "' got: '" +
              found + "'");
    throw common::exception_incompatible_version(translate("version incompatible"), 1);
}

// The Base64 copy is the text form a product node's bad-pixel chunk carries; it is a convenience beside the file,
// so failing to write it loses nothing the file does not hold.
void write_text_copy(const std::filesystem::path& directory)
{
    std::ifstream in(directory / bad_pixel_file, std::ios::binary);
    // The iterators read the stream buffer directly and do not set the stream's end-of-file flags,
    // so the later test of in tells whether the file could be opened.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(directory / bad_pixel_text_file, std::ios::binary | std::ios::trunc);
    out << common::base64_encode(bytes);
    // Closing flushes the remaining bytes, so a write that fails at that point still shows in the
    // state tested next.
    out.close();
    if (!in || !out)
        log_warning(wformat(translate("Could not write the text copy of '{1}'.")) %
                        to_wstr_replacing((directory / bad_pixel_file).string()),
                    "vurex_libs");
}
}  // namespace

void dispersion::pimpl::load_disp(const cv::FileStorage& storage, const std::string& source, data& record)
{
    // The map holds a wavelength per sensor pixel.
    const auto read_map = [&] {
        return detail::read_matrix(storage["sensitivityData"], source + " sensitivityData",
                                   common::max_calibration_sensor_pixels);
    };
    // The version decides which fields are read. The older layout has no mapMode field and holds a
    // finished map, so it becomes mode 1.
    const std::string version = detail::read_version(storage);
    if (version == "0.2.0") {
        log_debug("opencv file version valid (supported legacy version) " + version);
        record.sensitivityData = read_map();
        record.mapMode = 1;
    } else if (version == "0.3.0") {
        log_debug("opencv file version valid " + version);
        int mode = 0;
        // A document without the field gives 0, which is neither mode and ends in the
        // corrupted-data branch.
        cv::read(storage["mapMode"], mode, 0);
        record.mapMode = static_cast<std::uint8_t>(mode);
        if (record.mapMode == 1) {
            record.sensitivityData = read_map();
        } else if (record.mapMode == 2) {
            // The map stays empty in this mode. The three lists are not compared in length here;
            // the derivation reads them with at(), which throws if a filter list is shorter than
            // mid.
            storage["mid"] >> record.mid;
            storage["filter_wavelength"] >> record.filter_wavelength;
            storage["filter_index_of_refraction"] >> record.filter_index_of_refraction;
            cv::read(storage["focal_length"], record.focal_length, 0.0);
            cv::read(storage["sensor_res"], record.sensor_res, 0.0);
            std::vector<int> size;
            storage["sensor_size"] >> size;
            // The two numbers are width, then height, the order in which OpenCV writes a cv::Size.
            // Any other count gives a 0 by 0 size.
            record.sensor_size = size.size() == 2 ? cv::Size(size[0], size[1]) : cv::Size();
            // The map derived from the filter model has this size.
            detail::checked_size(record.sensor_size, source + " sensor_size", common::max_calibration_sensor_pixels);
        } else {
            log_debug("Dispersion map mode invalid");
            throw common::exception_corrupted_data(translate("corrupted data exception"), 1);
        }
    } else {
        refuse_version("disp", "0.3.0", version);
    }
    // The table computation reads the map as float, so a map stored in another depth is converted
    // once here. The channel count is kept, and an empty map, as in mode 2, is skipped.
    if (!record.sensitivityData.empty())
        record.sensitivityData.convertTo(record.sensitivityData, CV_MAKETYPE(CV_32F, record.sensitivityData.channels()),
                                         1.0, 0.0);
}

void dispersion::pimpl::load_bad_pix(const cv::FileStorage& storage, data& record)
{
    // Just one version of this document is accepted; there is no older layout to fall back on as
    // for the dispersion map.
    const std::string version = detail::read_version(storage);
    if (version != "0.1.0")
        refuse_version("goodPx", "0.1.0", version);
    log_debug("opencv file version valid " + version);
    storage["bad_px_pos"] >> record.bad_px_pos;
}

dispersion::data::data(const pugi::xml_node& dispersion_node, const std::optional<pugi::xml_node>& bad_pixel_node)
{
    pimpl::load_disp(*detail::open_chunk(dispersion_node, "disp", "disp"),
                     detail::record_source(dispersion_node, "dispersion"), *this);
    // Without this node the constructor adds no bad pixels to the record.
    if (bad_pixel_node) {
        const auto storage = load_encoded_via_file(*bad_pixel_node);
        log_debug("opencv file storage loaded (goodPx). Copy variables...");
        pimpl::load_bad_pix(*storage, *this);
    }
}

dispersion::data::data(const std::string& directory)
{
    pimpl::load_disp(*detail::open_for_reading(directory, dispersion_file), dispersion_file, *this);
    std::error_code ignored;
    // The error_code overload does not throw on a file system error; the file then counts as
    // absent and the record loads without bad pixels.
    if (std::filesystem::exists(std::filesystem::path(directory) / bad_pixel_file, ignored))
        pimpl::load_bad_pix(*detail::open_for_reading(directory, bad_pixel_file), *this);
}

// Writes the newest layout that load_disp accepts, so a record loaded from version 0.2.0 comes out
// as 0.3.0 in map mode 1. The fields written for a mode must match those load_disp reads for it,
// under the same names.
void dispersion::data::save(const std::string& directory) const
{
    // The progress lines of the calibration tools that save records.
    std::cout << "write dispersion file" << std::endl;
    {
        const auto storage = detail::open_for_writing(directory, dispersion_file);
        *storage << "version"
                 << "0.3.0"
                 << "mapMode" << static_cast<int>(mapMode);
        if (mapMode == 1) {
            *storage << "sensitivityData" << sensitivityData;
        } else if (mapMode == 2) {
            *storage << "mid" << mid << "filter_wavelength" << filter_wavelength;
            *storage << "filter_index_of_refraction" << filter_index_of_refraction;
            *storage << "focal_length" << focal_length << "sensor_res" << sensor_res;
            *storage << "sensor_size" << sensor_size;
        } else {
            // A record whose mode is neither 1 nor 2 has no defined set of fields, so saving stops
            // before the bad-pixel file is opened.
            log_debug("dispersion map mode invalid (cannot save)");
            throw common::exception_implementation_error(translate("implementation error exception"), 1);
        }
        storage->release();
    }
    std::cout << "write goodPx file" << std::endl;
    {
        const auto storage = detail::open_for_writing(directory, bad_pixel_file);
        *storage << "version"
                 << "0.1.0"
                 << "bad_px_pos" << bad_px_pos;
        // The file must be finished before write_text_copy reads it back from disk; compressed
        // data still held by the storage would be missing from the copy.
        storage->release();
    }
    write_text_copy(directory);
}
}  // namespace halvex::delvane_common
