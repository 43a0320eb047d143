/*
 * Small helpers that the cube paths call around the actual cubalization: time stamps, settings,
 * early copies to the host, storing the offsets used, and the size check of a reference cube with
 * its warning. They keep no state between calls. reference_fits decides whether a reference may be
 * read with the indices of the cube, and warn_misfit reports the sizes when it says no.
 */
#include "cube_steps.hpp"

#include <chrono>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::mods::delvane::detail {
data::Measurement::time_point now()
{
    // The tick of system_clock differs between platforms, so it is converted explicitly to
    // nanoseconds.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool read_prefetching()
{
    // Looked up on every call; the callers keep the result in a static.
    return common::settings_file::instance("").get(common::literals_settings_file::enable_cube_prefetching);
}

void prefetch(bool enabled, const data::IGenericData& info, const data::IGenericData& cube)
{
    // Without overlapping copies or unified addressing nothing is started here, and the data is
    // left to be copied when it is needed.
    if (enabled && (common::cudaOverlap() || common::cudaUnifiedAddressing())) {
        info.synchronize(false);
        cube.synchronize(false);
    }
}

int underflow_tolerance()
{
    const auto node = common::settings_file::instance("").get_property("dark_underflow_tolerance_counts");
    return common::pugixml::evaluate_attribute<int>(node.node().attribute("value"), 5);
}

std::string dims_text(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    return std::to_string(columns) + " x " + std::to_string(rows) + " x " + std::to_string(channels);
}

Delvane1::pimpl::cube_size sizes(const delvane_processing::calibration& calib)
{
    const auto [columns, rows, channels] = calib.get_cube_size();
    return {columns, rows, channels};
}

void store_offsets_used(const delvane_common::offsets& offsets, std::shared_ptr<data::Measurement>& target)
{
    offsets.saveToMeasurement(target, "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED",
                              "DISTANCE_PAN_OFFSETS_USED", "", "PAN_DIST_ZOOM", "DISTANCE_DATA",
                              "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
}

bool reference_fits(const Delvane1::pimpl::reference_cube& reference, const data::IGenericData& cube)
{
    // The cube pointer of the reference must not be null; cubalize_ds tests its type first, which
    // rules that out.
    const auto& r = *reference.first;
    // The info image is checked apart from the cube because the host subtraction walks both with
    // the same row and column, reading the image as 16-bit words.
    return r.getColumns() == cube.getColumns() && r.getRows() == cube.getRows() &&
           r.getChannels() == cube.getChannels() &&
           static_cast<std::uint64_t>(reference.second.cols) == cube.getColumns() &&
           static_cast<std::uint64_t>(reference.second.rows) == cube.getRows() && reference.second.type() == CV_16UC1;
}

void warn_misfit(const char* message_id, const Delvane1::pimpl::reference_cube& reference,
                 const data::IGenericData& cube)
{
    const auto& r = *reference.first;
    const cv::Mat& image = reference.second;
    log_warning(
        wformat(translate(message_id)) % to_wstr_replacing(dims_text(r.getColumns(), r.getRows(), r.getChannels())) %
            to_wstr_replacing(dims_text(static_cast<std::uint64_t>(image.cols), static_cast<std::uint64_t>(image.rows),
                                        static_cast<std::uint64_t>(image.channels()))) %
            to_wstr_replacing(dims_text(cube.getColumns(), cube.getRows(), cube.getChannels())),
        "vurex_libs");
}
}  // namespace halvex::mods::delvane::detail
