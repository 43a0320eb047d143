/*
 * Reads a table of sensor segments, one dispersion scale per segment, from a file or from a
 * product's XML node, and lengthens or shortens a segment along its own direction. Both loaders
 * share one parser: the node loader exchanges x and y, adds calibration and settings offsets and
 * takes 1 off each coordinate, while the file loader exchanges and takes off 1 only on request.
 * Segments and scales are parallel lists, so an index into one is valid in the other.
 */
#include <halvex/soravin_common/assigned_pixel.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <optional>
#include <sstream>
#include <string>

#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::soravin_common::assigned_pixel {
namespace {
using geometry::base::line;

// Pairs of three-cell lines; the first line of a pair with another cell count ends the table.
asspix_calib read_table(std::istream& in, bool swap_xy)
{
    asspix_calib table;
    common::csv_iterator<double> row(in, ';');
    while (!row.at_end() && row->size() == 3) {
        const double a = (*row)[0];
        const double b = (*row)[1];
        const double scale = (*row)[2];
        ++row;
        if (row.at_end() || row->size() != 3) {
            log_debug("malformated asspix property");
            throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
        }
        const double c = (*row)[0];
        const double d = (*row)[1];
        // Lines "10;20;1.5" and "30;40;0" give start (10, 20), end (30, 40) and scale 1.5, or
        // start (20, 10) and end (40, 30) when swapped. The third cell of the second line has to
        // be there but is not used.
        table.lines.push_back(swap_xy ? line<double>{{b, a}, {d, c}} : line<double>{{a, b}, {c, d}});
        table.dispersion_scales.push_back(scale);
        ++row;
    }
    return table;
}

void shift_all(asspix_calib& table, double offset_x, double offset_y)
{
    char text[160];
    std::snprintf(text, sizeof text, "asspix complete offset x=%f y=%f", offset_x, offset_y);
    log_debug(text);
    for (auto& segment : table.lines) {
        segment.start.x += offset_x;
        segment.start.y += offset_y;
        segment.end.x += offset_x;
        segment.end.y += offset_y;
    }
}

double settings_offset(const char* key)
{
    const auto property = common::settings_file::instance("").get_property(key);
    const auto value = common::pugixml::evaluate_attribute_optional<double>(property.node().attribute("value"));
    return value.value_or(0.0);
}
}  // namespace

asspix_calib asspix_calib::load_from_file(std::filesystem::path path, bool swap_xy, bool one_based)
{
    if (!std::filesystem::exists(path)) {
        throw common::exception_file_not_found(translate("could not find asspix file " + path.string()), 1);
    }
    std::ifstream in(path);
    auto table = read_table(in, swap_xy);
    if (one_based) {
        shift_all(table, -1.0, -1.0);
    }
    return table;
}

asspix_calib asspix_calib::load_from_node(pugi::xml_node product)
{
    const pugi::xpath_node node(product);
    std::istringstream text(common::pugixml::evaluate_id<std::string>(node, "Asspix"));
    auto table = read_table(text, true);
    const double x_offset = common::pugixml::evaluate_id<double>(node, "x_offset");
    const double y_offset = common::pugixml::evaluate_id<double>(node, "y_offset");
    // The key ending in "_y" moves x and the one ending in "_x" moves y: calibrations are made for that.
    static const double settings_x_off = settings_offset("ketrane_fintune_offset_y");
    // Both statics are read once, on the first load in the process; settings changed after that do
    // not reach later loads.
    static const double settings_y_off = settings_offset("ketrane_fintune_offset_x");
    shift_all(table, x_offset + settings_x_off - 1.0, y_offset + settings_y_off - 1.0);
    return table;
}

// Moves the start by shift.first and the end by shift.second along the direction from start to
// end. For (0, 0) to (3, 4) and a shift of (1, 2) the length is 5, so the new start is (0.6, 0.8)
// and the new end, 7 pixels from the old start, is (4.2, 5.6). A zero-length segment counts as
// pointing along +x.
line<double> adjust_pixel_line(const line<double>& segment, const std::pair<double, double>& shift)
{
    const double dx = segment.end.x - segment.start.x;
    const double dy = segment.end.y - segment.start.y;
    const double theta = std::atan2(dy, dx);
    const cv::Point_<double> direction(std::cos(theta), std::sin(theta));
    const double length = std::sqrt(dx * dx + dy * dy);
    return {segment.start + shift.first * direction, segment.start + (length + shift.second) * direction};
}
}  // namespace halvex::soravin_common::assigned_pixel
