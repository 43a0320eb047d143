/*
 * Builds product and device modules from XML nodes through per-interface tables of creators.
 * getMod reads the node's plugin attribute, looks up the creator under that key and runs it. A
 * std::exception raised on the way is logged and becomes an empty pointer plus a reason for the
 * caller. A creator that answers empty can leave its own reason through note_creation_failure, in
 * a per-thread slot that getMod reads right afterwards. The tables are used without a lock, so
 * registration must not overlap a lookup.
 */
#include <halvex/mods/host_factory.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::mods {
// Each T has its own map, so a product and a device under the same key do not replace one another
// here.
template <class T>
std::map<std::string, typename HostFactory<T>::creator_type> HostFactory<T>::_factoryFunctions;

template <class T>
void HostFactory<T>::register_creator(const std::string& key, creator_type creator)
{
    // A second registration under the same key replaces the earlier creator.
    _factoryFunctions.insert_or_assign(key, std::move(creator));
}

template <class T>
const typename HostFactory<T>::creator_type* HostFactory<T>::find(const std::string& key)
{
    // The result points into the map. It stays valid while other keys are added, because std::map
    // does not move its entries.
    const auto found = _factoryFunctions.find(key);
    return found == _factoryFunctions.end() ? nullptr : &found->second;
}

namespace host_factory_detail {
namespace {
// What a creator that answers empty recorded of its failure; set only while a getMod of this thread runs.
std::optional<std::string>& noted_failure()
{
    thread_local std::optional<std::string> reason;
    return reason;
}

// One creation's slot: a creator's own nested creation keeps the outer creation's reason apart.
class creation_scope {
public:
    // Starts with an empty slot. If the outer creation had noted "A", the nested one sees nothing,
    // and the destructor puts "A" back.
    creation_scope() : outer_(std::exchange(noted_failure(), std::nullopt)) {}
    ~creation_scope() { noted_failure() = std::move(outer_); }
    creation_scope(const creation_scope&) = delete;
    creation_scope& operator=(const creation_scope&) = delete;

private:
    std::optional<std::string> outer_;
};
}  // namespace
}  // namespace host_factory_detail

namespace factory {
// Must be called from within a catch handler, since the text comes from the exception being
// handled there.
void note_creation_failure() noexcept
{
    try {
        host_factory_detail::noted_failure() = common::reason_of(std::current_exception());
    } catch (...) {
        // Without memory for the text the caller still learns that creation failed.
    }
}

template <class T>
std::shared_ptr<T> getMod(const pugi::xml_node& node, std::string& why)
{
    // Thrown outside the try block, so an empty node reaches the caller as an exception, unlike
    // the failures below.
    if (!node) {
        throw common::exception_parse_error(translate("Node was empty"), 1);
    }
    const host_factory_detail::creation_scope scope;
    std::string not_found;
    try {
        const std::string plugin = node.attribute("plugin").as_string();
        const std::string display_name = node.attribute("displayName").as_string();
        log_debug("loading node name=" + display_name);
        if (const auto* creator = HostFactory<T>::find(plugin)) {
            auto module = (*creator)(node);
            log_debug("done node name=" + display_name);
            if (!module) {
                why = host_factory_detail::noted_failure().value_or("plug-in " + plugin + " made no module.");
            }
            return module;
        }
        log_error(wformat(translate("plug-in {1} not found (shared lib missing or currpted?)")) %
                      to_wstr_replacing(plugin),
                  "vurex_libs");
        // Set before the throw so that the handler reports this untranslated text instead of the
        // exception's general one.
        not_found = "plug-in " + plugin + " not found (shared lib missing or currpted?)";
        throw common::plugin_exception(translate("plug-in/mod exception"), 1);
    } catch (const std::exception&) {
        common::exception_handler(translate("Failed to load node"), common::level::error, false, "vurex_libs");
        why = not_found.empty() ? common::reason_of(std::current_exception()) : not_found;
        return {};
    }
}

template <class T>
std::shared_ptr<T> getMod(const pugi::xml_node& node)
{
    std::string why;
    return getMod<T>(node, why);
}
}  // namespace factory

// The template bodies live in this source file, so another module interface needs its own
// instantiations here to link.
template class HostFactory<IProduct>;
template class HostFactory<IDevice>;
template std::shared_ptr<IProduct> factory::getMod<IProduct>(const pugi::xml_node& node);
template std::shared_ptr<IDevice> factory::getMod<IDevice>(const pugi::xml_node& node);
template std::shared_ptr<IProduct> factory::getMod<IProduct>(const pugi::xml_node& node, std::string& why);
template std::shared_ptr<IDevice> factory::getMod<IDevice>(const pugi::xml_node& node, std::string& why);
}  // namespace halvex::mods
