// The SDK's text type, exception root and image processor.
#include <bgapi2_genicam.hpp>

#include <ostream>

namespace BGAPI2 {

std::ostream& operator<<(std::ostream& out, const String& text)
{
    return out << text.get();
}

Exceptions::Exception::Exception(String type, String function, String description)
    : type_(std::move(type)), function_(std::move(function)), description_(std::move(description))
{
}

ImageProcessor::ImageProcessor() = default;
ImageProcessor::~ImageProcessor() = default;

}  // namespace BGAPI2
