/*
 * Builds a calibration from its XML text and serves its parts from one private state object. The
 * constructor parses the text, merges the delta over it when there is one, and only then gives the
 * "/configuration" node to the lazy members, so the section loaders work on the merged tree. The
 * product record and the annotation attributes are read during construction, without creating a
 * module. Later calls return a stored member or ask a lazy member for its section, where a
 * loader's exception can reach the caller.
 */
#include <halvex/factory/calibration.hpp>

#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/version.hpp>
#include <halvex/common/xml_document.hpp>
#include <halvex/mods/product.hpp>

#include "calibration_pimpl.hpp"

namespace halvex::factory {
namespace {
// The document is shared because nodes are mere handles into it and must not outlive it. `failure`
// is the untranslated message of the exception. Text is read up to its first zero byte, as it
// passes through c_str.
std::shared_ptr<pugi::xml_document> parse(const std::string& text, const char* failure)
{
    auto document = std::make_shared<pugi::xml_document>();
    if (!document->load_string(text.c_str())) {
        throw common::exception_unspecified(translate(failure), 1);
    }
    return document;
}

// Every calibration of one library build carries the same record.
std::shared_ptr<const data::AssemblyData> assembly_record()
{
    namespace version = common::version;
    // With version 2.5.1 and build "abc" the first text reads "2.5.1 build: abc flags: RELEASE
    // GPU_CUDA ", trailing space included.
    return std::make_shared<const data::AssemblyData>(
        std::to_string(version::major) + "." + std::to_string(version::minor) + "." + std::to_string(version::patch) +
            " build: " + version::build + " flags: " + "RELEASE " + "GPU_CUDA ",
        "64 Bit", "linux");
}
}  // namespace

// `calibration_text` and `delta_text` are the readable forms that get parsed; `stored_calibration`
// and `stored_delta` are kept as they came and never parsed.
Calibration::Calibration(const std::string& calibration_text, const std::string& stored_calibration,
                         const std::string& unique_id, const std::filesystem::path& source_path, bool with_devices,
                         std::optional<std::string> stored_delta, std::optional<std::string> delta_text)
    : impl_(std::make_unique<pimpl>())
{
    auto& self = *impl_;
    // A plain document has no stored form of its own: its text is stored, so that a recording carries a calibration
    // it can be replayed and processed with (the session-file loader takes plain text as such).
    self.calib_file = std::make_shared<calibfile::CalibFile>(calibfile::CalibFile{
        stored_calibration.empty() ? calibration_text : stored_calibration, unique_id, std::move(stored_delta)});
    self.unique_id = unique_id;
    self.assembly_data = assembly_record();
    self.source_path = source_path;

    log_debug("calibration::loading");
    auto document = parse(calibration_text, "Could not load calibration (init) file.");
    if (delta_text) {
        const auto delta = parse(*delta_text, "Could not load calibration (delta) file.");
        // `target` is a handle to the document's root, not a copy, so the merge changes `document`
        // itself. It must precede every read below.
        pugi::xml_node target = *document;
        common::pugixml::merge_node_tree(target, *delta);
    }
    log_debug("calibration::parsing");
    self.xml = XmlNode{document, document->child("configuration")};
    log_debug("calibration::validating");
    log_debug("calibration::preparing lazer loaders");

    const pugi::xml_node configuration = self.xml.node;
    self.product = {&pimpl::load_Product, configuration};
    self.capabilities = {&pimpl::load_capabilities, configuration};
    self.scripts = {&pimpl::load_scripts, configuration};
    self.preprocessor = {&pimpl::load_preprocessor, configuration};
    // An empty node makes load_devices return an empty list at once, so no device plug-in is
    // created when `with_devices` is false.
    self.devices = {&pimpl::load_devices, with_devices ? configuration : pugi::xml_node()};

    const pugi::xpath_node product = document->select_node("/configuration/product");
    const auto display_name = common::pugixml::evaluate_attribute<std::string>(product.node().attribute("displayName"));
    const auto serial_number = common::pugixml::evaluate_id<std::string>(product, "serialNumber");
    log_debug("calibration::device: " + display_name + " S/N " + serial_number);
    self.product_data = std::make_shared<const data::ProductData>(display_name, serial_number);

    self.annotation_key = common::pugixml::evaluate_attribute_optional<std::string>(
        configuration.attribute("annotation_key"));
    self.annotation_name = common::pugixml::evaluate_attribute_optional<std::string>(
        configuration.attribute("annotation_name"));
    // `delta_text` is the test, as `stored_delta` may be set although no annotation key was found
    // to open it.
    if (delta_text) {
        if (self.annotation_name) {
            log_info(translate_replacing("Loaded delta file with name " + *self.annotation_name + "."), "vurex_libs");
        } else {
            log_info(translate("Loaded delta file."), "vurex_libs");
        }
    }
}

Calibration::~Calibration() = default;

// For a calibration made from stored text this is just its unique id, not the place of a file.
std::filesystem::path Calibration::path() const
{
    return impl_->source_path;
}

std::string Calibration::getUniqueId() const
{
    return impl_->unique_id;
}

std::shared_ptr<calibfile::CalibFile> Calibration::get_calib_file() const
{
    return impl_->calib_file;
}

std::shared_ptr<const data::AssemblyData> Calibration::getAssemblyData() const
{
    return impl_->assembly_data;
}

std::shared_ptr<const data::ProductData> Calibration::getProductData() const
{
    return impl_->product_data;
}

std::optional<std::string> Calibration::getAnnotationKey() const
{
    return impl_->annotation_key;
}

std::optional<std::string> Calibration::getAnnotationName() const
{
    return impl_->annotation_name;
}

// A relative query starts at the configuration element, one with a leading slash at the document
// root. No match gives an empty node. The result is a handle into this calibration's document and
// must not be used after the calibration ends.
pugi::xml_node Calibration::extract_node(const std::string& query) const
{
    return impl_->xml.node.select_node(query.c_str()).node();
}

std::shared_ptr<mods::IProduct> Calibration::get_product() const
{
    // Called per measurement: the text is built once, not on every call.
    static const std::string text = "get product from Calibration";
    log_debug(text);
    return impl_->product.get();
}

// No null check is needed: load_Product throws when no module could be created.
const std::chrono::system_clock::time_point& Calibration::getFactoryCalibrationDate() const
{
    // The module is kept by the lazy member for the calibration's life, so the reference stays valid.
    return impl_->product.get()->getCalibrationDate();
}

// Empty when the document has no preprocessor element, so callers must test it before use.
std::shared_ptr<computation::preprocessing::Preprocessor> Calibration::getPreprocessor() const
{
    return impl_->preprocessor.get();
}

std::vector<device_ptr> Calibration::get_devices() const
{
    return impl_->devices.get();
}

capabilities_t Calibration::get_capabilities() const
{
    return impl_->capabilities.get();
}

scripts_t Calibration::get_scripts() const
{
    return impl_->scripts.get();
}
}  // namespace halvex::factory
