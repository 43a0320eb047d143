#pragma once
// Small product nodes for the Soravin table loaders.
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace soravin_test {
/// A document whose root is a product node holding the given properties (id, value).
inline pugi::xml_document product_document(const std::vector<std::pair<std::string, std::string>>& properties)
{
    pugi::xml_document document;
    auto product = document.append_child("product");
    for (const auto& [id, value] : properties) {
        auto property = product.append_child("property");
        property.append_attribute("id") = id.c_str();
        property.append_attribute("value") = value.c_str();
    }
    return document;
}
}  // namespace soravin_test
