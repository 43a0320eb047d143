/*
 * Registers the acquisition module by name and installs a creator that builds a new shared
 * Preprocessor from the XML node it is given.
 */
#include <halvex/acquisition/register.hpp>

#include <memory>

#include <halvex/computation/preprocessing/preprocessor.hpp>
#include <halvex/factory/module_registry.hpp>

namespace halvex::acquisition {
void register_module(factory::ModuleRegistry& registry)
{
    registry.add_module("acquisition");
    registry.set_preprocessor_creator(
        [](const pugi::xml_node& node) { return std::make_shared<computation::preprocessing::Preprocessor>(node); });
}
}  // namespace halvex::acquisition
