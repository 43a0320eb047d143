#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// An `accumulate` element: the sum, median or average of all values of its child's calculation, one number.
template <typename V, typename T>
class Accumulate final : public Expression<V, T> {
public:
    /// The reductions, numbered as the GPU reduction library numbers them.
    enum reduction : std::int32_t {
        sum = 0,
        median = 1,
        average = 2,
    };

    /// Reads `method` (any case), makes the one-element result and builds the first child. Throws
    /// exception_xml_error "xml error exception" when `method` is absent and "Error while parsing user plug-in,
    /// cannot determine 'accumulation_type', invalid XML data." when it names no reduction, both before anything
    /// is built; the factory's exceptions pass through.
    Accumulate(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Accumulate() override;

    /// "sum(a)", "median(a)" or "avg(a)".
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then its operand; the result buffer is kept for every evaluation.
    void invalidateBuffers() const override;
    bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const override
    {
        return operand_->cube_bands(cube, bands);
    }

    std::int32_t method() const noexcept { return method_; }
    const expression_interface<V, T>& operand() const noexcept { return *operand_; }

private:
    std::unique_ptr<expression_interface<V, T>> operand_;
    std::int32_t method_ = sum;
};

extern template class Accumulate<float, unsigned char>;
extern template class Accumulate<float, unsigned short>;
extern template class Accumulate<float, unsigned int>;
extern template class Accumulate<float, float>;
}  // namespace halvex::userplugin
