/*
 * Turns a stack of projected channel images into a cube with one value per pixel and wavelength,
 * each value a weighted sum of two channel samples. The constructors build a pimpl in one order:
 * parameters and an empty cache, then the projected size, then the wavelengths; size and
 * wavelength count together decide the shape of tables and cubes. Tables come from the pimpl's
 * cache, looked up by channel offsets and zoom. Homography and lens are not part of that key, so
 * calls on one object must pass the same pair. The public correct_dispersion validates the images
 * and picks the element type; the pimpl template then fills the cube on the thread pool.
 */
#include <halvex/delvane_common/dispersion.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "dispersion_pimpl.hpp"
#include "dispersion_table.hpp"

namespace halvex::delvane_common {
namespace {
// Round half up in double, saturating: NaN and everything below 0.5 give 0.
template <typename T>
T to_element(double v)
{
    // Floating-point cubes take the sum as it is: no rounding and no clamping, and a NaN passes
    // through.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        const double rounded = v + 0.5;
        constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
        // Negated so that NaN, for which the comparison is false, also ends here; a plain rounded
        // < 1.0 would let it reach the cast below, which is undefined for NaN.
        if (!(rounded >= 1.0))
            return 0;
        // For unsigned char, 254.4 becomes 254.9 and is cut to 254, while 254.5 becomes 255.0 and
        // saturates here. The test has to precede the cast because converting an out-of-range
        // double to an integer is undefined.
        if (rounded >= top)
            return std::numeric_limits<T>::max();
        return static_cast<T>(rounded);
    }
}
}  // namespace

std::unique_ptr<dispersion::pimpl> dispersion::pimpl::make(const data& parameters)
{
    auto impl = std::make_unique<pimpl>();
    // In map mode 2 the derived wavelength map is stored in this member, not in the caller's
    // record.
    impl->parameters = parameters;
    impl->cache = common::locked_type<cacheData>::make_shared();
    return impl;
}

void dispersion::pimpl::set_size(const homography& homography_model)
{
    const auto [width, height, count] = homography_model.get_projected_size();
    (void)count;
    projected_width = width;
    projected_height = height;
}

void dispersion::pimpl::set_size(const std::vector<projected_channel>& channels)
{
    if (channels.empty())
        throw common::exception_invalid_argument(
            std::string("A dispersion model made from projected channels needs one channel at least."), 1);
    // The first channel alone sets the size. The others are compared with it later, when a table
    // is computed from maps or images are corrected.
    projected_width = static_cast<std::uint64_t>(channels.front().image.cols);
    projected_height = static_cast<std::uint64_t>(channels.front().image.rows);
}

void dispersion::pimpl::set_list(std::shared_ptr<std::vector<unsigned int>> list)
{
    if (!list)
        throw common::exception_invalid_argument(std::string("The wavelength list of a dispersion model is null."), 1);
    // The vector is shared with the caller and handed out again by get_wavelengths, while wl_count
    // is taken once here. Its length must therefore stay as it is: tables are sized by wl_count,
    // cubes by the vector.
    wavelengths = std::move(list);
    wl_count = static_cast<std::uint32_t>(wavelengths->size());
}

void dispersion::pimpl::set_grid(unsigned int start, unsigned int end, unsigned int step, unsigned int count)
{
    wl_start = start;
    wl_end = end;
    wl_step = step;
    wl_count = count;
    // The count decides the length; end is stored but plays no part. Start 500, step 10 and count
    // 3 give 500, 510, 520.
    wavelengths = std::make_shared<std::vector<unsigned int>>(count);
    for (unsigned int i = 0; i < count; ++i)
        (*wavelengths)[i] = start + i * step;  // unsigned arithmetic on purpose: wraps as the grid is defined
}

dispersion::dispersion(const data& parameters, const homography& homography_model, const lensCalib& /*lens*/,
                       std::shared_ptr<std::vector<unsigned int>> wavelengths, const channel_offsets& /*offsets*/)
    : impl_(pimpl::make(parameters))
{
    impl_->set_size(homography_model);
    impl_->set_list(std::move(wavelengths));
}

dispersion::dispersion(const data& parameters, const std::vector<projected_channel>& channels,
                       std::shared_ptr<std::vector<unsigned int>> wavelengths, const channel_offsets& /*offsets*/)
    : impl_(pimpl::make(parameters))
{
    impl_->set_size(channels);
    impl_->set_list(std::move(wavelengths));
}

dispersion::dispersion(const data& parameters, const homography& homography_model, const lensCalib& /*lens*/,
                       unsigned int start, unsigned int end, unsigned int step, unsigned int count,
                       const channel_offsets& /*offsets*/)
    : impl_(pimpl::make(parameters))
{
    impl_->set_size(homography_model);
    impl_->set_grid(start, end, step, count);
}

dispersion::dispersion(const data& parameters, const std::vector<projected_channel>& channels, unsigned int start,
                       unsigned int end, unsigned int step, unsigned int count, const channel_offsets& /*offsets*/)
    : impl_(pimpl::make(parameters))
{
    impl_->set_size(channels);
    impl_->set_grid(start, end, step, count);
}

dispersion::~dispersion() = default;

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> dispersion::get_dispersion_correced_size() const
{
    return {impl_->projected_width, impl_->projected_height, impl_->wavelengths->size()};
}

std::shared_ptr<std::vector<unsigned int>> dispersion::get_wavelengths() const
{
    return impl_->wavelengths;
}

cv::Mat dispersion::get_sensitivity_data() const
{
    // Copying a cv::Mat shares its pixels, so writing into the result would alter the map that
    // later tables are computed from. In map mode 2 it is empty until a table has been computed
    // from the lens and homography.
    return impl_->parameters.sensitivityData;
}

// The table is stored under these offsets and zoom 1.0, so a later request with the same offsets
// and zoom is answered by it, even one that passes a homography and lens instead of maps.
void dispersion::preCalcDispersionCache(const channel_offsets& offsets, const std::vector<projected_channel>& maps)
{
    log_info(translate("Calculating dispersion cache for default distance."), "vurex_libs");
    (void)impl_->getDispersionCache(offsets, maps, 1.0);
}

void dispersion::preCalcDispersionCache(const channel_offsets& offsets, const homography& homography_model,
                                        const lensCalib& lens)
{
    log_info(translate("Calculating dispersion cache for default distance."), "vurex_libs");
    (void)impl_->getDispersionCache(offsets, homography_model, lens, 1.0);
}

std::vector<dispersion::disp_look_up_t> dispersion::getDispersionLut(const channel_offsets& offsets,
                                                                     const homography& homography_model,
                                                                     const lensCalib& lens, double zoom) const
{
    const auto entry = impl_->getDispersionCache(offsets, homography_model, lens, zoom);
    // Copies the whole table, one record per pixel and wavelength; getDispersionLutShared hands
    // out the cached one without a copy.
    return {entry->lut.begin(), entry->lut.end()};
}

std::shared_ptr<const dispersion::table> dispersion::getDispersionLutShared(const channel_offsets& offsets,
                                                                            const homography& homography_model,
                                                                            const lensCalib& lens, double zoom) const
{
    auto entry = impl_->getDispersionCache(offsets, homography_model, lens, zoom);
    // Taken before the return statement moves entry away, after which entry is null.
    const table* lut = &entry->lut;
    return {std::move(entry), lut};  // shares the entry's ownership
}

std::shared_ptr<::halvex::data::IGenericData>
dispersion::correct_dispersion(const std::vector<projected_channel>& images, const channel_offsets& offsets,
                               const homography& homography_model, const lensCalib& lens, double zoom) const
{
    // No images gives -1, which matches no case in the switch below and is refused there.
    const int type = images.empty() ? -1 : images.front().image.type();
    const auto refuse = [] {
        log_debug("bit depth not supported");
        throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
    };
    // Type and size are checked here for the whole list because cv::Mat::at, used for each sample
    // later, checks its arguments in debug builds only.
    for (const auto& image : images) {
        if (image.image.type() != type || static_cast<std::uint64_t>(image.image.cols) != impl_->projected_width ||
            static_cast<std::uint64_t>(image.image.rows) != impl_->projected_height)
            refuse();
    }
    switch (type) {
    case CV_8UC1: return impl_->correct_dispersion<unsigned char>(images, offsets, homography_model, lens, zoom);
    case CV_16UC1: return impl_->correct_dispersion<unsigned short>(images, offsets, homography_model, lens, zoom);
    case CV_32FC1: return impl_->correct_dispersion<float>(images, offsets, homography_model, lens, zoom);
    default: refuse();
    }
    // Not reached, since refuse throws, but the compiler cannot tell that from the lambda call.
    return {};
}

template <typename T>
std::shared_ptr<::halvex::data::IGenericData>
dispersion::pimpl::correct_dispersion(const std::vector<projected_channel>& images, const channel_offsets& offsets,
                                      const homography& homography_model, const lensCalib& lens, double zoom)
{
    const std::uint64_t dims[3] = {projected_width, projected_height, wavelengths->size()};
    auto cube = ::halvex::data::GenericData<T>::create(dims, ::halvex::data::MemoryFactory::FactoryArgs{}, false,
                                                       ::halvex::data::RowColumnChannel);
    T* const out = static_cast<T*>(cube->memory()->get_mutable());
    // Holding the entry for the whole call keeps the table alive even if another request empties
    // the cache while the tasks still read it.
    const entry_ptr entry = getDispersionCache(offsets, homography_model, lens, zoom);
    const table& lut = entry->lut;
    const auto count = static_cast<std::int64_t>(lut.size());
    // Record r produces cube element r, so both must have the same length before anything is
    // written through out.
    if (static_cast<std::uint64_t>(count) != cube->length())
        throw common::exception_invalid_state(translate("Error in dispersion cache"), 1);
    const std::uint64_t width = projected_width;
    // A record names a channel by its position in the list; one past the list cannot be read.
    const auto value = [&](std::int64_t channel, std::uint64_t pixel) -> double {
        if (channel < 0 || static_cast<std::size_t>(channel) >= images.size())
            throw common::exception_invalid_argument("The dispersion table names channel " + std::to_string(channel) +
                                                         " of " + std::to_string(images.size()) + " images.",
                                                     1);
        const cv::Mat& image = images[static_cast<std::size_t>(channel)].image;
        // The pixel number counts row by row: with width 640, pixel 1283 is row 2, column 3.
        return static_cast<double>(image.at<T>(static_cast<int>(pixel / width), static_cast<int>(pixel % width)));
    };
    auto batches = detail::correction_batches(count);
    // A task writes just the elements of its own batch, so out needs no lock. The lambdas refer to
    // locals of this function, which relies on the call not returning before the batches are done.
    common::runOnThreadPool(
        batches,
        [&](const detail::record_batch& batch) {
            for (std::int64_t r = batch.begin; r < batch.end; ++r) {
                const disp_look_up_t& record = lut[static_cast<std::size_t>(r)];
                // Weights 0.25 and 0.75 on samples 100 and 200 give 175, which is then rounded and
                // saturated for integer types.
                const double v = record.weight_a * value(record.channel_a, record.pixel) +
                                 record.weight_b * value(record.channel_b, record.pixel);
                out[r] = to_element<T>(v);
            }
        },
        getProcessingThreadPool(), true);
    return cube;
}
}  // namespace halvex::delvane_common
