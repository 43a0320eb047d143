/*
 * Maps wavelengths to pixel offsets and back, by table lookup or by splines through the table. The
 * lookup takes the first entry at or above the key and does not interpolate, while the curve holds
 * one spline per direction, both built at construction from the same table. Callers have to supply
 * ascending columns of equal length, because the searches are binary and the smallest and largest
 * values are taken from the ends.
 */
#include <halvex/soravin_common/dispersion_correction.hpp>

#include <algorithm>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <utility>

#include <halvex/common/csv.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::soravin_common::dispersion_correction {
namespace {
dispersion_lookup read_table(std::istream& in)
{
    std::vector<double> wavelengths;
    std::vector<double> offsets;
    // The first line without exactly two cells ends the table without an error, so an empty text
    // gives an empty table.
    for (common::csv_iterator<double> row(in, ';'); !row.at_end() && row->size() == 2; ++row) {
        wavelengths.push_back((*row)[0]);
        offsets.push_back((*row)[1]);
    }
    return {std::move(wavelengths), std::move(offsets)};
}

[[noreturn]] void outside_table(const std::string& what)
{
    throw common::exception_invalid_value(translate("Dispersion table has no entry for " + what + "."), 1);
}

// The index of the first value not below `key`; throws past the last.
std::size_t lower_bound_index(const std::vector<double>& column, double key, const char* what)
{
    // With 500, 510 and 520 in the column, the key 504 finds index 1 and 490 finds index 0; a key
    // above 520 throws.
    const auto found = std::lower_bound(column.begin(), column.end(), key);
    if (found == column.end()) {
        outside_table(what);
    }
    return static_cast<std::size_t>(found - column.begin());
}

Eigen::VectorXd dense(const std::vector<double>& values)
{
    // The map only views the vector; returning it as a VectorXd copies the values, so the result
    // does not depend on the vector's lifetime.
    return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}
}  // namespace

dispersion_lookup::dispersion_lookup(std::vector<double> wavelengths, std::vector<double> pixel_offsets)
    : wavelengths_(std::move(wavelengths)), pixel_offsets_(std::move(pixel_offsets))
{
}

double dispersion_lookup::get_pix_offset(double wavelength) const
{
    // The index comes from the wavelength column, so at() throws if the offset column is too short
    // for it.
    return pixel_offsets_.at(lower_bound_index(wavelengths_, wavelength, "this wavelength"));
}

double dispersion_lookup::get_wl(double pixel_offset) const
{
    return wavelengths_.at(lower_bound_index(pixel_offsets_, pixel_offset, "this pixel offset"));
}

double dispersion_lookup::get_pix_offset_by_index(unsigned index) const
{
    if (index >= pixel_offsets_.size()) {
        outside_table("index " + std::to_string(index));
    }
    return pixel_offsets_[index];
}

double dispersion_lookup::get_wl_by_index(unsigned index) const
{
    if (index >= wavelengths_.size()) {
        outside_table("index " + std::to_string(index));
    }
    return wavelengths_[index];
}

double dispersion_lookup::max_pixel() const
{
    if (pixel_offsets_.empty()) {
        outside_table("the largest offset");
    }
    return pixel_offsets_.back();
}

double dispersion_lookup::min_wl() const
{
    if (wavelengths_.empty()) {
        outside_table("the smallest wavelength");
    }
    return wavelengths_.front();
}

double dispersion_lookup::max_wl() const
{
    if (wavelengths_.empty()) {
        outside_table("the largest wavelength");
    }
    return wavelengths_.back();
}

unsigned dispersion_lookup::size() const
{
    return static_cast<unsigned>(wavelengths_.size());
}

dispersion_lookup dispersion_lookup::scale(double factor) const
{
    std::vector<double> offsets = pixel_offsets_;
    // The factor should be positive: a negative one would reverse the ascending order that get_wl
    // and max_pixel rely on.
    for (double& offset : offsets) {
        offset *= factor;
    }
    return {wavelengths_, std::move(offsets)};
}

dispersion_lookup dispersion_lookup::load_from_file(std::filesystem::path path)
{
    if (!std::filesystem::exists(path)) {
        throw common::exception_file_not_found(translate("could not find dispersion file " + path.string()), 1);
    }
    std::ifstream in(path);
    return read_table(in);
}

dispersion_lookup dispersion_lookup::load_from_node(pugi::xml_node product)
{
    std::istringstream text(common::pugixml::evaluate_id<std::string>(pugi::xpath_node(product), "Disp"));
    return read_table(text);
}

// The samples are made from lookup_ and the splines from the samples, so the class must declare
// the members in this order. A spline takes its argument column first: wavelength_spline_ goes
// from offset to wavelength, offset_spline_ the other way.
dispersion_curve::dispersion_curve(dispersion_lookup table)
    : lookup_(std::move(table)), wavelength_samples_(dense(lookup_.wavelengths())),
      offset_samples_(dense(lookup_.pixel_offsets())), wavelength_spline_(offset_samples_, wavelength_samples_),
      offset_spline_(wavelength_samples_, offset_samples_)
{
}

std::vector<double> dispersion_curve::interpolate_offsets(std::vector<double> wavelengths) const
{
    for (double& value : wavelengths) {
        value = offset_spline_(value);
    }
    return wavelengths;
}

std::vector<double> dispersion_curve::interpolate_wls(std::vector<double> pixel_offsets) const
{
    for (double& value : pixel_offsets) {
        value = wavelength_spline_(value);
    }
    return pixel_offsets;
}
}  // namespace halvex::soravin_common::dispersion_correction
