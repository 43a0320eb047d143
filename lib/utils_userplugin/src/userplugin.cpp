#include <halvex/userplugin/userplugin.hpp>

#include <string>

#include <pugixml.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "algorithm_tree.hpp"
#include "engine_version.hpp"
#include "plugin_document.hpp"
#include "plugin_validator.hpp"

namespace halvex::userplugin {
struct Userplugin<unsigned char>::Impl {
    /// Validates the document's root element and builds the trees from its `configuration`.
    void load_from_node(const pugi::xml_node& root);

    std::shared_ptr<AlgorithmTree<unsigned char>> tree;
    std::string name;
};

void Userplugin<unsigned char>::Impl::load_from_node(const pugi::xml_node& root)
{
    if (!complies_with_schema(root)) {
        throw common::exception_parse_error(translate("User plug-in does not comply with schema definition."), 1);
    }
    // Matched by literal name: a document whose elements carry a prefix finds no configuration here.
    const pugi::xml_node configuration = root.select_node(".//configuration").node();
    name = configuration.attribute("name").value();
    check_required_engine_version(configuration.attribute("required_engine_version").value());
    tree = std::make_shared<AlgorithmTree<unsigned char>>(root.child("configuration"));
}

Userplugin<unsigned char>::Userplugin(const std::string& document) : impl_(std::make_unique<Impl>())
{
    // The parsed document lives only while the plug-in is built: the nodes copy what they need out of it.
    const auto parsed = parse_plugin_document(document);
    impl_->load_from_node(parsed->first_child());
    log_debug(to_string());
}

Userplugin<unsigned char>::~Userplugin() = default;

std::string Userplugin<unsigned char>::to_string() const
{
    return impl_->tree->to_string();
}

return_t Userplugin<unsigned char>::evaluate(const data::Cube* cube) const
{
    return impl_->tree->evaluate(cube);
}

const std::string& Userplugin<unsigned char>::name() const noexcept
{
    return impl_->name;
}

std::string Userplugin<unsigned char>::getEngineVersion()
{
    return std::to_string(engine_major) + "." + std::to_string(engine_minor) + "." + std::to_string(engine_patch);
}
}  // namespace halvex::userplugin
