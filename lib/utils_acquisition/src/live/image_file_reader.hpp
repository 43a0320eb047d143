#pragma once
// Image files read for injection by OpenCV's image codecs, loaded on first use: the codecs library brings GDAL and
// a hundred more libraries with it, which nothing else of libvurex.so needs, so it is not linked.
#include <filesystem>

#include <opencv2/core/mat.hpp>

namespace halvex::acquisition::detail {
/// The image of `path` as cv::imread reads it with `flags`: an empty matrix for a file that is no readable image.
/// Throws exception_shared_lib when the codecs library cannot be loaded. Thread-safe.
cv::Mat read_image_file(const std::filesystem::path& path, int flags);
}  // namespace halvex::acquisition::detail
