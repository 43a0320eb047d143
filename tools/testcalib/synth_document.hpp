#pragma once
// What the synthetic calibrations of every camera line share: the document's text and its file.
#include <cstdint>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

namespace halvex::tools::synth {
/// Appends the XML declaration, the "configuration" element and its "product" node (calibration date 2026-01-15)
/// with the property "serialNumber"; returns the product node.
pugi::xml_node append_product(pugi::xml_document& document, const char* plugin, const std::string& display_name,
                              const std::string& serial_number);
/// Appends a "property" element with `id` and `value`.
void add_property(pugi::xml_node parent, const std::string& id, const std::string& value);
/// Appends a "device" element of the simulated camera (SimCam) with `size` columns, started at 10 fps, whose one node
/// serves `channel`.
void add_simcam_device(pugi::xml_node configuration, const char* id, const char* display_name, bool primary,
                       std::uint64_t size, const std::string& channel);
/// The document as UTF-8 text, indented by four blanks.
std::string document_text(const pugi::xml_document& document);
/// Writes `document` as `directory`/init.xml (the directory is created when missing). Throws std::runtime_error
/// when it cannot be written.
void write_init_xml(const std::string& document, const std::filesystem::path& directory);
}  // namespace halvex::tools::synth
