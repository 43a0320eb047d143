/*
 * Stores a product's display name and serial number, moving both strings in.
 */
#include <halvex/data/types/product_data.hpp>

namespace halvex::data {

ProductData::ProductData(std::string display_name, std::string serial_number)
    : display_name_(std::move(display_name)), serial_number_(std::move(serial_number))
{
}

}  // namespace halvex::data
