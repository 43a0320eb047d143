#pragma once
// The private side of the dispersion model: the readers of its two documents.
#include <opencv2/core/persistence.hpp>

#include <halvex/delvane_common/dispersion.hpp>

namespace halvex::delvane_common {
struct dispersion::pimpl {
    /// Fills the dispersion fields from a dispersion document.
    static void load_disp(const cv::FileStorage& storage, data& record);
    /// Fills the bad-pixel list from a bad-pixel document.
    static void load_bad_pix(const cv::FileStorage& storage, data& record);
};
}  // namespace halvex::delvane_common
