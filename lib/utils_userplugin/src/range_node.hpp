#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// The statistic of a `range` element, numbered as the node numbers it (evaluation translates it for the GPU).
enum class RangeMethod : int {
    average = 0,
    median = 1,
    sum = 2,
    envelope = 3,
    integral = 4,
    min = 5,
    max = 6,
    std = 7,
    var = 8,
    fwhm = 9,
};

/// A `range` element: a statistic per pixel over the bands between two wavelength inputs, taken from the cube or
/// from the calculation of its child.
template <typename V, typename T>
class Range final : public Expression<V, T> {
public:
    /// Reads the bounds from the wavelength inputs that `ref_min` and `ref_max` name, then `method` (exact case,
    /// average when absent), then builds the first child, when there is one, as the operand. Throws
    /// exception_xml_error "Error while parsing user plugin, invalid XML data." for `ref_min` and "Error while
    /// parsing user plug-in, invalid XML data." for `ref_max` (no such input, or another type), "min > max",
    /// and "Error while parsing user plug-in, invalid XML data." for an unknown method; the factory's exceptions
    /// pass through.
    Range(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Range() override;

    /// "<method>(CUBE(<min> : <max> nm))"; the operand is not shown.
    std::string to_string() const override;
    /// The statistic per pixel of the operand (or the cube) over the band window, resolved when the format changes.
    /// An empty window computes on the CPU only.
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then its operand when there is one.
    void invalidateBuffers() const override;
    /// The operand's channels, or the band window when the statistic runs over the cube.
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override;

    double min_wavelength() const noexcept { return min_wavelength_; }
    double max_wavelength() const noexcept { return max_wavelength_; }
    RangeMethod method() const noexcept { return method_; }
    /// The calculation the statistic runs over; null when it runs over the cube.
    const expression_interface<V, T>* operand() const noexcept { return operand_.get(); }

private:
    /// The bands from the one nearest the lower wavelength to the one nearest the upper (ties to the lower index,
    /// none nearer than 1e8 nm: index 0); {0} without wavelengths; empty when the upper lies below the lower.
    void resolve_bands(const std::vector<unsigned int>& wavelengths) const;
    /// Appends the window resolve_bands takes from `wavelengths` to `bands`.
    void add_window(const std::vector<unsigned int>& wavelengths, std::vector<std::uint32_t>& bands) const;
    /// The statistic on the CPU, in blocks of pixels on the plug-in pool when the data are pixel-interleaved.
    void compute_on_cpu(const ExpressionData<V>& operand) const;
    /// The statistic of every pixel of `in` into `out` on the calling thread.
    void compute_statistic(data::GenericData<V>& out, const data::GenericData<V>& in,
                           const std::vector<unsigned int>& wavelengths) const;

    mutable std::vector<std::uint32_t> bands_;
    double min_wavelength_ = 0.0;
    double max_wavelength_ = 0.0;
    RangeMethod method_ = RangeMethod::average;
    std::unique_ptr<expression_interface<V, T>> operand_;
};

extern template class Range<float, unsigned char>;
extern template class Range<float, unsigned short>;
extern template class Range<float, unsigned int>;
extern template class Range<float, float>;
}  // namespace halvex::userplugin
