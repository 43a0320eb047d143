/*
 * Builds a Soravin calibration XML, a matching ramp frame, and the value each cube element should
 * take from that frame. segment() is the single source of the geometry: check() validates it,
 * asspix_table prints it and soravin_expected_voxel computes from it. soravin_calibration_document
 * runs check() before it prints the tables, then adds a fixed camera and mode description. The
 * frame and the expected values do not run check(), so use them with parameters that the document
 * function accepts.
 */
#include "soravin_synth.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>

#include "synth_document.hpp"

namespace halvex::tools::synth {
namespace {
// Also written as "SpecWidth", and check() needs at least this much room to the left of the first
// end point.
constexpr std::uint32_t segment_length = 40;  // pixels from a segment's start to its end, along +x
// asspix_table writes the same factor as a literal 4 in its start rows, so change both together.
// With 4 the offsets are multiples of 0.25, which the two decimals in disp_table hold exactly.
constexpr double dispersion_scale = 4.0;      // times the table's offsets k / 4: wavelength k at whole pixel k

struct Segment {
    std::uint32_t start_x;
    std::uint32_t end_x;
    std::uint32_t y;
};

// The assigned pixel serving grid block (a, b): a along the grid's x, b along its y.
Segment segment(const SoravinParameters& p, std::uint32_t a, std::uint32_t b)
{
    // A block is two grid steps wide, and step / 2 puts the pixel midway between its two grid
    // points, which is a whole pixel only for an even step. With shift 50 and step 8, block (1, 0)
    // ends at x = 50 + 0 + 4 - 1 = 53, starts at 13 and lies at y = 50 + 16 + 4 - 1 = 69.
    const std::uint32_t end_x = p.shift + (2 * b) * p.step + p.step / 2 - 1;
    const std::uint32_t y = p.shift + (2 * a) * p.step + p.step / 2 - 1;
    return {end_x - segment_length, end_x, y};
}

void check(const SoravinParameters& p)
{
    // Has to come before `last` is computed: grid 0 would wrap grid / 2 - 1, and an odd grid would
    // leave its last row and column without a block.
    if (p.grid == 0 || p.grid % 2 != 0 || p.step == 0 || p.step % 2 != 0 || p.wavelength_count == 0)
        throw std::invalid_argument("the grid needs an even count and an even step");
    const Segment first = segment(p, 0, 0);
    const Segment last = segment(p, p.grid / 2 - 1, p.grid / 2 - 1);
    // The first test keeps start_x of the leftmost segment from wrapping below 0: shift + step / 2
    // must be at least 41. The y tests leave one sensor row free above the first segment and below
    // the last. Band k is read at start_x + k, so the width has to hold the last band of the
    // rightmost segment.
    if (p.shift + p.step / 2 < segment_length + 1 || last.y + 1 >= p.sensor_height ||
        last.start_x + p.wavelength_count > p.sensor_width || first.y < 1)
        throw std::invalid_argument("the segments do not fit the sensor");
}

std::string disp_table(const SoravinParameters& p)
{
    std::string table;
    char row[64];
    // The rows begin "0.45050;0.00" and "0.45250;0.25"; the second offset times 4 is pixel 1.
    for (std::uint32_t k = 0; k < p.wavelength_count; ++k) {
        // Half a nanometre above the cube wavelength, so truncation on load gives it whatever the rounding.
        std::snprintf(row, sizeof row, "%.5f;%.2f\n", (soravin_wavelength(k) + 0.5) / 1000.0, k / dispersion_scale);
        table += row;
    }
    return table;
}

// Two lines per assigned pixel, first cell y: the loader exchanges them.
std::string asspix_table(const SoravinParameters& p)
{
    std::string table;
    // One segment serves a block of 2 x 2 grid points, so grid 4 gives 4 segments and 8 rows.
    for (std::uint32_t a = 0; a < p.grid / 2; ++a) {
        for (std::uint32_t b = 0; b < p.grid / 2; ++b) {
            const Segment s = segment(p, a, b);
            table += std::to_string(s.y) + ";" + std::to_string(s.start_x) + ";4\n";
            table += std::to_string(s.y) + ";" + std::to_string(s.end_x) + ";0\n";
        }
    }
    return table;
}

// A simulated camera and the operating modes: raw cubes only, since the line prepares no references.
constexpr const char* device_and_operation = R"(<root>
    <device plugin="SimCam" id="simcam0" displayName="Simulated Soravin Sensor" link="required" primary="true"
            clock_sync="false" sw_resync="true">
        <property id="mode" value="simulated"/>
        <property id="init_running" value="true"/>
        <property id="init_fps" value="10"/>
        <node gain="1.0" integrationTimeFact="1.0"/>
    </device>
    <operation>
        <start mode="Software"><script/></start>
        <mode name="Software">
            <capability>ACQUISITION_CAPTURE</capability>
            <capability>ACQUISITION_SNAPSHOT</capability>
            <capability>PROCESSING_CUBE_RAW</capability>
            <script><acquisition_setTriggerMode deviceID="simcam0" value="Software"/></script>
        </mode>
        <mode name="Internal">
            <capability>ACQUISITION_CONTINUOUS</capability>
            <capability>PROCESSING_CUBE_RAW</capability>
            <script><acquisition_setTriggerMode deviceID="simcam0" value="InternalClock"/></script>
        </mode>
    </operation>
</root>)";
}  // namespace

std::uint32_t soravin_wavelength(std::uint32_t k)
{
    return 450 + 2 * k;
}

std::string soravin_calibration_document(const SoravinParameters& p)
{
    // Runs first, so that no table is printed from coordinates that wrapped.
    check(p);
    pugi::xml_document document;
    auto product = append_product(document, "SORAVIN", p.display_name, p.serial_number);
    // append_product returns the product node; the camera and the modes belong beside it, under
    // its parent.
    auto configuration = product.parent();
    add_property(product, "Disp", disp_table(p));
    add_property(product, "Asspix", asspix_table(p));
    add_property(product, "x_offset", "1");  // the table counts from 1
    add_property(product, "y_offset", "1");
    add_property(product, "SpecStepSize", std::to_string(p.step));
    add_property(product, "SpecShiftX", std::to_string(p.shift));
    add_property(product, "SpecShiftY", std::to_string(p.shift));
    add_property(product, "SpecResolutionX", std::to_string(p.grid));
    add_property(product, "SpecResolutionY", std::to_string(p.grid));
    // With grid points one step apart, a block's own pixel is half a step away on each axis and
    // the next block's is one and a half, so a limit of one step separates the two.
    add_property(product, "SpecMaxDist", std::to_string(p.step));
    add_property(product, "SpecWidth", std::to_string(segment_length));
    add_property(product, "SpecRotation", "0");
    // With no pan device and a pan size of 0, the measurement below carries no pan item either.
    add_property(product, "PanDeviceID", "none");
    add_property(product, "PanChannelID", "pan");
    add_property(product, "SpecDeviceID", "simcam0");
    add_property(product, "SpecChannelID", p.channel_id);
    add_property(product, "ExposedBitDepth", "12");
    add_property(product, "PanShiftX", "0");
    add_property(product, "PanShiftY", "0");
    add_property(product, "PanSizeX", "0");
    add_property(product, "PanSizeY", "0");
    add_property(product, "resolution_raw_x", std::to_string(p.sensor_width));
    add_property(product, "resolution_raw_y", std::to_string(p.sensor_height));
    add_property(product, "CubeRotation", "rot0");
    add_property(product, "CubeFlipX", "false");
    add_property(product, "CubeFlipY", "false");
    add_property(product, "disp_readout_offset", "0");

    pugi::xml_document rest;
    rest.load_string(device_and_operation);
    // The <root> element only lets the literal hold two top-level nodes. Its children are
    // deep-copied, so the configuration does not depend on `rest`.
    for (auto child : rest.child("root").children())
        configuration.append_copy(child);
    // Looked up after the copy, since the node does not exist before. What depends on p is added
    // here because the literal is fixed text.
    auto device = configuration.child("device");
    add_property(device, "res_x", std::to_string(p.sensor_width));
    // The id has to equal "SpecChannelID" and the name under which make_soravin_ramp_measurement
    // stores the frame.
    device.child("node").append_child("channel").append_attribute("id") = p.channel_id.c_str();

    return document_text(document);
}

void write_soravin_calibration(const SoravinParameters& p, const std::filesystem::path& directory)
{
    write_init_xml(soravin_calibration_document(p), directory);
}

std::shared_ptr<data::Measurement> make_soravin_ramp_measurement(const SoravinParameters& p, std::uint16_t base)
{
    cv::Mat frame(static_cast<int>(p.sensor_height), static_cast<int>(p.sensor_width), CV_16UC1);
    // The row counts double, so exchanged axes show up in the value: with base 0, x = 3 and y = 2
    // give 7, while x = 2 and y = 3 give 8. Sums past 65535 wrap.
    for (int y = 0; y < frame.rows; ++y) {
        auto* row = frame.ptr<std::uint16_t>(y);
        for (int x = 0; x < frame.cols; ++x)
            row[x] = static_cast<std::uint16_t>(base + x + 2 * y);
    }
    using time_point = data::Measurement::time_point;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto measurement = std::make_shared<data::Measurement>(
        "", "soravin_synth", 10.0, nullptr, std::make_shared<const data::ProductData>(p.display_name, p.serial_number),
        time_point(now), time_point(), "init.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0,
        1, 0, data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    measurement->addDataElement(p.channel_id, {data::genericdata_from_mat(frame, false)});
    return measurement;
}

// The four cells of a 2 x 2 block share one segment and therefore one spectrum. With shift 50,
// step 8 and base 1000, row 2, column 1 and k = 5 fall in block (1, 0), which starts at x = 13 on
// y = 69: 1000 + 13 + 5 + 138 = 1156.
std::uint16_t soravin_expected_voxel(const SoravinParameters& p, std::uint16_t base, std::uint32_t row,
                                     std::uint32_t column, std::uint32_t k)
{
    if (row >= p.grid || column >= p.grid || k >= p.wavelength_count)
        throw std::invalid_argument("the voxel lies outside the cube");
    // Cube rows follow the grid's x, columns its y.
    const Segment s = segment(p, row / 2, column / 2);
    // The ramp's own formula at x = start_x + k, cut to 16 bits in the same way, so both agree
    // even where the sum wraps.
    return static_cast<std::uint16_t>(base + s.start_x + k + 2 * s.y);
}
}  // namespace halvex::tools::synth
