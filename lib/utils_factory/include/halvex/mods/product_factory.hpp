#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::mods {
/// Creates the camera-line module a calibration's product node names. Its creators are registered by the modules
/// through the module registry. Immutable after start-up.
class HALVEX_EXPORT product_factory {
public:
    /// The one instance.
    static const product_factory& getInstance();
    /// As factory::getMod for IProduct.
    std::shared_ptr<IProduct> getProduct(const pugi::xml_node& node) const;
    /// As factory::getMod for IProduct with the reason of an empty result in `why`.
    std::shared_ptr<IProduct> getProduct(const pugi::xml_node& node, std::string& why) const;
    /// The fixed list of module tags, whatever is registered.
    operator std::string() const;

private:
    product_factory() = default;
};
}  // namespace halvex::mods
