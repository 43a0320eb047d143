#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `threshold` element: the values of its child's calculation below (lowpass) or above (highpass) a threshold;
/// the others become `defaultto`.
template <typename V, typename T>
class Threshold final : public Expression<V, T> {
public:
    /// Reads the literal attributes `threshold` (required), `lowpass` and `defaultto`, then builds the one child
    /// element. Throws exception_xml_error "Error while parsing user plug-in, operator Threshold, invalid XML data."
    /// when `threshold` is absent or the element has not exactly one child element; the factory's exceptions pass
    /// through.
    Threshold(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Threshold() override;

    /// "lowpass(<operand> thd <threshold> default_to <defaultto>)", or "highpass(" likewise.
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then its operand.
    void invalidateBuffers() const override;
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override
    {
        return operand_->cube_bands(cube, bands);
    }

    bool lowpass() const noexcept { return lowpass_; }
    double threshold() const noexcept { return threshold_; }
    double defaultto() const noexcept { return defaultto_; }
    const expression_interface<V, T>& operand() const noexcept { return *operand_; }

private:
    bool lowpass_ = false;
    double threshold_ = 0.0;
    double defaultto_ = 0.0;
    std::unique_ptr<expression_interface<V, T>> operand_;
};

extern template class Threshold<float, unsigned char>;
extern template class Threshold<float, unsigned short>;
extern template class Threshold<float, unsigned int>;
extern template class Threshold<float, float>;
}  // namespace halvex::userplugin
