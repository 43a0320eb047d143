#include <halvex/mods/host_factory.hpp>

#include <exception>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::mods {
template <class T>
std::map<std::string, typename HostFactory<T>::creator_type> HostFactory<T>::_factoryFunctions;

template <class T>
void HostFactory<T>::register_creator(const std::string& key, creator_type creator)
{
    _factoryFunctions.insert_or_assign(key, std::move(creator));
}

template <class T>
const typename HostFactory<T>::creator_type* HostFactory<T>::find(const std::string& key)
{
    const auto found = _factoryFunctions.find(key);
    return found == _factoryFunctions.end() ? nullptr : &found->second;
}

namespace factory {
template <class T>
std::shared_ptr<T> getMod(const pugi::xml_node& node)
{
    if (!node) {
        throw common::exception_parse_error(translate("Node was empty"), 1);
    }
    try {
        const std::string plugin = node.attribute("plugin").as_string();
        const std::string display_name = node.attribute("displayName").as_string();
        log_debug("loading node name=" + display_name);
        if (const auto* creator = HostFactory<T>::find(plugin)) {
            auto module = (*creator)(node);
            log_debug("done node name=" + display_name);
            return module;
        }
        log_error(wformat(translate("plug-in {1} not found (shared lib missing or currpted?)")) %
                      to_wstr_replacing(plugin),
                  "vurex_libs");
        throw common::plugin_exception(translate("plug-in/mod exception"), 1);
    } catch (const std::exception&) {
        common::exception_handler(translate("Failed to load node"), common::level::error, false, "vurex_libs");
        return {};
    }
}
}  // namespace factory

template class HostFactory<IProduct>;
template class HostFactory<IDevice>;
template std::shared_ptr<IProduct> factory::getMod<IProduct>(const pugi::xml_node& node);
template std::shared_ptr<IDevice> factory::getMod<IDevice>(const pugi::xml_node& node);
}  // namespace halvex::mods
