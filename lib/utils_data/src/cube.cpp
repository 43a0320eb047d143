/*
 * Ties a shared data buffer to the wavelengths, capture mode and bit depth that describe it. The
 * constructor settles the null cases once, so size() and the comparison dereference both pointers
 * without checking again. Extents are not stored here but come from the buffer on each call.
 */
#include <halvex/data/types/cube.hpp>

#include <string>

#include <halvex/common/exceptions.hpp>

namespace halvex::data {

// A null wavelength list is replaced by an empty one, whereas null data is refused in the body.
Cube::Cube(std::shared_ptr<const IGenericData> data, std::shared_ptr<const std::vector<std::uint32_t>> wavelengths_nm,
           std::uint8_t capture_mode, std::uint16_t bit_depth)
    : wavelengths_(wavelengths_nm ? std::move(wavelengths_nm) : std::make_shared<const std::vector<std::uint32_t>>()),
      data_(std::move(data)), capture_mode_(capture_mode), bit_depth_(bit_depth)
{
    if (!data_) {
        throw common::exception_invalid_argument(std::string("a cube needs data"), 1);
    }
}

Cube::~Cube() = default;

bool Cube::operator==(const Cube& other)
{
    const std::uint64_t* a = size();
    const std::uint64_t* b = other.size();
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || data_->bytes() != other.data_->bytes()) {
        return false;
    }
    const auto& mine = *wavelengths_;
    const auto& theirs = *other.wavelengths_;
    if (theirs.size() < mine.size()) {
        return false;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != theirs[i]) {
            return false;
        }
    }
    return true;
}

const std::uint64_t* Cube::size() const
{
    return data_->size();
}

}  // namespace halvex::data
