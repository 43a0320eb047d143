#pragma once
#include <filesystem>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/soravin_common/line.hpp>

namespace halvex::soravin_common::assigned_pixel {
/// The assigned-pixel table: per spatial pixel the sensor segment its spectrum lies on and the factor
/// that scales the dispersion table's offsets along it. Both lists have one entry per pixel, in table order.
/// Text form: two ';'-separated lines per pixel, "a;b;scale" (start) then "c;d;ignored" (end); the table ends
/// silently at a first line of other than three cells.
struct HALVEX_EXPORT asspix_calib {
    std::vector<geometry::base::line<double>> lines;
    std::vector<double> dispersion_scales;

    /// Reads a table file; with `swap_xy` the first cell of a point is y, with `one_based` 1 is subtracted from
    /// every coordinate. Throws exception_file_not_found for a missing file and exception_corrupted_calibration
    /// when a pixel's second line is missing or has other than three cells. An unreadable file gives no pixels.
    static asspix_calib load_from_file(std::filesystem::path path, bool swap_xy, bool one_based);

    /// Reads the product property "Asspix" (first cell of a point is y) and moves every point by "x_offset"
    /// + the setting "ketrane_fintune_offset_y" - 1 along x and "y_offset" + "ketrane_fintune_offset_x" - 1
    /// along y; the two settings are read once per process. Throws exception_xml_error for a missing property
    /// and exception_corrupted_calibration as `load_from_file`.
    static asspix_calib load_from_node(pugi::xml_node product);
};

/// The segment with its start moved by `shift.first` and its end by `shift.second` along the segment's own
/// direction (start towards end; a zero-length segment points along +x).
HALVEX_EXPORT geometry::base::line<double> adjust_pixel_line(const geometry::base::line<double>& segment,
                                                             const std::pair<double, double>& shift);
}  // namespace halvex::soravin_common::assigned_pixel
