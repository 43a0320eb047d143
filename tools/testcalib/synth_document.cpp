/*
 * Builds a calibration document from pugixml nodes, then turns it into text and into a file.
 * append_product comes first because it makes the configuration element; add_simcam_device then
 * hangs cameras on that element, and both write their settings through add_property. The text from
 * document_text is what write_init_xml takes. Returned nodes are handles into the caller's
 * document, so they are usable only while that document lives.
 */
#include "synth_document.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex::tools::synth {
pugi::xml_node append_product(pugi::xml_document& document, const char* plugin, const std::string& display_name,
                              const std::string& serial_number)
{
    // The declaration has to be the first node, since XML allows nothing before it and appended
    // children keep their order.
    auto declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    auto product = document.append_child("configuration").append_child("product");
    product.append_attribute("plugin") = plugin;
    product.append_attribute("displayName") = display_name.c_str();
    product.append_attribute("calibration_date") = "2026-01-15";
    add_property(product, "serialNumber", serial_number);
    return product;
}

void add_property(pugi::xml_node parent, const std::string& id, const std::string& value)
{
    auto property = parent.append_child("property");
    property.append_attribute("id") = id.c_str();
    property.append_attribute("value") = value.c_str();
}

void add_simcam_device(pugi::xml_node configuration, const char* id, const char* display_name, bool primary,
                       std::uint64_t size, const std::string& channel)
{
    auto device = configuration.append_child("device");
    device.append_attribute("plugin") = "SimCam";
    device.append_attribute("id") = id;
    device.append_attribute("displayName") = display_name;
    device.append_attribute("link") = "required";
    device.append_attribute("primary") = primary ? "true" : "false";
    device.append_attribute("clock_sync") = "false";
    device.append_attribute("sw_resync") = "true";
    add_property(device, "mode", "simulated");
    add_property(device, "res_x", std::to_string(size));
    add_property(device, "init_running", "true");
    add_property(device, "init_fps", "10");
    auto node = device.append_child("node");
    node.append_attribute("gain") = "1.0";
    node.append_attribute("integrationTimeFact") = "1.0";
    node.append_child("channel").append_attribute("id") = channel.c_str();
}

std::string document_text(const pugi::xml_document& document)
{
    std::ostringstream out;
    // The declaration node made by append_product is written out as it stands; pugixml adds one of
    // its own only to a document that has none.
    document.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void write_init_xml(const std::string& document, const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / "init.xml", std::ios::binary | std::ios::trunc);
    out << document;
    // Closing flushes the buffer, so the check comes after it: a failed open, write or final flush
    // all show in the stream state by then.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + (directory / "init.xml").string());
}
}  // namespace halvex::tools::synth
