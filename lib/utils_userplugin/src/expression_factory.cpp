/*
 * Turns a calculation element of the plug-in document into its node object by looking up the
 * element's name in a fixed table of builder functions. Node constructors call the factory again
 * for their child elements, so one call on the top element builds the whole tree, depth first. The
 * same storage object is handed down through all these calls. A failure at any depth leaves as an
 * exception, and the nodes already built are released by their unique pointers.
 */
#include "expression_factory.hpp"

#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "accumulate_node.hpp"
#include "constant_nodes.hpp"
#include "correlator_node.hpp"
#include "count_node.hpp"
#include "fast_mono_node.hpp"
#include "operator_node.hpp"
#include "range_node.hpp"
#include "select_node.hpp"
#include "threshold_node.hpp"
#include "tree_nesting.hpp"
#include "variable.hpp"

namespace halvex::userplugin {
namespace {
constexpr const char* logger_name = "vurex_libs";

// The one signature all builders share, so that a table row can hold a plain function pointer.
// Builders that do not need an argument leave it unnamed.
template <typename T>
using node_builder = node_ptr<T> (*)(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);

template <typename T>
struct factory_row {
    // Refers to a string literal, which lives as long as the program, so the view cannot dangle.
    std::string_view name;
    node_builder<T> build;
};

// Wraps a node constructor in a function, since the address of a constructor cannot be taken for
// the table.
template <typename N, typename T>
node_ptr<T> construct(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    return std::make_unique<N>(root, element, storage);
}

template <typename T>
node_ptr<T> build_value(const pugi::xml_node&, const pugi::xml_node& element, storage_t<T>&)
{
    return make_value<float, T>(element);
}

// Takes nothing from the document: attributes and children of a `cube` element are ignored.
template <typename T>
node_ptr<T> build_cube(const pugi::xml_node&, const pugi::xml_node&, storage_t<T>&)
{
    return std::make_unique<CubeExpression<float, T>>();
}

// No classification engine is part of this library: the element is refused whatever its `engine` names.
template <typename T>
node_ptr<T> refuse_classifier(const pugi::xml_node&, const pugi::xml_node&, storage_t<T>&)
{
    // Both messages are logged before the throw, so the log shows the reason even when a caller
    // replaces the exception.
    log_warning(to_wmsg("USERPLUGIN_USE_PERCLASS disabled"), logger_name);
    log_warning(to_wmsg("USERPLUGIN_USE_PERCLASSMIRA disabled"), logger_name);
    throw common::exception_xml_error(translate("Unknown classification engine."), 1);
}

// Every node a document can name, by element name. Nodes come from this table only: a document selects among
// these classes and can add none.
template <typename T>
constexpr factory_row<T> factory_table[] = {
    {"value", &build_value<T>},
    {"variable", &construct<Variable<float, T>, T>},
    {"operator", &construct<Operator<float, T>, T>},
    {"range", &construct<Range<float, T>, T>},
    {"count", &construct<Count<float, T>, T>},
    {"threshold", &construct<Threshold<float, T>, T>},
    {"accumulate", &construct<Accumulate<float, T>, T>},
    {"classifier", &refuse_classifier<T>},
    {"correlation", &construct<Correlator<float, T>, T>},
    {"fastmono", &construct<FastMono<float, T>, T>},
    {"rangemax", &construct<AutoValue<float, T>, T>},
    {"Eu", &construct<AutoValue<float, T>, T>},
    {"Ref100", &construct<AutoValue<float, T>, T>},
    {"select", &construct<Select<float, T>, T>},
    {"cube", &build_cube<T>},
};
}  // namespace

template <typename V, typename T>
std::unique_ptr<expression_interface<V, T>>
expression_factory(const pugi::xml_node& root, const pugi::xml_node& element,
                   typename expression_interface<V, T>::storage_type& storage)
{
    // Must stay alive until the return: row.build runs the node's constructor, which may enter
    // this function again for a child, and that nested call has to happen while this level is
    // still counted.
    const nesting_level level(storage.construction);
    // pugixml gives an empty name for a missing element. It matches no row, so that case ends in
    // the same exception as an unknown name.
    const std::string_view name = element.name();
    // A linear search over a handful of rows, where the first match wins, so names must stay
    // unique. Several names may share a class, as `rangemax`, `Eu` and `Ref100` do.
    for (const factory_row<T>& row : factory_table<T>) {
        if (row.name == name) {
            return row.build(root, element, storage);
        }
    }
    throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data."), 1);
}

// The table's builders are fixed to float input, so V is float in each instantiation and just the
// storage type T varies.
template node_ptr<unsigned char> expression_factory<float, unsigned char>(const pugi::xml_node&, const pugi::xml_node&,
                                                                          storage_t<unsigned char>&);
template node_ptr<unsigned short>
expression_factory<float, unsigned short>(const pugi::xml_node&, const pugi::xml_node&, storage_t<unsigned short>&);
template node_ptr<unsigned int> expression_factory<float, unsigned int>(const pugi::xml_node&, const pugi::xml_node&,
                                                                        storage_t<unsigned int>&);
template node_ptr<float> expression_factory<float, float>(const pugi::xml_node&, const pugi::xml_node&,
                                                          storage_t<float>&);
}  // namespace halvex::userplugin
