// Creation of a Delvane1's state from the product node: the properties, the geometric models, the cubalize engine
// and the factory offsets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/xml_property.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/pan_image.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace px = common::pugixml;
namespace dc = delvane_common;
using time_point_ns = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

[[noreturn]] void refuse_property(const std::string& id)
{
    log_debug(" missing or corrupted property " + id + " in factory file");
    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
}

// Numbers separated by white space or by one ';' right after a number; reading stops at the first token that is
// no number (of the type: a negative number ends an unsigned list).
template <typename T>
std::vector<T> parse_number_list(const std::string& text)
{
    std::vector<T> numbers;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (;;) {
        long long value = 0;
        if (!(in >> value) || (std::is_unsigned_v<T> && value < 0) ||
            value > static_cast<long long>(std::numeric_limits<T>::max()) ||
            value < static_cast<long long>(std::numeric_limits<T>::min()))
            break;
        numbers.push_back(static_cast<T>(value));
        if (in.peek() == ';')
            in.get();
    }
    return numbers;
}

pugi::xml_node property_element(const pugi::xml_node& product, const std::string& id)
{
    return px::pugi_node_get_property(product, id).node();
}

// A model property counts only when its element holds the chunk.
bool has_chunk(const pugi::xml_node& product, const std::string& id)
{
    const auto element = property_element(product, id);
    return element && element.first_child();
}

// The same line rule as loadCSV; every kept line must hold two numbers, or the table would be read past its
// values.
bool every_line_has_two_numbers(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line == " " || line == "  ")
            continue;
        std::istringstream cells(line);
        std::string cell;
        int numbers = 0;
        while (std::getline(cells, cell, ';')) {
            std::istringstream number(cell);
            number.imbue(std::locale::classic());
            double value = 0;
            if (number >> value)
                ++numbers;
        }
        if (numbers < 2)
            return false;
    }
    return true;
}

// A factory zoom: the value attribute as a number (1.0 when it is none), else the element text (0 when it is no
// number), else 1.0.
double factory_zoom(const pugi::xml_node& product, const std::string& id)
{
    const auto element = property_element(product, id);
    const auto value = element.attribute("value");
    if (value)
        return px::evaluate_attribute_optional<double>(value).value_or(1.0);
    const std::string text = element.text().get();
    if (!text.empty()) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double zoom = 0.0;
        return (in >> zoom) ? zoom : 0.0;
    }
    log_debug(id + " is empty. using default value.");
    return 1.0;
}

// The settings value named by the property's value attribute; 1.0 when there is none or it is no number.
double setting_named_by(const pugi::xml_node& product, const std::string& id)
{
    const auto name = property_element(product, id).attribute("value");
    if (!name)
        return 1.0;
    const auto node = common::settings_file::instance("").get_property(name.value());
    return px::evaluate_attribute_optional<double>(node.node().attribute("value")).value_or(1.0);
}

// The most memory a dispersion table may take.
constexpr std::uint64_t max_table_bytes = std::uint64_t{1} << 30;

std::string printed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}
}  // namespace

Delvane1::pimpl::pimpl(const pugi::xml_node& product)
{
    const pugi::xpath_node node(product);
    cube_bit_depth = 16;
    max_over_illuminated = px::evaluate_id<unsigned int>(node, "MaxOverIlluminated");
    display_name = px::evaluate_attribute<std::string>(product.attribute("displayName"));
    serial_number = px::evaluate_id<std::string>(node, "serialNumber");
    calibration_date = px::evaluate_attribute<time_point_ns>(product.attribute("calibration_date"));
    if (const auto date = px::evaluate_id_optional<time_point_ns>(node, "radiometricDate"))
        radiometric_date = *date;
    channel_id = px::evaluate_id<std::string>(node, "channelId");
    if (const auto pan = property_element(product, "channelIdPan").attribute("value"))
        pan_channel_id = std::string(pan.value());
    principal_channel = px::evaluate_id<unsigned int>(node, "principalChannel");

    calib = load_calibration(product);
    if (principal_channel >= calib->get_physical_channel_count())
        refuse_property("principalChannel");

    distance_calib_zoom = px::evaluate_id<double>(node, "distanceCalibZoom");
    distance_max_offset_x = px::evaluate_id<unsigned int>(node, "distanceMaxOffsetX");
    distance_max_offset_y = px::evaluate_id<unsigned int>(node, "distanceMaxOffsetY");
    auto_exp_interval = px::evaluate_id<unsigned int>(node, "autoExpInterval");
    auto_exp_target = px::evaluate_id<unsigned int>(node, "autoExpTarget");
    auto_exp_max = px::evaluate_id<unsigned int>(node, "autoExpMax");
    cross_correl_zoom = setting_named_by(product, "distance_calibration_zoom_in");
    cross_correl_resize = setting_named_by(product, "distance_calibration_resize");
    max_mean_dark = px::evaluate_id<unsigned short>(node, "MaxMeanDark");

    product_data = std::make_shared<const data::ProductData>(display_name, serial_number);
    current_offsets = load_factoryOffsets(product);
    integration_warning_pending = true;
    temperature_warning_pending = true;

    log_debug("distance_calib_zoom: " + printed(distance_calib_zoom));
    log_debug("cross_correl_zoom: " + printed(cross_correl_zoom));
    log_debug("cross_correl_resize: " + printed(cross_correl_resize));
    log_debug(std::string("Status of Pan: ") + (pan_channel_id ? "1" : "0"));
}

Delvane1::pimpl::~pimpl() = default;

std::unique_ptr<delvane_processing::calibration> Delvane1::pimpl::load_calibration(const pugi::xml_node& product)
{
    const pugi::xpath_node node(product);
    log_debug("pallidon product load calibration");

    auto wavelengths = std::make_shared<std::vector<unsigned int>>(
        parse_number_list<unsigned int>(px::evaluate_id<std::string>(node, "wl_vec", std::string())));
    unsigned int wl_min = 0;
    unsigned int wl_max = 0;
    unsigned int channels = 0;
    unsigned int step = 0;
    if (wavelengths->empty()) {
        wl_min = px::evaluate_id<unsigned int>(node, "wl_min");
        if (wl_min == 0)
            throw common::exception_invalid_value(translate("wl_min not set"), 1);
        for (const long delta : parse_number_list<long>(px::evaluate_id<std::string>(node, "wl_delta_vec", "")))
            wavelengths->push_back(static_cast<unsigned int>(wl_min + delta));
    }
    const bool grid = wavelengths->empty();
    if (grid) {
        wl_max = px::evaluate_id<unsigned int>(node, "wl_max");
        // The step divides by channels - 1 and subtracts unsigned: both must leave a real grid.
        if (wl_max < wl_min)
            refuse_property("wl_max");
        // Read as a signed number, so "-16" is refused instead of wrapping to four billion channels, and bounded
        // before the wavelength vector is made: a grid of distinct whole wavelengths within its range, no more
        // channels than a cube record can describe (16 bits).
        channels = common::pugixml::evaluate_size(
            node, "channels", 2,
            std::min<std::uint64_t>(std::uint64_t{wl_max} - wl_min + 1, std::numeric_limits<std::uint16_t>::max()));
        step = (wl_max - wl_min) / (channels - 1);
    }

    const bool lattice = has_chunk(product, "latticeCalibration");
    const bool bad_pixels = has_chunk(product, "badPixelsPos");
    const bool pan = has_chunk(product, "pan_homography") && has_chunk(product, "pan_lensCalibration");
    // A model reader given no chunk fails with a less telling message: the presence is tested first.
    for (const char* id : {"dispersion", "homography", "lensCalibration"}) {
        if (!has_chunk(product, id))
            refuse_property(id);
    }

    log_debug("pallidon product load calibraiton - lens");
    const dc::lensCalib::data lens(property_element(product, "lensCalibration").first_child());
    log_debug("pallidon product load calibraiton - homography");
    const dc::homography::data homography(property_element(product, "homography").first_child());
    // The dispersion table holds a record per voxel of the cube, made at construction: the target region and the
    // wavelengths, each within its own bound, are bounded together by the memory one table may take (about 1.6 times
    // that of a real Delvane1's 410 x 410 x 101 cube).
    const std::uint64_t voxels = static_cast<std::uint64_t>(homography.target_roi.area()) *
                                 (grid ? channels : wavelengths->size());
    common::checked_calibration_size("homography target_roi x wavelengths (voxels)", voxels, 0,
                                     max_table_bytes / sizeof(dc::dispersion::disp_look_up_t));
    log_debug("pallidon product load calibraiton - dispersion");
    std::optional<pugi::xml_node> bad_pixel_node;
    if (bad_pixels)
        bad_pixel_node = property_element(product, "badPixelsPos").first_child();
    const dc::dispersion::data dispersion(property_element(product, "dispersion").first_child(), bad_pixel_node);
    const bool force_no_offsets = px::evaluate_id<bool>(node, "force_spectral_no_offsets", false);

    log_debug("loading opencv calibration data from factory file...");
    std::unique_ptr<dc::pan_image> pan_model;
    if (pan) {
        log_debug("loading additional pan-image calibration ");
        const dc::homography::data pan_homography(property_element(product, "pan_homography").first_child());
        const dc::lensCalib::data pan_lens(property_element(product, "pan_lensCalibration").first_child());
        pan_model = std::make_unique<dc::pan_image>(pan_lens, pan_homography, homography.square_size);
    }
    const dc::offsets factory = load_factoryOffsets(product);

    using delvane_processing::calibration;
    if (lattice) {
        log_debug("pallidon product load calibraiton - lattice");
        const dc::latticeCalib::data lattice_record(property_element(product, "latticeCalibration").first_child());
        if (grid)
            return std::make_unique<calibration>(lens, homography, dispersion, lattice_record, wl_min, wl_max, step,
                                                 channels, factory, std::move(pan_model), force_no_offsets);
        return std::make_unique<calibration>(lens, homography, dispersion, lattice_record, wavelengths, factory,
                                             std::move(pan_model), force_no_offsets);
    }
    if (grid)
        return std::make_unique<calibration>(lens, homography, dispersion, wl_min, wl_max, step, channels, factory,
                                             std::move(pan_model), force_no_offsets);
    return std::make_unique<calibration>(lens, homography, dispersion, wavelengths, factory, std::move(pan_model),
                                         force_no_offsets);
}

delvane_common::offsets Delvane1::pimpl::load_factoryOffsets(const pugi::xml_node& product)
{
    const auto table = [&](const char* id) -> std::optional<std::vector<double>> {
        const auto text = get_value_or_text_from_xml_node(px::pugi_node_get_property(product, id));
        if (!text)
            return std::nullopt;
        if (!every_line_has_two_numbers(*text))
            refuse_property(id);
        int columns = -1;
        int rows = -1;
        const auto values = common::loadCSV<double>(*text, columns, rows, ';');
        std::vector<double> out;
        for (int r = 0; r < rows; ++r) {
            out.push_back(values.get()[r * columns]);
            out.push_back(values.get()[r * columns + 1]);
        }
        return out;
    };

    std::optional<dc::offsets::point_list> channel_offsets;
    if (const auto values = table("FACTORY_DISTANCE_CUBE_OFFSETS")) {
        channel_offsets.emplace();
        for (std::size_t i = 0; i + 1 < values->size(); i += 2)
            channel_offsets->emplace_back(static_cast<float>((*values)[i]), static_cast<float>((*values)[i + 1]));
    }
    std::optional<cv::Point2f> pan_offset;
    if (const auto values = table("FACTORY_DISTANCE_PAN_OFFSETS")) {
        if (values->size() < 2)
            refuse_property("FACTORY_DISTANCE_PAN_OFFSETS");
        pan_offset = cv::Point2f(static_cast<float>((*values)[0]), static_cast<float>((*values)[1]));
    }
    const double zoom = factory_zoom(product, "FACTORY_DISTANCE_ZOOM");
    const double pan_zoom = factory_zoom(product, "FACTORY_PAN_DISTANCE_ZOOM");
    return dc::offsets(channel_offsets, pan_offset, zoom, true, pan_zoom, -1.0);
}

std::optional<std::string> Delvane1::pimpl::get_value_or_text_from_xml_node(const pugi::xpath_node& node)
{
    if (!node) {
        log_debug("node is null ignoring");
        return std::nullopt;
    }
    const std::string value = node.node().attribute("value").value();
    if (!value.empty())
        return value;
    const std::string text = node.node().text().get();
    if (!text.empty())
        return text;
    log_debug("node is empty ignoring");
    return std::nullopt;
}
}  // namespace halvex::mods::delvane
