#include "c_text.hpp"

#include <algorithm>
#include <cstring>

namespace halvex::sdk {

void copy_c_text(char* target, std::size_t size, const std::string& text) noexcept
{
    if (size == 0) {
        return;
    }
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, size - length);
}

}  // namespace halvex::sdk
