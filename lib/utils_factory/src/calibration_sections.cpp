// The five section loaders of a calibration.
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/product.hpp>
#include <halvex/mods/product_factory.hpp>

#include "calibration_pimpl.hpp"

namespace halvex::factory {
namespace {
// clock_sync and sw_resync: the boolean words or a decimal number; any other text gives `unreadable`.
bool read_flag(const pugi::xml_attribute& attribute, bool absent, bool unreadable)
{
    // A missing attribute and an unreadable text have separate defaults: clock_sync passes false
    // for both and sw_resync true, so sw_resync="perhaps" still gives true.
    if (!attribute) {
        return absent;
    }
    return common::zzz_impl_string_to::string_to_optional<bool>(attribute.as_string()).value_or(unreadable);
}
}  // namespace

std::shared_ptr<mods::IProduct> Calibration::pimpl::load_Product(const pugi::xml_node& node)
{
    // Without a product element this is an empty node, which getProduct answers with an exception,
    // so a calibration with no product fails here.
    const pugi::xml_node product = node.select_node("/configuration/product").node();
    std::shared_ptr<mods::IProduct> module;
    std::string why;
    try {
        module = mods::product_factory::getInstance().getProduct(product, why);
    } catch (const std::exception&) {
        common::exception_handler(translate("Problems loading product from factory file."), common::level::error, false,
                                  "vurex_libs");
        throw;
    }
    // An unknown plug-in key or a failed creator comes back as an empty pointer with its reason in
    // `why`. Turning it into an exception lets getFactoryCalibrationDate use the module unchecked.
    if (!module) {
        log_error(translate("Problems loading product from factory file."), "vurex_libs");
        throw common::plugin_exception(common::with_reason("plug-in/mod exception", why), 1);
    }
    return module;
}

std::shared_ptr<computation::preprocessing::Preprocessor>
Calibration::pimpl::load_preprocessor(const pugi::xml_node& node)
{
    const pugi::xml_node element = node.select_node("/configuration/preprocessor").node();
    if (!element) {
        return {};
    }
    try {
        // The preprocessor comes with the acquisition library, which installs its creator at start-up.
        const auto* creator = preprocessor_creator();
        // A missing element is valid and gave an empty pointer above, but an element with no
        // creator installed is an error: the document asks for a step that cannot be carried out.
        if (creator == nullptr) {
            throw common::exception_not_implemented(translate("not implemented exception"), 1);
        }
        return (*creator)(element);
    } catch (const std::exception&) {
        common::exception_handler(translate("Problems loading preprocessor node from factory file."),
                                  common::level::error, false, "vurex_libs");
        throw;
    }
}

std::vector<device_ptr> Calibration::pimpl::load_devices(const pugi::xml_node& node)
{
    std::vector<device_ptr> devices;
    if (!node) {
        return devices;  // a calibration without devices
    }
    // Entries keep document order, and a failed optional device is left out: of three devices
    // whose second is optional and fails, the list holds the first and third.
    for (const pugi::xpath_node& found : node.select_nodes("/configuration/device")) {
        const pugi::xml_node element = found.node();
        const std::string plugin = element.attribute("plugin").as_string();
        const std::string display_name = element.attribute("displayName").as_string();
        // Only the exact text "required" counts; a missing or different `link` makes the device
        // optional.
        const bool required = std::string(element.attribute("link").as_string()) == "required";
        const auto report = [&] {
            if (!required) {
                log_warning(wformat(translate("Could not load optional device {1}.")) % to_wstr_replacing(display_name),
                            "vurex_libs");
            } else {
                log_error(wformat(translate("Could not load device {1}.")) % to_wstr_replacing(display_name),
                          "vurex_libs");
            }
        };
        device_ptr entry{};
        entry.required = required;
        entry.primary = element.attribute("primary").as_bool(false);
        std::string why;
        try {
            // getMod turns a creator's std::exception into an empty pointer, so such failures
            // reach the null test below rather than the catch block.
            entry.device = mods::factory::getMod<mods::IDevice>(element, why);
            entry.clock_sync = read_flag(element.attribute("clock_sync"), false, false);
            entry.sw_resync = read_flag(element.attribute("sw_resync"), true, true);
        } catch (const common::exception_base& error) {
            log_debug("problems with plug-in: " + plugin + " reason: " + error.what());
            report();
            if (required) {
                throw;
            }
            continue;
        }
        if (!entry.device) {  // the device factory has logged why
            report();
            if (required) {
                throw common::plugin_exception(common::with_reason("plug-in/mod exception", why), 1);
            }
            continue;
        }
        devices.push_back(std::move(entry));
    }
    return devices;
}

capabilities_t Calibration::pimpl::load_capabilities(const pugi::xml_node& node)
{
    capabilities_t capabilities;
    for (const pugi::xpath_node& mode : node.select_nodes("/configuration/operation/mode")) {
        std::set<data::OperatingModeCapabilities::OperatingModeCapabilities> codes;
        for (const pugi::xml_node& capability : mode.node().children("capability")) {
            const std::string text = capability.first_child().value();
            // An empty capability element has no child; the null node's value is "", and it is
            // skipped rather than looked up.
            if (!text.empty()) {
                codes.insert(data::OperatingModeCapabilities::dict.at(text));
            }
        }
        // A mode without capabilities still gets an entry, with an empty set. The key is the name
        // as written, whereas load_scripts looks it up in a dictionary; of two modes with one name
        // the later replaces the earlier.
        capabilities[mode.node().attribute("name").as_string()] = std::move(codes);
    }
    return capabilities;
}

// An empty node has no children and gives an empty list, which is what a missing script element
// becomes. Commands keep document order.
std::vector<command_wrapper> Calibration::pimpl::get_script(const pugi::xml_node& node)
{
    std::vector<command_wrapper> commands;
    for (const pugi::xml_node& child : node.children()) {
        command_wrapper command{child.name(), {}};
        for (const pugi::xml_attribute& attribute : child.attributes()) {
            // The namespace declaration is not an argument: an element wait with time="5" and
            // xmlns="a" becomes the command "wait" with time 5 alone.
            if (std::string(attribute.name()) != "xmlns") {
                command.attributes.insert_or_assign(attribute.name(), attribute.value());
            }
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

scripts_t Calibration::pimpl::load_scripts(const pugi::xml_node& node)
{
    scripts_t scripts;
    scripts.start_script = get_script(node.select_node("/configuration/operation/start/script").node());
    const pugi::xml_node start = node.select_node("/configuration/operation/start").node();
    // A missing `mode` attribute or start element is looked up as an empty text, since as_string
    // gives "" for both.
    scripts.start_mode = data::OperatingMode::dict.at(start.attribute("mode").as_string());
    for (const pugi::xpath_node& mode : node.select_nodes("/configuration/operation/mode")) {
        auto commands = get_script(mode.node().child("script"));
        const auto name = data::OperatingMode::dict.at(mode.node().attribute("name").as_string());
        // Modes without a script are entered with an empty list, so each mode read here has a key.
        scripts.mode_scripts.insert_or_assign(name, std::move(commands));
    }
    return scripts;
}
}  // namespace halvex::factory
