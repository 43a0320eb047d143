#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// An `operator` element: one arithmetic operation between the calculations of its first two children.
template <typename V, typename T>
class Operator final : public Expression<V, T> {
public:
    /// The operations in the order of the document's vocabulary (not of the GPU library's operation codes).
    enum operation : std::int32_t {
        add = 0,
        subtract = 1,
        divide = 2,
        multiply = 3,
        power = 4,
        logarithm = 5,
    };

    /// Reads `type` (exact case) and builds the first child, then its next sibling. Throws exception_xml_error
    /// "Error while parsing user plug-in, invalid XML data for operator." for a missing or unknown type, before
    /// any operand is built; the factory's exceptions pass through.
    Operator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Operator() override;

    /// "( a + b )", "( a - b )", "( a / b )", "( a * b )", "a ^( b )" or "log_{ b }( a )".
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then the first operand's subtree, then the second's.
    void invalidateBuffers() const override;
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override
    {
        return first_operand_->cube_bands(cube, bands) && second_operand_->cube_bands(cube, bands);
    }

    std::int32_t type() const noexcept { return type_; }
    const expression_interface<V, T>& first_operand() const noexcept { return *first_operand_; }
    const expression_interface<V, T>& second_operand() const noexcept { return *second_operand_; }

private:
    std::unique_ptr<expression_interface<V, T>> first_operand_;
    std::unique_ptr<expression_interface<V, T>> second_operand_;
    std::int32_t type_ = add;
};

extern template class Operator<float, unsigned char>;
extern template class Operator<float, unsigned short>;
extern template class Operator<float, unsigned int>;
extern template class Operator<float, float>;
}  // namespace halvex::userplugin
