#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `count` element: how many values of its child's calculation equal `target`, one number.
template <typename V, typename T>
class Count final : public Expression<V, T> {
public:
    /// Reads `target`, makes the zeroed one-element result and builds the first child. Throws exception_xml_error
    /// "Error while parsing user plug-in, invalid XML data." when `target` is absent, before the child is built;
    /// the factory's exceptions pass through.
    Count(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Count() override;

    /// "count(<operand> == <target>)".
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the operand stale, then the node.
    void invalidateBuffers() const override;
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override
    {
        return operand_->cube_bands(cube, bands);
    }

    V target() const noexcept { return target_; }
    const expression_interface<V, T>& operand() const noexcept { return *operand_; }

private:
    std::unique_ptr<expression_interface<V, T>> operand_;
    V target_ = 0;
};

extern template class Count<float, unsigned char>;
extern template class Count<float, unsigned short>;
extern template class Count<float, unsigned int>;
extern template class Count<float, float>;
}  // namespace halvex::userplugin
