#include <halvex/delvane_processing/lut_builder.hpp>

#include "lut_tables.hpp"

namespace halvex::delvane_processing {
namespace dc = delvane_common;

struct DelvaneLutBuilder::Impl {
    dc::lensCalib::data lens;                         // empty in the lattice variant
    std::unique_ptr<const dc::lensCalib> lens_model;  // of `lens`, made at the first build and kept: its maps
                                                      // take as long to make as a tenth of a table
    dc::homography::data homography;                  // empty in the lattice variant
    std::vector<dc::latticeCalib::ChannelData> mesh;  // empty in the lens variant
    cv::Size lattice_target;                          // zero in the lens variant
    dc::offsets last;                                 // of the last complete build
    bool lattice = false;
    cv::Size sensor;  // of the last complete build
};

DelvaneLutBuilder::DelvaneLutBuilder(const dc::lensCalib::data& lens, const dc::homography::data& homography)
    : impl_(std::make_unique<Impl>())
{
    impl_->lens = lens;
    impl_->homography = homography;
}

DelvaneLutBuilder::DelvaneLutBuilder(const dc::latticeCalib::data& lattice) : impl_(std::make_unique<Impl>())
{
    impl_->mesh = lattice.channels;
    impl_->lattice_target = lattice.target_roi;
    impl_->lattice = true;
}

DelvaneLutBuilder::~DelvaneLutBuilder() = default;

bool DelvaneLutBuilder::rebuildNeeded(const dc::offsets& offsets, const dc::dispersion& /*dispersion*/) const
{
    return offsets != impl_->last;
}

std::shared_ptr<dc::lut_table> DelvaneLutBuilder::buildLut(const dc::offsets& offsets, const dc::dispersion& dispersion)
{
    cv::Size sensor;
    std::shared_ptr<dc::lut_table> table;
    if (impl_->lattice) {
        table = detail::build_lattice_table(impl_->mesh, impl_->lattice_target, dispersion, sensor);
    } else {
        if (!impl_->lens_model)  // refuses records whose lists do not match; fills the lens defaults
            impl_->lens_model = std::make_unique<const dc::lensCalib>(impl_->lens);
        table = detail::build_lens_table(*impl_->lens_model, impl_->homography, offsets, dispersion, sensor);
    }
    impl_->last = offsets;
    impl_->sensor = sensor;
    return table;
}

cv::Size DelvaneLutBuilder::get_sensor_size() const
{
    return impl_->sensor;
}

float sensitivityDataInterpolate(const cv::Mat& m, float x, float y)
{
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const float a = x - static_cast<float>(ix);
    const float b = y - static_cast<float>(iy);
    return m.at<float>(iy, ix) * (1.0F - a) * (1.0F - b) + m.at<float>(iy, ix + 1) * a * (1.0F - b) +
           m.at<float>(iy + 1, ix) * (1.0F - a) * b + m.at<float>(iy + 1, ix + 1) * a * b;
}
}  // namespace halvex::delvane_processing
