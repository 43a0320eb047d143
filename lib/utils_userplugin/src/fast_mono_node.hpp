#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `fastmono` element: a one-channel image averaged over the bands between two wavelength inputs, from the cube
/// or from the calculation of its child, optionally normalised.
template <typename V, typename T>
class FastMono final : public Expression<V, T> {
public:
    /// Reads `wl_min` and `wl_max` from the wavelength inputs they name and `normalize` from the scalar input it
    /// names (each as an integer, each only when the attribute is present), then builds the first child, when
    /// there is one. Throws exception_xml_error "Error while parsing user plug-in FastMono, input linked to
    /// '<attribute>' must be of type '<type>'." when a named input is missing or of another type; the factory's
    /// exceptions pass through.
    FastMono(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~FastMono() override;

    /// "Mono CUDA (from=<wl_min> to=<wl_max>)".
    std::string to_string() const override;
    /// The mean of the input over the bands nearest to `wl_min` and `wl_max` per pixel, times 255 / 10000, or
    /// normalised (GPU: by the mean of the whole input, CPU: to a mean of normalization_adjustment_factor x 255).
    /// On the GPU when CUDA is in use, else on the CPU; no fallback between them. The window is looked up again
    /// while it is invalid and whenever the cube changed; an invalid one (inverted, both ends far from every band,
    /// past the input's bands, or no wavelengths) gives zeros and the warning "Invalid wavelength selection for
    /// plugin Mono!" at every evaluation.
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then its operand when there is one.
    void invalidateBuffers() const override;

    /// -1 when the attribute is absent.
    std::int64_t wl_min() const noexcept { return wl_min_; }
    std::int64_t wl_max() const noexcept { return wl_max_; }
    /// False when the attribute is absent.
    bool normalize() const noexcept { return normalize_; }
    /// The calculation the image is taken from; null when it is taken from the cube.
    const expression_interface<V, T>* operand() const noexcept { return operand_.get(); }

private:
    std::int64_t wl_min_ = -1;
    std::int64_t wl_max_ = -1;
    bool normalize_ = false;
    std::unique_ptr<expression_interface<V, T>> operand_;
    // The band window {first, last} and whether it selects bands; changed by the const evaluation (one thread).
    mutable std::shared_ptr<data::GenericData<unsigned int>> window_;
    mutable bool selection_valid_ = false;
};

extern template class FastMono<float, unsigned char>;
extern template class FastMono<float, unsigned short>;
extern template class FastMono<float, unsigned int>;
extern template class FastMono<float, float>;
}  // namespace halvex::userplugin
