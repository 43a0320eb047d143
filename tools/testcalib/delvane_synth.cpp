/*
 * Builds a calibration whose every sample position can be worked out by hand, and predicts what a
 * cube computed from it must hold. The parameters are checked and turned into a Geometry, from
 * which make_delvane_records fills the model records. The document builder saves those records to
 * a scratch folder, reads the files back as chunks and adds the product properties, cameras and
 * operating modes. Frame builders paint sensor regions from the same geometry, and expected_voxel
 * repeats the mapping independently of the records. A change to a shift, an offset or the filter
 * model must therefore keep the records, the textured frame and the expected value in step.
 */
#include "delvane_synth.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/test/temp_directory.hpp>

#include "chunk_text.hpp"
#include "synth_document.hpp"

namespace halvex::tools::synth {
namespace {
namespace dc = delvane_common;

// A homography shift and a factory offset each move a sample by at most 1 pixel. With a margin of
// 4, voxel 0 lands no lower than 4 - 1 - 1 = 2 in its region, which keeps it inside the interior
// check of expected_voxel.
constexpr int margin = 4;                // pixels between the target region and the edge of a channel region
constexpr double focal_length_mm = 4.0;  // filter model: a short lens, so the angle shift shows
constexpr double pixel_pitch_mm = 0.0055;
constexpr double refractive_index = 1.7;
constexpr double square_size = 10.0;  // common-plane square size; the pan plane has twice the pixels
constexpr int pan_scale = 2;

// Where the channels lie: equal regions in rows of roi_grid.width, channel j at lens (j % width, j / width).
struct Geometry {
    // Sensor size divided by the grid in whole pixels. When the division leaves a remainder, the
    // last sensor columns or rows belong to no channel, and the frames and the stored wavelength
    // map keep 0 there.
    cv::Size region;
    cv::Point target_origin;  // top left of the target region inside a region
    int channels = 0;

    int u(int channel) const { return channel % columns; }
    int v(int channel) const { return channel / columns; }
    cv::Rect roi(int channel) const
    {
        return {u(channel) * region.width, v(channel) * region.height, region.width, region.height};
    }
    // Each homography shifts its channel by whole pixels, -1 to 1 in each direction.
    cv::Point translation(int channel) const { return {u(channel) % 3 - 1, v(channel) % 3 - 1}; }
    // The factory offsets, whole pixels too.
    cv::Point2f offset(int channel) const
    {
        // The row parity is negated as an integer, before the cast, so an even row gives 0 and not
        // a negative zero, which would be printed as "-0" in the offsets table.
        return {static_cast<float>(u(channel) % 2), static_cast<float>(-(v(channel) % 2))};
    }
    // Region centre in sensor coordinates, with the half size rounded down: a 16-pixel region
    // starting at 16 has its middle at 24. Both map modes build on this point, so they describe
    // the same filters.
    cv::Point2f mid(int channel) const
    {
        const cv::Rect r = roi(channel);
        return {static_cast<float>(r.x + r.width / 2), static_cast<float>(r.y + r.height / 2)};
    }
    // Starts at 1 so that u() and v() never divide by zero on a Geometry that has not been filled
    // in; geometry() sets the real width.
    int columns = 1;
};

Geometry geometry(const DelvaneParameters& p)
{
    // Two channels are the minimum because filter_wavelength divides by the channel count minus
    // one. The sides are tested first, so two negative sides cannot pass with a positive area.
    if (p.roi_grid.width < 1 || p.roi_grid.height < 1 || p.roi_grid.area() < 2)
        throw std::invalid_argument("a Delvane calibration needs at least two channels");
    Geometry g;
    g.columns = p.roi_grid.width;
    g.channels = p.roi_grid.area();
    g.region = {p.sensor.width / p.roi_grid.width, p.sensor.height / p.roi_grid.height};
    if (p.target.width < 1 || p.target.height < 1 || g.region.width < p.target.width + 2 * margin ||
        g.region.height < p.target.height + 2 * margin)
        throw std::invalid_argument("the target does not fit the channel regions with a margin of 4 pixels");
    // Centres the target in whole pixels. The default sample has 64-pixel regions and a 48-pixel
    // target, so the origin is (8, 8).
    g.target_origin = {(g.region.width - p.target.width) / 2, (g.region.height - p.target.height) / 2};
    return g;
}

// Channel centre wavelengths spread evenly from half a step below the first cube wavelength to half a step above
// the last, so every cube wavelength lies between two channels.
double filter_wavelength(const DelvaneParameters& p, const Geometry& g, int channel)
{
    // For 500 to 600 nm in steps of 50 the range runs from 475 to 625, and four channels get 475,
    // 525, 575 and 625 nm.
    const auto list = wavelengths(p);
    const double low = list.front() - p.wl_step / 2.0;
    const double high = list.back() + p.wl_step / 2.0;
    return low + (high - low) * channel / (g.channels - 1);
}

// The centre wavelength that reaches sensor pixel (x, y) through the filter of `channel`: the angle shift of an
// interference filter, in the precision the dispersion model derives its map with.
float local_wavelength(const DelvaneParameters& p, const Geometry& g, int channel, int x, int y)
{
    const cv::Point2f mid = g.mid(channel);
    const float dx = mid.x - static_cast<float>(x);
    const float dy = mid.y - static_cast<float>(y);
    const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    // t is the tangent of the angle of incidence: the distance from the filter centre on the
    // sensor over the focal length. t * t / (t * t + 1) below is then the squared sine, which is
    // divided by the squared refractive index. At the centre the factor is 1, and further out the
    // wavelength only falls: at r = 100 pixels t is 0.1375 and 600 nm becomes about 598.1 nm.
    const double t = r * pixel_pitch_mm / focal_length_mm;
    const double s = 1.0 - t * t / ((t * t + 1.0) * refractive_index * refractive_index);
    return static_cast<float>(filter_wavelength(p, g, channel) * std::sqrt(s));
}

cv::Mat camera_matrix(cv::Size region)
{
    // The focal length in pixels is the region width on both axes, also for a region that is not
    // square, so pixels stay square. The principal point is the middle of the region, in region
    // coordinates.
    return (cv::Mat_<double>(3, 3) << region.width, 0.0, region.width * 0.5, 0.0, region.width, region.height * 0.5,
            0.0, 0.0, 1.0);
}

cv::Mat translation_matrix(cv::Point shift)
{
    // Without rotation, scale or perspective, the last column holds the whole mapping;
    // textured_target_frame relies on this and reads only those two elements.
    return (cv::Mat_<double>(3, 3) << 1.0, 0.0, shift.x, 0.0, 1.0, shift.y, 0.0, 0.0, 1.0);
}

// Both axes get equal values, and the spectral and the pan homography share the same set.
void set_distance_parameters(dc::homography::data& h)
{
    h.calib_distance = h.calib_distanceY = 1000.0;
    h.chn_distance = h.chn_distanceY = 0.3;
    h.displacement_fact = h.displacement_factY = 0.0015;
    h.displacement_offset = h.displacement_offsetY = 1500.0;
}

std::string join(const std::vector<long>& numbers)
{
    std::string text;
    for (const long n : numbers)
        text += (text.empty() ? "" : ";") + std::to_string(n);
    return text;
}

std::string number(double value)
{
    std::ostringstream out;
    // The classic locale keeps the decimal separator a point whatever the global locale is. Whole
    // offsets come out without decimals, such as "1" or "-1".
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// The spectral and the pan records are saved under the same file names, so each set needs a folder
// of its own; in a shared one the later save would replace the earlier files.
std::filesystem::path subfolder(const test::temp_directory& scratch, const char* name)
{
    std::filesystem::create_directories(scratch.path() / name);
    return scratch.path() / name;
}

// Reads the file back at once, so the record must have been saved before this call; chunk_text
// throws when the file cannot be opened.
void add_chunk(pugi::xml_node parent, const std::string& id, const std::filesystem::path& file)
{
    auto property = parent.append_child("property");
    property.append_attribute("id") = id.c_str();
    property.append_child(pugi::node_pcdata).set_value(("\n" + chunk_text(file)).c_str());
}

// Offers the two places a table can sit in: through add_property, or as the text of the property
// element. The table is the same in both.
void add_table(pugi::xml_node parent, const std::string& id, const std::string& table, bool as_text)
{
    if (!as_text) {
        add_property(parent, id, table);
        return;
    }
    auto property = parent.append_child("property");
    property.append_attribute("id") = id.c_str();
    property.append_child(pugi::node_pcdata).set_value(table.c_str());
}

// Appends one mode with its capabilities and a script. The script's children are written in a
// fixed order: the camera parameters, then the trigger mode, then the frame rate if asked for. The
// trigger is addressed to "simcam0", so that id must match the spectral camera added in
// delvane_calibration_document.
void add_mode(pugi::xml_node operation, const char* name, const std::vector<const char*>& capabilities,
              const std::vector<std::pair<const char*, const char*>>& parameters, const char* trigger_mode,
              bool set_fps)
{
    auto mode = operation.append_child("mode");
    mode.append_attribute("name") = name;
    for (const char* capability : capabilities)
        mode.append_child("capability").text() = capability;
    auto script = mode.append_child("script");
    for (const auto& [parameter, value] : parameters) {
        auto set = script.append_child("set_parameter");
        set.append_attribute("name") = parameter;
        set.append_attribute("value") = value;
    }
    auto trigger = script.append_child("acquisition_setTriggerMode");
    trigger.append_attribute("deviceID") = "simcam0";
    trigger.append_attribute("value") = trigger_mode;
    if (set_fps)
        script.append_child("acquisition_setFPS").append_attribute("value") = "10";
}

// The operating modes of the simulated product's sample, with the processing capabilities the Delvane module
// offers.
void add_operation(pugi::xml_node configuration)
{
    auto operation = configuration.append_child("operation");
    auto start = operation.append_child("start");
    start.append_attribute("mode") = "Software";
    auto start_script = start.append_child("script");
    for (const auto& [parameter, value] : {std::pair{"PixelFormat", "Mono12"}, std::pair{"ExposureTime", "10000"}}) {
        auto set = start_script.append_child("set_parameter");
        set.append_attribute("name") = parameter;
        set.append_attribute("value") = value;
    }
    // The start element above names this mode, so the two names must change together.
    add_mode(operation, "Software",
             {"ACQUISITION_CAPTURE", "ACQUISITION_SNAPSHOT", "ACQUISITION_SETINTEGRATIONTIME", "PROCESSING_CUBE_RAW",
              "PROCESSING_CUBE_DARKSUBTRACT", "PROCESSING_CUBE_REF", "PROCESSING_CUBE_SPECTRALRADIANCE"},
             {{"TriggerMode", "On"}, {"TriggerSource", "Software"}}, "Software", false);
    // The rate of 10 is given twice, as a camera parameter here and through set_fps in the script
    // element; keep both equal.
    add_mode(operation, "Internal",
             {"ACQUISITION_CONTINUOUS", "ACQUISITION_SETINTEGRATIONTIME", "PROCESSING_SET_DARK", "PROCESSING_SET_WHITE",
              "PROCESSING_SET_SPRADCALIB", "PROCESSING_SET_DISTANCECALIB"},
             {{"TriggerMode", "Off"}, {"AcquisitionFrameRate", "10"}}, "InternalClock", true);
    add_mode(operation, "External", {"ACQUISITION_CONTINUOUS"}, {}, "External", false);
}
}  // namespace

DelvaneParameters small_delvane_parameters()
{
    DelvaneParameters parameters;
    parameters.sensor = {32, 32};
    parameters.roi_grid = {2, 2};
    // The regions are 16 x 16 pixels, so a target of 8 plus two margins of 4 fits exactly; a
    // larger target would make geometry() throw.
    parameters.target = {8, 8};
    parameters.wl_min = 500;
    parameters.wl_max = 600;
    parameters.wl_step = 50;
    return parameters;
}

DelvaneParameters realistic_delvane_parameters()
{
    DelvaneParameters parameters;
    parameters.sensor = {2048, 2048};
    parameters.roi_grid = {4, 4};
    parameters.target = {410, 410};
    parameters.wl_min = 450;
    parameters.wl_max = 950;
    parameters.wl_step = 5;
    return parameters;
}

DelvaneParameters rectangular_delvane_parameters()
{
    DelvaneParameters parameters;
    parameters.sensor = {64, 48};
    parameters.roi_grid = {2, 2};
    // The regions are 32 x 24 pixels, which puts the target origin at (8, 6), different in x and y
    // like the other sizes here.
    parameters.target = {16, 12};
    parameters.wl_min = 500;
    parameters.wl_max = 640;
    parameters.wl_step = 20;
    return parameters;
}

std::vector<unsigned> wavelengths(const DelvaneParameters& p)
{
    // The order of the tests matters: a zero step is caught before the remainder is taken, and a
    // reversed range before the unsigned subtraction could wrap. Whole steps guarantee that the
    // last entry is exactly wl_max.
    if (p.wl_step == 0 || p.wl_max < p.wl_min || (p.wl_max - p.wl_min) % p.wl_step != 0 || p.wl_min == 0)
        throw std::invalid_argument("the wavelength grid needs wl_min > 0 and whole steps up to wl_max");
    std::vector<unsigned> list;
    for (unsigned w = p.wl_min; w <= p.wl_max; w += p.wl_step)
        list.push_back(w);
    // Equal limits pass the first test but give a single wavelength, which is refused here.
    if (list.size() < 2)
        throw std::invalid_argument("the wavelength grid needs two wavelengths at least");
    return list;
}

int pan_frame_size(const DelvaneParameters& p)
{
    // Leaves twice the margin on each side of the longer target side, matching the doubled pixel
    // scale: a 48-pixel target needs 2 * 48 + 16 = 112 pixels.
    return pan_scale * std::max(p.target.width, p.target.height) + 4 * margin;
}

// Validates the geometry, the wavelength grid and the map mode before filling anything. The
// per-channel vectors of all records are then filled in one loop, so index j means the same
// channel in each of them, and also in the lattice and the factory offsets.
DelvaneRecords make_delvane_records(const DelvaneParameters& p)
{
    const Geometry g = geometry(p);
    (void)wavelengths(p);
    if (p.map_mode != 1 && p.map_mode != 2)
        throw std::invalid_argument("map mode 1 or 2");
    DelvaneRecords records;

    auto& lens = records.lens;
    auto& h = records.homography;
    auto& d = records.dispersion;
    h.target_roi = cv::Rect(g.target_origin, p.target);
    h.square_size = square_size;
    set_distance_parameters(h);
    d.mapMode = static_cast<std::uint8_t>(p.map_mode);
    if (p.map_mode == 1)
        d.sensitivityData = cv::Mat::zeros(p.sensor, CV_32F);
    for (int j = 0; j < g.channels; ++j) {
        const cv::Rect roi = g.roi(j);
        lens.u.push_back(g.u(j));
        lens.v.push_back(g.v(j));
        lens.roi.push_back(roi);
        lens.intrinsics.push_back(camera_matrix(g.region));
        lens.distcoeff.push_back((cv::Mat_<double>(1, 5) << p.lens_k1, 0.0, 0.0, 0.0, 0.0));
        h.homographies.push_back(translation_matrix(g.translation(j)));
        // Mode 1 stores the result of the filter model for each pixel of the region, and mode 2
        // stores the model's inputs for the channel. Both start from the same constants and
        // centres, so a change to the model has to reach both branches.
        if (p.map_mode == 1) {
            for (int y = roi.y; y < roi.y + roi.height; ++y) {
                for (int x = roi.x; x < roi.x + roi.width; ++x)
                    d.sensitivityData.at<float>(y, x) = local_wavelength(p, g, j, x, y);
            }
        } else {
            d.mid.push_back(g.mid(j));
            d.filter_wavelength.push_back(filter_wavelength(p, g, j));
            d.filter_index_of_refraction.push_back(refractive_index);
        }
    }
    // These values hold for the whole sensor and are set once, unlike the per-channel filter data
    // from the loop.
    if (p.map_mode == 2) {
        d.focal_length = focal_length_mm;
        d.sensor_res = pixel_pitch_mm;
        d.sensor_size = p.sensor;
    }

    if (p.lattice) {
        dc::latticeCalib::data lattice;
        lattice.target_roi = p.target;
        const float w = static_cast<float>(p.target.width);
        const float hgt = static_cast<float>(p.target.height);
        for (int j = 0; j < g.channels; ++j) {
            dc::latticeCalib::ChannelData channel;
            channel.roi = g.roi(j);
            // A target point lies at target origin minus homography shift inside its region. In
            // the small camera channel 0 has origin (4, 4) and shift (-1, -1), so corner (0, 0)
            // maps to (5, 5) and corner (8, 8) to (13, 13). The factory offset is not included.
            const cv::Point2f shift = cv::Point2f(g.target_origin - g.translation(j));
            for (const cv::Point2f corner :
                 {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(0, hgt), cv::Point2f(w, hgt)})
                channel.meshVertices.push_back({corner, corner + shift});
            // The vertices are in the order top left, top right, bottom left, bottom right. The
            // two triangles share the diagonal from 1 to 2, have the same winding and together
            // cover the target exactly.
            channel.meshTriangles = {cv::Vec3i(0, 1, 2), cv::Vec3i(1, 3, 2)};
            lattice.channels.push_back(channel);
        }
        records.lattice = lattice;
    }

    // The pan sensor has a single lens over its whole frame, without distortion even when lens_k1
    // is set, and an identity homography. Its target has pan_scale times the pixels on each side,
    // and the square size grows by the same factor.
    if (p.pan_sensor) {
        const int side = pan_frame_size(p);
        dc::lensCalib::data pan_lens;
        pan_lens.u = {0};
        pan_lens.v = {0};
        pan_lens.roi = {cv::Rect(0, 0, side, side)};
        pan_lens.intrinsics = {camera_matrix({side, side})};
        pan_lens.distcoeff = {cv::Mat::zeros(1, 5, CV_64F)};
        records.pan_lens = pan_lens;
        dc::homography::data pan_h;
        const cv::Size pan_target(pan_scale * p.target.width, pan_scale * p.target.height);
        pan_h.target_roi = cv::Rect(cv::Point((side - pan_target.width) / 2, (side - pan_target.height) / 2),
                                    pan_target);
        pan_h.homographies = {translation_matrix({0, 0})};
        pan_h.square_size = pan_scale * square_size;
        set_distance_parameters(pan_h);
        records.pan_homography = pan_h;
    }

    // The optional stays empty without factory offsets, and the document builder takes that as the
    // sign to leave out the offset tables and their zoom values. The pan offset needs both flags.
    if (p.factory_offsets) {
        records.channel_offsets.emplace();
        for (int j = 0; j < g.channels; ++j)
            records.channel_offsets->push_back(g.offset(j));
        if (p.pan_sensor)
            records.pan_offset = cv::Point2f(1.0f, -1.0f);
    }
    return records;
}

std::string delvane_calibration_document(const DelvaneParameters& p)
{
    // Tested first because add_simcam_device is given a single side length for the camera.
    if (p.sensor.width != p.sensor.height)
        throw std::invalid_argument("the simulated camera makes square frames only");
    const DelvaneRecords records = make_delvane_records(p);
    // Must outlive every add_chunk call below, since the chunks are read from this folder.
    const test::temp_directory scratch;  // a fresh private folder for the record files, removed with them
    const auto main = subfolder(scratch, "main");
    records.lens.save(main.string());
    records.homography.save(main.string());
    records.dispersion.save(main.string());
    if (records.lattice)
        records.lattice->save(main.string());

    pugi::xml_document document;
    auto product = append_product(document, "Delvane1", p.display_name, p.serial_number);
    auto configuration = product.parent();
    add_property(product, "MaxOverIlluminated", "100");
    add_property(product, "radiometricDate", "2026-01-15");
    add_property(product, "channelId", p.channel_id);
    if (p.pan_sensor)
        add_property(product, "channelIdPan", p.pan_channel_id);
    add_property(product, "principalChannel", std::to_string(p.roi_grid.area() / 2));

    const auto list = wavelengths(p);
    std::vector<long> absolute(list.begin(), list.end());
    std::vector<long> relative;
    // Distances from wl_min, so the first entry is 0: 500, 550 and 600 nm give "0;50;100".
    for (const unsigned w : list)
        relative.push_back(static_cast<long>(w) - static_cast<long>(p.wl_min));
    // Both list properties are written in every form, but only the selected one is filled; with
    // the grid form neither is, and the limits and the count describe the wavelengths.
    add_property(product, "wl_vec", p.wavelength_form == WavelengthForm::list ? join(absolute) : "");
    add_property(product, "wl_min", std::to_string(p.wl_min));
    add_property(product, "wl_delta_vec", p.wavelength_form == WavelengthForm::delta_list ? join(relative) : "");
    add_property(product, "wl_max", std::to_string(p.wl_max));
    // This counts cube wavelengths, not lenses. The default sample has 16 of each, but the small
    // camera has 3 wavelengths and 4 lenses.
    add_property(product, "channels", std::to_string(list.size()));

    add_chunk(product, "lensCalibration", main / "lensCalib.xml.gz");
    add_chunk(product, "homography", main / "homography.xml.gz");
    add_chunk(product, "dispersion", main / "dispersion.xml.gz");
    // No save call above names this file; it has to come out of the saves into the main folder, or
    // add_chunk throws.
    add_chunk(product, "badPixelsPos", main / "bad_px_pos.xml.gz");
    if (records.lattice)
        add_chunk(product, "latticeCalibration", main / "latticeCalib.xml.gz");
    if (p.pan_sensor) {
        const auto pan = subfolder(scratch, "pan");
        records.pan_lens->save(pan.string());
        records.pan_homography->save(pan.string());
        add_chunk(product, "pan_homography", pan / "homography.xml.gz");
        add_chunk(product, "pan_lensCalibration", pan / "lensCalib.xml.gz");
    }
    add_property(product, "force_spectral_no_offsets", "false");
    if (records.channel_offsets) {
        std::string table;
        // One row per channel, in channel order, as x;y. In a 2 x 2 grid the rows are "0;0",
        // "1;0", "0;-1" and "1;-1".
        for (const auto& offset : *records.channel_offsets)
            table += number(offset.x) + ";" + number(offset.y) + "\n";
        add_table(product, "FACTORY_DISTANCE_CUBE_OFFSETS", table, p.offsets_as_element_text);
        if (records.pan_offset)
            add_table(product, "FACTORY_DISTANCE_PAN_OFFSETS",
                      number(records.pan_offset->x) + ";" + number(records.pan_offset->y) + "\n",
                      p.offsets_as_element_text);
        add_property(product, "FACTORY_DISTANCE_ZOOM", "1.0");
        add_property(product, "FACTORY_PAN_DISTANCE_ZOOM", "1.0");
    }
    add_property(product, "distanceCalibZoom", "1.0");
    add_property(product, "distanceMaxOffsetX", "8");
    add_property(product, "distanceMaxOffsetY", "8");
    add_property(product, "autoExpInterval", "10");
    add_property(product, "autoExpTarget", "3000");
    add_property(product, "autoExpMax", "4000");
    add_property(product, "distance_calibration_zoom_in", "delvane_cross_correlation_zoom");
    add_property(product, "distance_calibration_resize", "delvane_cross_correlation_resize");
    add_property(product, "MaxMeanDark", "200");

    add_simcam_device(configuration, "simcam0", "Simulated Delvane Sensor", true, p.sensor.width, p.channel_id);
    if (p.pan_sensor)
        add_simcam_device(configuration, "simcam1", "Simulated Pan Sensor", false, pan_frame_size(p), p.pan_channel_id);
    add_operation(configuration);

    return document_text(document);
}

void write_delvane_calibration(const DelvaneParameters& p, const std::filesystem::path& directory)
{
    write_init_xml(delvane_calibration_document(p), directory);
}

std::vector<unsigned> channel_values(const DelvaneParameters& p, const RawFrameOptions& options)
{
    const int channels = p.roi_grid.area();
    if (!options.channel_values.empty()) {
        if (options.channel_values.size() != static_cast<std::size_t>(channels))
            throw std::invalid_argument("one value per channel");
        return options.channel_values;
    }
    std::vector<unsigned> values;
    // The remainder binds tighter than the sum, so the defaults run from 10 to 240 or from 100 to
    // 3950 and stay below saturation. They repeat from channel 24 in 8 bits and from channel 78 in
    // 16 bits.
    for (unsigned j = 0; j < static_cast<unsigned>(channels); ++j)
        values.push_back(options.bit_depth == 8 ? 10 + 10 * j % 240 : 100 + 50 * j % 3900);
    return values;
}

cv::Mat make_raw_frame(const DelvaneParameters& p, const RawFrameOptions& options)
{
    if (options.bit_depth != 8 && options.bit_depth != 16)
        throw std::invalid_argument("a raw frame has 8 or 16 bits");
    const Geometry g = geometry(p);
    const auto values = channel_values(p, options);
    const int type = options.bit_depth == 8 ? CV_8UC1 : CV_16UC1;
    // A 16-bit frame carries 12-bit counts, so its full scale is 4095 and not the limit of the
    // pixel type.
    const double saturated = options.bit_depth == 8 ? 255.0 : 4095.0;

    cv::Mat frame = cv::Mat::zeros(p.sensor, type);
    for (int j = 0; j < g.channels; ++j)
        frame(g.roi(j)).setTo(cv::Scalar(values[static_cast<std::size_t>(j)]));
    // Set after the flat regions, which would otherwise overwrite them. The positions are sensor
    // coordinates, and OpenCV throws for one outside the frame.
    for (const auto& pixel : options.saturated_pixels)
        frame(cv::Rect(pixel, cv::Size(1, 1))).setTo(cv::Scalar(saturated));
    return frame;
}

std::shared_ptr<data::Measurement> make_raw_measurement(const DelvaneParameters& p, const RawFrameOptions& options)
{
    const cv::Mat frame = make_raw_frame(p, options);
    const int type = frame.type();

    using time_point = data::Measurement::time_point;
    // Taken once, so the measurement and the info records of all its frames carry the same time.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto measurement = std::make_shared<data::Measurement>(
        "", "delvane_synth", options.integration_time_ms, nullptr,
        std::make_shared<const data::ProductData>(p.display_name, p.serial_number), time_point(now),
        std::chrono::time_point_cast<std::chrono::nanoseconds>(options.calibration_date), options.calibration_id,
        nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, 0, data::Measurement::capabilities_t{},
        false, data::OperatingMode::Software, std::nullopt);

    // Stores an image and its info record as a pair, the second under the same name with "_info"
    // added. It serves the spectral and the pan frame, so both report the same integration time,
    // gain and pixel format.
    const auto add_frame = [&](const std::string& name, const cv::Mat& image) {
        measurement->addDataElement(name, {data::genericdata_from_mat(image, false)});
        auto info = std::make_shared<data::CamDataInfo>();
        info->capture_time = time_point(now);
        info->integration_time_ms = options.integration_time_ms;
        info->gain = 1.0;
        info->bit_depth = static_cast<std::uint8_t>(options.bit_depth == 8 ? 8 : 12);
        info->temperature = 30.0;
        info->width = static_cast<std::uint32_t>(image.cols);
        info->height = static_cast<std::uint32_t>(image.rows);
        info->sensor_type = "synthetic";
        info->driver_name = "SimCam";
        info->pixel_format = options.bit_depth == 8 ? "Mono8" : "Mono12";
        measurement->addDataElement(name + "_info", {info});
    };
    add_frame(p.channel_id, frame);
    if (p.pan_sensor) {
        // The pan frame takes the pixel type of the spectral frame, because add_frame derives the
        // bit depth and the format from the options alone.
        const int side = pan_frame_size(p);
        add_frame(p.pan_channel_id, cv::Mat(side, side, type, cv::Scalar(options.pan_value)));
    }
    return measurement;
}

cv::Mat textured_target_frame(const DelvaneParameters& p, const std::vector<cv::Point2f>& offsets)
{
    const auto records = make_delvane_records(p);
    if (offsets.size() != records.lens.roi.size())
        throw std::invalid_argument("one offset per channel");
    const auto scene = [](double x, double y) {
        // The amplitudes add up to 1700, so values stay between 300 and 3700: positive and within
        // the 12-bit counts.
        return 2000.0 + 700.0 * std::sin(0.35 * x + 0.15 * y) + 600.0 * std::cos(0.25 * x - 0.4 * y) +
               400.0 * std::sin(0.5 * y + 0.1 * x);
    };
    cv::Mat frame(p.sensor, CV_16U, cv::Scalar(0));
    const cv::Point target = records.homography.target_roi.tl();
    for (std::size_t i = 0; i < records.lens.roi.size(); ++i) {
        const cv::Rect roi = records.lens.roi[i];
        const cv::Mat& h = records.homography.homographies[i];
        const double tx = h.at<double>(0, 2);
        const double ty = h.at<double>(1, 2);
        for (int y = 0; y < roi.height; ++y) {
            for (int x = 0; x < roi.width; ++x) {
                // Inverts the mapping of expected_voxel: region position plus shift minus target
                // origin plus offset gives the scene position. With origin 4, shift -1 and offset
                // 1, region column 4 shows scene column 0. Fractional offsets need no
                // interpolation, as the scene is a formula.
                const double value = scene(x + tx - target.x + offsets[i].x, y + ty - target.y + offsets[i].y);
                frame.at<unsigned short>(roi.y + y, roi.x + x) = static_cast<unsigned short>(std::lround(value));
            }
        }
    }
    return frame;
}

// Finds, for one voxel, the wavelength each channel sees there, and interpolates between the two
// that enclose the requested one. Flat channels make this enough: the sample position affects the
// wavelength, but not the value read.
double expected_voxel(const DelvaneParameters& p, const std::vector<double>& values, int x, int y, std::size_t k)
{
    if (p.lens_k1 != 0.0)
        throw std::invalid_argument("the expected voxel needs an identity lens");
    const Geometry g = geometry(p);
    const auto list = wavelengths(p);
    if (values.size() != static_cast<std::size_t>(g.channels) || k >= list.size())
        throw std::invalid_argument("one value per channel and a wavelength index of the cube");
    if (x < 0 || y < 0 || x >= p.target.width || y >= p.target.height)
        throw std::invalid_argument("the voxel lies outside the cube");

    // The channels' local centre wavelengths at this voxel, ascending; equal values keep the channel order.
    std::multimap<float, int> candidates;
    for (int j = 0; j < g.channels; ++j) {
        const cv::Point2f offset = p.factory_offsets ? g.offset(j) : cv::Point2f();
        // Both the offset and the shift are subtracted. For voxel (0, 0) of the small camera,
        // channel 3 has origin (4, 4), offset (1, -1) and shift (0, 0), so it is sampled at (3,
        // 5). Converting the offset to integers loses nothing, as factory offsets are whole
        // pixels.
        const cv::Point local = cv::Point(x, y) + g.target_origin - cv::Point(offset) - g.translation(j);
        if (local.x < 1 || local.y < 1 || local.x > g.region.width - 2 || local.y > g.region.height - 2)
            throw std::invalid_argument("the voxel is not an interior one");
        const float wavelength = local_wavelength(p, g, j, g.roi(j).x + local.x, g.roi(j).y + local.y);
        // A wavelength below 1 nm counts as no data and leaves the channel out of the search.
        if (wavelength >= 1.0f)
            candidates.emplace(wavelength, j);
    }
    const float lambda = static_cast<float>(list[k]);
    const auto upper = candidates.upper_bound(lambda);  // first value above lambda, lowest channel among equals
    const bool has_lower = upper != candidates.begin();
    const auto lower = has_lower ? std::prev(upper) : candidates.end();  // last value not above lambda
    const auto value = [&](int channel) { return values[static_cast<std::size_t>(channel)]; };
    if (has_lower && upper != candidates.end()) {
        // The divisor is positive, because lower is not above lambda and upper is strictly above
        // it. An exact match gives t = 0 and so the lower channel's value; 500 nm between 475 and
        // 525 gives t = 0.5, and values of 100 and 150 become 125.
        const float t = (lambda - lower->first) / (upper->first - lower->first);
        return (1.0 - static_cast<double>(t)) * value(lower->second) + static_cast<double>(t) * value(upper->second);
    }
    // No extrapolation at the ends: the nearest channel's value is used as it is. The angle shift
    // makes this happen in practice: at a corner of the realistic cube the top filter of 952.5 nm
    // falls to about 930 nm, so 950 nm has no channel above it.
    if (has_lower)
        return value(lower->second);
    if (upper != candidates.end())
        return value(upper->second);
    // Reached only when no channel was left as a candidate.
    throw std::invalid_argument("no channel sees this wavelength here");
}
}  // namespace halvex::tools::synth
