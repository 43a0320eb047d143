#include "pixel_interleave.hpp"

#include <opencv2/core.hpp>

namespace halvex::userplugin {
void interleave(const unsigned char (&planes)[3][interleave_block], std::size_t count, unsigned char* rgb)
{
    // OpenCV's merge interleaves with vector shuffles: several times faster than three strided byte stores.
    const int n = static_cast<int>(count);
    const cv::Mat sources[] = {cv::Mat(1, n, CV_8UC1, const_cast<unsigned char*>(planes[0])),
                               cv::Mat(1, n, CV_8UC1, const_cast<unsigned char*>(planes[1])),
                               cv::Mat(1, n, CV_8UC1, const_cast<unsigned char*>(planes[2]))};
    cv::Mat pixels(1, n, CV_8UC3, rgb);
    cv::merge(sources, 3, pixels);
}
}  // namespace halvex::userplugin
