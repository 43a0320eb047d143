#include "synth_document.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex::tools::synth {
pugi::xml_node append_product(pugi::xml_document& document, const char* plugin, const std::string& display_name,
                              const std::string& serial_number)
{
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

std::string document_text(const pugi::xml_document& document)
{
    std::ostringstream out;
    document.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void write_init_xml(const std::string& document, const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    std::ofstream out(directory / "init.xml", std::ios::binary | std::ios::trunc);
    out << document;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + (directory / "init.xml").string());
}
}  // namespace halvex::tools::synth
