#pragma once
// ProductData: the camera product record a measurement carries.

#include <string>

#include <halvex/common/export.hpp>

namespace halvex::data {

/// Product display name and serial number. Immutable after construction.
class HALVEX_EXPORT ProductData {
public:
    ProductData(std::string display_name, std::string serial_number);

    const std::string& display_name() const noexcept { return display_name_; }
    const std::string& serial_number() const noexcept { return serial_number_; }

private:
    std::string display_name_;
    std::string serial_number_;
};

}  // namespace halvex::data
