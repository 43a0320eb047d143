#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/lazy_type.hpp>
#include <halvex/factory/calibration.hpp>

namespace halvex::factory {
/// The state of a Calibration, members in the order they are built; the document comes first and so is released
/// last, after every section built from it. The loaders take the "/configuration" node (or an empty node) and
/// return their section; they keep no state.
struct Calibration::pimpl {
    XmlNode xml;
    std::shared_ptr<calibfile::CalibFile> calib_file;
    common::lazy_type<std::shared_ptr<mods::IProduct>, pugi::xml_node> product;
    std::string unique_id;
    std::shared_ptr<const data::AssemblyData> assembly_data;
    std::shared_ptr<const data::ProductData> product_data;
    common::lazy_type<std::shared_ptr<computation::preprocessing::Preprocessor>, pugi::xml_node> preprocessor;
    common::lazy_type<std::vector<device_ptr>, pugi::xml_node> devices;
    common::lazy_type<capabilities_t, pugi::xml_node> capabilities;
    std::filesystem::path source_path;
    common::lazy_type<scripts_t, pugi::xml_node> scripts;
    std::optional<std::string> annotation_key;
    std::optional<std::string> annotation_name;

    static std::shared_ptr<mods::IProduct> load_Product(const pugi::xml_node& node);
    static std::shared_ptr<computation::preprocessing::Preprocessor> load_preprocessor(const pugi::xml_node& node);
    static std::vector<device_ptr> load_devices(const pugi::xml_node& node);
    static capabilities_t load_capabilities(const pugi::xml_node& node);
    static scripts_t load_scripts(const pugi::xml_node& node);
    static std::vector<command_wrapper> get_script(const pugi::xml_node& node);
};
}  // namespace halvex::factory
