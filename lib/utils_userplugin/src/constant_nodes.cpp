/*
 * Evaluates the leaves of an expression tree: literals, automatic constants and the cube itself.
 * The first two allocate a one-element result in the constructor and fill it only while dirty_ is
 * set, so later calls return the same buffer until the node is marked stale again. The cube node
 * instead wraps the cube it is handed on every call.
 */
#include "constant_nodes.hpp"

#include <cmath>
#include <cstring>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cube.hpp>

namespace halvex::userplugin {
namespace {
// The one element of a constant's result, through the host pointer that makes the host copy the valid one.
template <typename V>
void store(const ExpressionData<V>& result, V value)
{
    *static_cast<V*>(result.buffer()->memory()->get_mutable()) = value;
}
}  // namespace

template <typename V, typename T>
Value<V, T>::Value(V value) : value_(value)
{
    this->result_ = std::make_shared<ExpressionData<V>>(one_element_shape, true);
}

template <typename V, typename T>
Value<V, T>::~Value() = default;

template <typename V, typename T>
std::string Value<V, T>::to_string() const
{
    return std::to_string(static_cast<double>(value_));
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Value<V, T>::evaluate(const data::Cube*, bool) const
{
    // Clearing dirty_ after the store lets repeated calls in one pass share the buffer without
    // another host write, which would make the host copy the valid one again.
    if (this->dirty_) {
        store(*this->result_, value_);
        this->dirty_ = false;
    }
    return this->result_;
}

template <typename V, typename T>
AutoValue<V, T>::AutoValue(const pugi::xml_node&, const pugi::xml_node& element, storage_t<T>&)
{
    this->result_ = std::make_shared<ExpressionData<V>>(one_element_shape, false);
    // The comparison is case-sensitive, and a name other than these two leaves kind_ at range_max.
    const char* name = element.name();
    if (std::strcmp(name, "Eu") == 0) {
        kind_ = euler;
    } else if (std::strcmp(name, "Ref100") == 0) {
        kind_ = ref100;
    }
}

template <typename V, typename T>
AutoValue<V, T>::~AutoValue() = default;

template <typename V, typename T>
std::string AutoValue<V, T>::to_string() const
{
    switch (kind_) {
    case euler: return "Eu";
    case ref100: return "Ref100";
    // Leaves the switch so that the return below also serves a value outside the enum.
    case range_max: break;
    }
    return "RangeMax";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> AutoValue<V, T>::evaluate(const data::Cube* cube, bool) const
{
    if (this->dirty_) {
        // Stands for ref100, the kind that neither branch below replaces.
        V value = static_cast<V>(10000.0);
        if (kind_ == range_max) {
            // A bit depth of 12 gives 4096 - 1 = 4095. The cube is dereferenced for this kind, so
            // it must not be null here.
            value = static_cast<V>(std::pow(2.0, static_cast<double>(cube->bit_depth())) - 1.0);
        } else if (kind_ == euler) {
            value = static_cast<V>(2.7182817F);
        }
        store(*this->result_, value);
        this->dirty_ = false;
    }
    return this->result_;
}

template <typename V, typename T>
CubeExpression<V, T>::CubeExpression() = default;

template <typename V, typename T>
CubeExpression<V, T>::~CubeExpression() = default;

template <typename V, typename T>
std::string CubeExpression<V, T>::to_string() const
{
    return "input cube";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> CubeExpression<V, T>::evaluate(const data::Cube* cube, bool) const
{
    // Checked before the result is built over the cube. dirty_ plays no part in this node, so a
    // different cube is picked up at once.
    if (cube == nullptr) {
        throw common::exception_invalid_value(translate("Data has no cube."), 1);
    }
    // A new value on every call, over the cube's buffer: nothing is copied but the wavelength list.
    this->result_ = std::make_shared<ExpressionData<V>>(cube);
    return this->result_;
}

template <typename V, typename T>
std::unique_ptr<expression_interface<V, T>> make_value(const pugi::xml_node& element)
{
    // Text that is not a number also gives 0, without an error; the double is then narrowed to V.
    return std::make_unique<Value<V, T>>(static_cast<V>(element.text().as_double(0.0)));
}

// V is float throughout and only T varies. A further T needs its own line below, since the
// definitions are not in the header.
#define HALVEX_CONSTANT_NODES(T)                                                                                       \
    template class Value<float, T>;                                                                                    \
    template class AutoValue<float, T>;                                                                                \
    template class CubeExpression<float, T>;                                                                           \
    template std::unique_ptr<expression_interface<float, T>> make_value<float, T>(const pugi::xml_node&);
HALVEX_CONSTANT_NODES(unsigned char)
HALVEX_CONSTANT_NODES(unsigned short)
HALVEX_CONSTANT_NODES(unsigned int)
HALVEX_CONSTANT_NODES(float)
#undef HALVEX_CONSTANT_NODES
}  // namespace halvex::userplugin
