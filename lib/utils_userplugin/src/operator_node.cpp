#include "operator_node.hpp"

#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
constexpr std::string_view operation_names[] = {"add", "subtract", "divide", "multiply", "power", "logarithm"};
}  // namespace

template <typename V, typename T>
Operator<V, T>::Operator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const std::string_view name = element.attribute("type").as_string("");
    std::int32_t id = 0;
    while (id < std::ssize(operation_names) && operation_names[id] != name) {
        ++id;
    }
    if (id == std::ssize(operation_names)) {
        throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data for operator."),
                                          1);
    }
    type_ = id;
    const pugi::xml_node first = element.first_child();
    first_operand_ = expression_factory<V, T>(root, first, storage);
    second_operand_ = expression_factory<V, T>(root, first.next_sibling(), storage);
}

template <typename V, typename T>
Operator<V, T>::~Operator() = default;

template <typename V, typename T>
std::string Operator<V, T>::to_string() const
{
    const std::string first = first_operand_->to_string();
    const std::string second = second_operand_->to_string();
    switch (type_) {
    case add: return "( " + first + " + " + second + " )";
    case subtract: return "( " + first + " - " + second + " )";
    case divide: return "( " + first + " / " + second + " )";
    case multiply: return "( " + first + " * " + second + " )";
    case power: return first + " ^( " + second + " )";
    case logarithm: return "log_{ " + second + " }( " + first + " )";
    }
    return "internalerror";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Operator<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine runs the band arithmetic here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Operator<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    first_operand_->invalidateBuffers();
    second_operand_->invalidateBuffers();
}

template class Operator<float, unsigned char>;
template class Operator<float, unsigned short>;
template class Operator<float, unsigned int>;
template class Operator<float, float>;
}  // namespace halvex::userplugin
