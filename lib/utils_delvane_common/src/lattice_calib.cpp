/*
 * Loads and saves a record that gives each channel a region and a triangle mesh, whose vertices
 * pair a point on the target plane with a point in the region. Both data constructors end in
 * load_lattice, which descends through read_channel to read_vertex, and save() writes the same
 * nested layout back. The sizes are checked while loading, so a latticeCalib is built from a
 * record that has passed them.
 */
#include <halvex/delvane_common/lattice_calib.hpp>

#include <cstddef>
#include <iostream>
#include <string>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/delvane_common/embedded_chunk.hpp>

#include "matrix_reader.hpp"
#include "record_storage.hpp"

namespace halvex::delvane_common {
namespace lattice_calib_detail {
namespace {
constexpr const char* file_name = "latticeCalib.xml.gz";

// The four numbers are target x, target y, region x and region y, the order in which save() writes
// them. Fewer than four throw and further ones are ignored. An empty node gives a zero vertex that
// still takes its place in the list, so later vertices keep their index.
latticeCalib::MeshVertex read_vertex(const cv::FileNode& node, std::size_t channel, std::size_t index)
{
    if (detail::holds_nothing(node))
        return {};
    std::vector<float> numbers;
    node >> numbers;
    if (numbers.size() < 4) {
        log_debug("lattice vertex " + std::to_string(index) + " of channel " + std::to_string(channel) + " holds " +
                  std::to_string(numbers.size()) + " numbers, not 4");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    return {{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
}

// An empty node gives a default channel, which the caller still appends; the channels after it
// thus keep their numbers.
latticeCalib::ChannelData read_channel(const cv::FileNode& node, std::size_t channel)
{
    latticeCalib::ChannelData result;
    if (detail::holds_nothing(node))
        return result;
    std::vector<int> roi;
    node["roi"] >> roi;
    // Without exactly four numbers the region stays at its default.
    if (roi.size() == 4)
        result.roi = cv::Rect(roi[0], roi[1], roi[2], roi[3]);
    const cv::FileNode vertices = node["meshVertices"];
    // The list's size before the append is the index of the vertex being read; it serves only the
    // log message.
    for (auto it = vertices.begin(); it != vertices.end(); ++it)
        result.meshVertices.push_back(read_vertex(*it, channel, result.meshVertices.size()));
    node["meshTriangles"] >> result.meshTriangles;
    return result;
}

// On an unsupported version the record is left as it was and nothing is thrown.
void load_lattice(const cv::FileStorage& storage, const std::string& source, latticeCalib::data& record)
{
    log_debug("opencv file storage loaded (lattice). Copy variables...");
    const std::string version = detail::read_version(storage);
    if (version != "0.1.0") {
        detail::log_incompatible_chunk("0.1.0", version);
        return;
    }
    log_debug("opencv file version valid " + version);
    std::vector<int> target;
    storage["target_roi"] >> target;
    // Two numbers, width and height: the target here has no position, unlike the four-number
    // region of a homography record.
    record.target_roi = target.size() == 2 ? cv::Size(target[0], target[1]) : cv::Size();
    // The look-up table is built over the target plane and the channel regions: the plane and the regions together
    // are bounded by one sensor.
    detail::checked_size(record.target_roi, source + " target_roi", common::max_calibration_sensor_pixels);
    const cv::FileNode channels = storage["channels"];
    std::uint64_t area = 0;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        record.channels.push_back(read_channel(*it, record.channels.size()));
        // Each region is checked alone before its area joins the total, and the total is checked
        // again after each channel, so loading need not read the rest once a limit is passed.
        // Regions of 1000 x 800 and 500 x 400 give totals of 800000 and then 1000000.
        area += static_cast<std::uint64_t>(detail::checked_size(record.channels.back().roi.size(), source + " roi",
                                                                common::max_calibration_sensor_pixels)
                                               .area());
        common::checked_calibration_size(source + " roi area", area, 0, common::max_calibration_sensor_pixels);
    }
}
}  // namespace
}  // namespace lattice_calib_detail

latticeCalib::data::data(const pugi::xml_node& chunk)
{
    log_debug("load lattice data");
    // The chunk is always taken as base64 text of a gzip stream; a chunk of plain XML elements is
    // not tried.
    lattice_calib_detail::load_lattice(*load_encoded_via_file(chunk), detail::record_source(chunk, "lattice"), *this);
}

latticeCalib::data::data(const std::string& directory)
{
    lattice_calib_detail::load_lattice(*detail::open_for_reading(directory, lattice_calib_detail::file_name),
                                       lattice_calib_detail::file_name, *this);
}

void latticeCalib::data::save(const std::string& directory) const
{
    // The progress line of the calibration tools that save records.
    std::cout << "write latticeCalib file" << std::endl;
    const auto storage = detail::open_for_writing(directory, lattice_calib_detail::file_name);
    *storage << "version"
             << "0.1.0";
    *storage << "target_roi" << std::vector<int>{target_roi.width, target_roi.height};
    *storage << "channels"
             << "[";
    // The nesting and key names must stay in step with read_channel and read_vertex, which find
    // the values by them. A channel without vertices still writes an empty list, so its entry
    // keeps its place.
    for (const auto& channel : channels) {
        *storage << "{";
        *storage << "roi" << std::vector<int>{channel.roi.x, channel.roi.y, channel.roi.width, channel.roi.height};
        *storage << "meshVertices"
                 << "[";
        for (const auto& vertex : channel.meshVertices) {
            *storage << std::vector<float>{vertex.target_point.x, vertex.target_point.y, vertex.roi_point.x,
                                           vertex.roi_point.y};
        }
        *storage << "]";
        *storage << "meshTriangles" << channel.meshTriangles;
        *storage << "}";
    }
    *storage << "]";
    storage->release();
}

latticeCalib::latticeCalib(const data& record) : channels_(record.channels), target_roi_(record.target_roi)
{
}
}  // namespace halvex::delvane_common
