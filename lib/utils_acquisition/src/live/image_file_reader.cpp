#include "image_file_reader.hpp"

#include <dlfcn.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::acquisition::detail {
namespace {
using imread_function = cv::Mat (*)(const cv::String&, int);
// Unevaluated, so it references nothing: the build fails here if cv::imread no longer has this type.
static_assert(sizeof(static_cast<imread_function>(&cv::imread)) > 0);
// cv::imread(const std::string&, int) under the C++11 string ABI.
constexpr const char* imread_symbol = "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

[[noreturn]] void refuse(const std::string& what)
{
    const char* reason = dlerror();
    throw common::exception_shared_lib(
        translate_replacing("Cannot read image files: " + what + " (" + (reason != nullptr ? reason : "") + ")."), 1);
}

imread_function load_imread()
{
    // Never closed: the function is used for the rest of the process.
    void* library = dlopen(VUREX_OPENCV_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        refuse(std::string("'") + VUREX_OPENCV_IMGCODECS_SONAME + "' could not be loaded");
    }
    void* function = dlsym(library, imread_symbol);
    if (function == nullptr) {
        refuse(std::string("'") + VUREX_OPENCV_IMGCODECS_SONAME + "' has no cv::imread");
    }
    return reinterpret_cast<imread_function>(function);
}
}  // namespace

cv::Mat read_image_file(const std::filesystem::path& path, int flags)
{
    // Loaded once; a load that fails is tried again by the next call.
    static const imread_function imread = load_imread();
    return imread(path.string(), flags);
}

}  // namespace halvex::acquisition::detail
