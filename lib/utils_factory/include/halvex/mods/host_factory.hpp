#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::mods {
/// The creators of the modules of interface T (camera-line modules, devices), by plug-in key (compared byte by
/// byte). Filled at start-up before any worker thread exists, read without a lock afterwards.
template <class T>
class HostFactory {
public:
    using creator_type = std::function<std::shared_ptr<T>(const pugi::xml_node&)>;

    /// Sets the creator of `key`, replacing one registered before under the same key.
    static void register_creator(const std::string& key, creator_type creator);
    /// The creator of `key`, or null.
    static const creator_type* find(const std::string& key);

private:
    static std::map<std::string, creator_type> _factoryFunctions;
};

namespace factory {
/// Creates the module that the node's "plugin" attribute names. Throws exception_parse_error ("Node was empty")
/// for an empty node. An unknown key or a std::exception of the creator is logged ("Failed to load node") and
/// gives an empty pointer; a creator's other exceptions pass through.
template <class T>
std::shared_ptr<T> getMod(const pugi::xml_node& node);
/// As above; on an empty result `why` tells the reason (the not-found text, the creator's exception's message, or
/// what a creator that answers empty recorded with `note_creation_failure`), otherwise it is left as it was.
template <class T>
std::shared_ptr<T> getMod(const pugi::xml_node& node, std::string& why);
/// For a creator that logs its failure and answers an empty pointer: inside its catch block, records the exception
/// being handled as the reason of the creation that runs on the calling thread. Never throws.
HALVEX_EXPORT void note_creation_failure() noexcept;
}  // namespace factory

extern template class HALVEX_EXPORT HostFactory<IProduct>;
extern template class HALVEX_EXPORT HostFactory<IDevice>;
extern template HALVEX_EXPORT std::shared_ptr<IProduct> factory::getMod<IProduct>(const pugi::xml_node& node);
extern template HALVEX_EXPORT std::shared_ptr<IDevice> factory::getMod<IDevice>(const pugi::xml_node& node);
extern template HALVEX_EXPORT std::shared_ptr<IProduct> factory::getMod<IProduct>(const pugi::xml_node& node,
                                                                                  std::string& why);
extern template HALVEX_EXPORT std::shared_ptr<IDevice> factory::getMod<IDevice>(const pugi::xml_node& node,
                                                                                std::string& why);
}  // namespace halvex::mods
