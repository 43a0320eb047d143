#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration_sections.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::factory {
/// The calibration document held in memory: the parsed document and its "/configuration" node (empty when the
/// document has no such element). Nodes handed out point into `document`.
struct XmlNode {
    std::shared_ptr<pugi::xml_document> document;
    pugi::xml_node node;
};

/// One camera's calibration: its document (merged with the delta), identity and records, and five sections built
/// on first request (camera-line module, preprocessor, devices, capabilities, scripts). Thread-safe: one thread
/// builds a section while others wait for it; a failed build keeps nothing and the next request tries again;
/// a built section is read without a lock. Shared through std::shared_ptr; neither copied nor moved.
class HALVEX_EXPORT Calibration {
public:
    /// Parses `calibration_text` and merges `delta_text` into it. `stored_calibration`, `unique_id` and
    /// `stored_delta` are kept as the stored forms; an empty `stored_calibration` (a plain document) stores
    /// `calibration_text` itself. `with_devices` false gives a calibration without devices.
    /// Throws exception_unspecified for a text that does not parse, exception_xml_error for a document without
    /// product, product display name or serial number.
    Calibration(const std::string& calibration_text, const std::string& stored_calibration,
                const std::string& unique_id, const std::filesystem::path& source_path, bool with_devices,
                std::optional<std::string> stored_delta, std::optional<std::string> delta_text);
    ~Calibration();
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    std::filesystem::path path() const;
    std::string getUniqueId() const;
    /// The shared record of the stored forms (not a copy).
    std::shared_ptr<calibfile::CalibFile> get_calib_file() const;
    std::shared_ptr<const data::AssemblyData> getAssemblyData() const;
    std::shared_ptr<const data::ProductData> getProductData() const;
    std::optional<std::string> getAnnotationKey() const;
    std::optional<std::string> getAnnotationName() const;
    /// The first node matching the XPath `query` from "/configuration", or an empty node. Throws
    /// pugi::xpath_exception for an invalid query. The node lives as long as the calibration.
    pugi::xml_node extract_node(const std::string& query) const;

    /// The camera-line module, created on first request. Throws plugin_exception when the factory gives none,
    /// or the factory's exception.
    std::shared_ptr<mods::IProduct> get_product() const;
    /// The module's factory calibration date (creating the module if need be); lives as long as the calibration.
    const std::chrono::system_clock::time_point& getFactoryCalibrationDate() const;
    /// The frame preprocessor, or empty when the document has none.
    std::shared_ptr<computation::preprocessing::Preprocessor> getPreprocessor() const;
    /// The devices in document order, less the optional ones that could not be created. Throws when a required
    /// device cannot be created.
    std::vector<device_ptr> get_devices() const;
    /// The capability codes of each mode. Throws std::out_of_range ("map::at") for an unknown capability name.
    capabilities_t get_capabilities() const;
    /// The scripts. Throws std::out_of_range ("map::at") for a missing or unknown start mode or mode name.
    scripts_t get_scripts() const;

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::factory
