/*
 * Gives product creation one shared entry point that hands each node to getMod for IProduct.
 */
#include <halvex/mods/product_factory.hpp>

#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/product.hpp>

namespace halvex::mods {
IProduct::~IProduct() = default;

const product_factory& product_factory::getInstance()
{
    // Built at the first call; C++ makes this initialization thread-safe.
    static const product_factory instance;
    return instance;
}

std::shared_ptr<IProduct> product_factory::getProduct(const pugi::xml_node& node) const
{
    return factory::getMod<IProduct>(node);
}

std::shared_ptr<IProduct> product_factory::getProduct(const pugi::xml_node& node, std::string& why) const
{
    return factory::getMod<IProduct>(node, why);
}

// The text is fixed and does not reflect what is registered in the creator table.
product_factory::operator std::string() const
{
    return "Product Mods loaded: "
           "'MODS_PRODUCT_DELVANE MODS_PRODUCT_KETRANE MODS_PRODUCT_SIMPRODUCT MODS_PRODUCT_SORAVIN'";
}
}  // namespace halvex::mods
