/*
 * Passes module registrations on to a seam registry and to the static creator tables. Product and
 * device creators go into HostFactory, while the preprocessor creator is kept in the seam registry
 * and found again by its type.
 */
#include <halvex/factory/module_registry.hpp>

namespace halvex::factory {
ModuleRegistry::ModuleRegistry(common::SeamRegistry& seams) : seams_(&seams)
{
}

ModuleRegistry ModuleRegistry::process()
{
    return ModuleRegistry(common::SeamRegistry::process());
}

void ModuleRegistry::add_module(const std::string& name)
{
    seams_->add_module(name);
}

void ModuleRegistry::add_product(const std::string& key, mods::HostFactory<mods::IProduct>::creator_type creator)
{
    // Comes before the registration so that a throw here leaves the creator table unchanged.
    seams_->require_open(key);
    mods::HostFactory<mods::IProduct>::register_creator(key, std::move(creator));
}

void ModuleRegistry::add_device(const std::string& key, mods::HostFactory<mods::IDevice>::creator_type creator)
{
    seams_->require_open(key);
    mods::HostFactory<mods::IDevice>::register_creator(key, std::move(creator));
}

void ModuleRegistry::set_preprocessor_creator(PreprocessorCreator creator)
{
    seams_->provide("preprocessor creator", std::make_shared<const PreprocessorCreator>(std::move(creator)));
}

// Asks the process-wide registry, whichever registry a ModuleRegistry was built on.
const PreprocessorCreator* preprocessor_creator()
{
    return common::SeamRegistry::process().find<PreprocessorCreator>();
}
}  // namespace halvex::factory
