#pragma once
#include <filesystem>
#include <vector>

#include <Eigen/Core>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/spline.hpp>

namespace halvex::soravin_common::dispersion_correction {
/// One assigned pixel's segment and where its wavelengths lie on it: wavelength i sits at
/// `dispersion_scale` * pixel offset i + `readout_offset` from the start.
struct spectra_line {
    double start_x;
    double start_y;
    double end_x;
    double end_y;
    double dispersion_scale;
    double readout_offset;
};

/// The dispersion table: per wavelength its distance in sensor pixels from a segment's start. The lookups by
/// value expect both columns sorted ascending (not checked). Text form: "wavelength;offset" lines; the table
/// ends silently at the first line of other than two cells. Every lookup outside the table throws
/// exception_invalid_value.
class HALVEX_EXPORT dispersion_lookup {
public:
    dispersion_lookup(std::vector<double> wavelengths, std::vector<double> pixel_offsets);

    /// The offset of the first wavelength not below `wavelength`.
    double get_pix_offset(double wavelength) const;
    /// The wavelength of the first offset not below `pixel_offset`.
    double get_wl(double pixel_offset) const;
    double get_pix_offset_by_index(unsigned index) const;
    double get_wl_by_index(unsigned index) const;
    double max_pixel() const;
    double min_wl() const;
    double max_wl() const;
    unsigned size() const;
    /// The same wavelengths with every offset times `factor`.
    dispersion_lookup scale(double factor) const;

    /// Throws exception_file_not_found for a missing file; an unreadable one gives an empty table.
    static dispersion_lookup load_from_file(std::filesystem::path path);
    /// Reads the product property "Disp"; throws exception_xml_error when it is missing.
    static dispersion_lookup load_from_node(pugi::xml_node product);

    const std::vector<double>& wavelengths() const noexcept { return wavelengths_; }
    const std::vector<double>& pixel_offsets() const noexcept { return pixel_offsets_; }

private:
    std::vector<double> wavelengths_;
    std::vector<double> pixel_offsets_;
};

/// Interpolating splines through a dispersion table, both ways. Inputs beyond the table extend the end pieces.
/// Immutable after construction.
class HALVEX_EXPORT dispersion_curve {
public:
    /// Throws exception_invalid_argument (from SplineFunction) for fewer than two distinct samples in a column.
    explicit dispersion_curve(dispersion_lookup table);

    std::vector<double> interpolate_offsets(std::vector<double> wavelengths) const;
    std::vector<double> interpolate_wls(std::vector<double> pixel_offsets) const;

private:
    dispersion_lookup lookup_;
    Eigen::VectorXd wavelength_samples_;
    Eigen::VectorXd offset_samples_;
    common::SplineFunction wavelength_spline_;
    common::SplineFunction offset_spline_;
};
}  // namespace halvex::soravin_common::dispersion_correction
