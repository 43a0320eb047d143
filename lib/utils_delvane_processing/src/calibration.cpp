/*
 * Turns raw sensor frames into spectral cubes, previews, pan projections and exposure metrics, and
 * works out the channel offsets those steps need. Construction builds the dispersion model from
 * the lens and homography, then a LutManager on top of it. A cube is made either by the forward
 * path, which projects the channels and then corrects dispersion, or by the look-up table; flags
 * fixed at construction decide which. Offsets come from correlating the channels of a target frame
 * or from a given distance, and are passed back in by the caller with each frame, since the
 * calibration does not store them.
 */
#include <halvex/delvane_processing/calibration.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/alignment.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "distance_offsets.hpp"
#include "fixed_text.hpp"
#include "forward_path.hpp"

namespace halvex::delvane_processing {
namespace dc = delvane_common;
namespace hd = ::halvex::data;
using detail::fixed;

namespace {
// The regular form of the wavelength choice; the other alternative of the variant is an explicit
// list. The fields go to the dispersion model in this order.
struct wavelength_grid {
    unsigned int start, end, step, count;
};
using wavelength_choice = std::variant<wavelength_grid, calibration::wavelength_list>;

// The held alternative selects the dispersion constructor. Both forms also take the cube offsets
// of the factory offsets, so the model is tied to them and not to the offsets of a later frame.
std::unique_ptr<dc::dispersion> make_dispersion(const dc::dispersion::data& data, const dc::homography& projection,
                                                const dc::lensCalib& lens, const wavelength_choice& wavelengths,
                                                const dc::offsets& factory)
{
    if (const auto* grid = std::get_if<wavelength_grid>(&wavelengths)) {
        return std::make_unique<dc::dispersion>(data, projection, lens, grid->start, grid->end, grid->step, grid->count,
                                                factory.get_cube_offsets());
    }
    return std::make_unique<dc::dispersion>(data, projection, lens, std::get<calibration::wavelength_list>(wavelengths),
                                            factory.get_cube_offsets());
}

// A 2 x 2 binned frame brought back to full size.
cv::Mat unbinned(const cv::Mat& frame)
{
    // Both sides are doubled, so a 1000 x 800 frame becomes 2000 x 1600. The input is left
    // untouched and the result owns its own pixels.
    cv::Mat enlarged;
    cv::resize(frame, enlarged, cv::Size(frame.cols * 2, frame.rows * 2), 0.0, 0.0, cv::INTER_LINEAR);
    return enlarged;
}

// A host buffer holding a copy of an image of any channel count.
std::shared_ptr<hd::IGenericData> item_of(const cv::Mat& image)
{
    // The buffer's element type follows the image depth; every depth other than 8-bit and 16-bit
    // unsigned takes the float branch.
    switch (image.depth()) {
    case CV_8U: return hd::GenericData<unsigned char>::create(image, hd::MemoryFactory::FactoryArgs{});
    case CV_16U: return hd::GenericData<unsigned short>::create(image, hd::MemoryFactory::FactoryArgs{});
    default: return hd::GenericData<float>::create(image, hd::MemoryFactory::FactoryArgs{});
    }
}

// The size comes as (width, height) while cv::Mat takes rows first, hence the swapped order. The
// pixels are left uninitialised: only the dimensions and the type carry meaning.
cv::Mat dummy_of(std::pair<double, double> size)
{
    return cv::Mat(static_cast<int>(std::lround(size.second)), static_cast<int>(std::lround(size.first)), CV_16U);
}
}  // namespace

// The state behind a calibration. The order of the members matters: disp is constructed from
// projection and lens, so both must be declared before it. After construction only the cached
// minimum sizes and the manager's table change, which lets the const methods of calibration share
// one instance.
struct calibration::pimpl {
    dc::lensCalib lens;
    dc::homography projection;
    std::unique_ptr<dc::dispersion> disp;
    std::unique_ptr<dc::pan_image> pan;
    bool no_offsets;
    // Exactly one of these three flags is true once construction has finished; cubalize picks its
    // path by them.
    bool forward = false;
    bool lut = false;
    bool all = false;
    std::unique_ptr<LutManager> manager;

    // The minimum sizes are computed at first use from const methods; call_once keeps concurrent
    // first calls from racing on the mutable pair, and a computation that throws is tried again by
    // the next call.
    mutable std::once_flag min_size_once;
    mutable std::pair<double, double> min_size{};
    mutable std::once_flag pan_min_size_once;
    mutable std::pair<double, double> pan_min_size{};

    // A null lattice selects the lens geometry. The pointer is read only during construction and
    // is not kept.
    pimpl(const dc::lensCalib::data& lens_data, const dc::homography::data& homography_data,
          const dc::dispersion::data& dispersion_data, const dc::latticeCalib::data* lattice,
          const wavelength_choice& wavelengths, const dc::offsets& factory, std::unique_ptr<dc::pan_image> pan_model,
          bool force_no_offsets)
        : lens(lens_data), projection(homography_data),
          disp(make_dispersion(dispersion_data, projection, lens, wavelengths, factory)), pan(std::move(pan_model)),
          no_offsets(force_no_offsets)
    {
        // A lattice calibration fixes the algorithm to the table without asking the settings file.
        if (lattice) {
            manager = std::make_unique<LutManager>(*lattice, *disp, factory, LutProcessorType::Default);
            log_info(translate("Using \"Lattice\" calibration."), "vurex_libs");
            log_info(translate("Using cubalize algorithm 'lut'."), "vurex_libs");
            lut = true;
        } else {
            // The manager is built even if the settings then choose the forward path, because
            // cubalizePrepared works through the table in every mode. Its first table is made here
            // for the factory offsets, so a failing build makes the construction fail.
            manager = std::make_unique<LutManager>(lens_data, homography_data, *disp, factory,
                                                   LutProcessorType::Default);
            log_info(translate("Using \"Lens\" calibration."), "vurex_libs");
            chooseCubalizeAlgorithm();
        }
        log_debug("calibration loaded!");
    }

    void chooseCubalizeAlgorithm();
    bool has_correct_size(const cv::Mat& frame) const;
    bool has_correct_size_pan(const cv::Mat& frame) const;
    cubalize_return_t forward_path(const std::shared_ptr<const hd::IGenericData>& raw, const dc::offsets& offsets,
                                   dc::ProcessingDataType type, std::optional<std::uint64_t> channel) const;
    cubalize_return_t lut_path(std::shared_ptr<const hd::IGenericData> raw, const dc::offsets& offsets,
                               dc::ProcessingDataType type, std::optional<std::uint64_t> channel) const;
    // Takes the offsets by value and returns them unchanged when offsets are switched off.
    // Otherwise the rectify settings are read anew at each call, so a change in them reaches the
    // next calculation.
    dc::offsets rectifyOffsets(dc::offsets raw, unsigned long reference) const
    {
        if (no_offsets)
            return raw;
        return detail::rectify(raw, reference, lens, projection.getDistanceParams(), detail::read_rectify_settings());
    }
    // The image-free counterpart of the correlation in calculateOffsets: the points follow from
    // the distance parameters of the homography and the lens geometry alone.
    std::vector<cv::Point2f> calcFromDistance(double distance, unsigned long reference) const
    {
        return detail::offsets_from_distance(projection.getDistanceParams(), lens.get_u(), lens.get_v(), reference,
                                             distance);
    }
    // Adds derived information to the offsets in place, using the width and height of the
    // dispersion-corrected cube; the layer count is not needed. The offsets must already hold
    // their final values, since the information is computed from them.
    void add_offsets_info(dc::offsets& offsets) const
    {
        const auto [width, height, count] = disp->get_dispersion_correced_size();
        (void)count;
        offsets.add_info(
            detail::offsets_info(offsets, lens, projection, static_cast<int>(width), static_cast<int>(height)));
    }
    void check_offsets(const dc::offsets& offsets, const char* operation) const
    {
        detail::check_channel_offsets(offsets, lens.get_roi_count(), operation);
    }
};

// Sets one of the three flags on every way through. The comparison is exact and case-sensitive, so
// "Forward" counts as unknown and ends at the table, as does a missing property or a missing value
// attribute.
void calibration::pimpl::chooseCubalizeAlgorithm()
{
    // Read at every construction: a changed setting applies to calibrations loaded afterwards.
    const auto property = common::settings_file::instance("").get_property("force_cubalize_algorithm");
    const auto value = property.node().attribute("value");
    if (!property || !value) {
        lut = true;
        log_info(translate("Using default cubalize algorithm 'lut'."), "vurex_libs");
        return;
    }
    const std::string text = value.as_string();
    if (text == "forward") {
        forward = true;
        log_info(translate("Forcing cubalize algorithm 'forward' from settings file."), "vurex_libs");
    } else if (text == "lut") {
        lut = true;
        log_info(translate("Forcing cubalize algorithm 'lut' from settings file."), "vurex_libs");
    } else if (text == "all") {
        all = true;
        log_info(translate("Forcing cubalize algorithm 'all' from settings file."), "vurex_libs");
    } else {
        lut = true;
        log_info(translate("Unknown option for setting \"force_cubalize_algorithm\". Using default cubalize "
                           "algorithm 'lut'."),
                 "vurex_libs");
    }
}

// Tells a full-size frame from a binned one: falling short in either direction is enough to count
// as binned. With a minimum of 2000 x 1600, a 1000 x 800 frame gives false and its callers enlarge
// it or flag it as binned.
bool calibration::pimpl::has_correct_size(const cv::Mat& frame) const
{
    std::call_once(min_size_once, [&] { min_size = lens.get_min_img_size(); });
    return frame.cols >= min_size.first && frame.rows >= min_size.second;
}

// Dereferences pan, so callers must have made sure that a pan calibration is set, as calc_pan
// does.
bool calibration::pimpl::has_correct_size_pan(const cv::Mat& frame) const
{
    std::call_once(pan_min_size_once, [&] { pan_min_size = pan->get_min_img_size(); });
    return frame.cols >= pan_min_size.first && frame.rows >= pan_min_size.second;
}

// Projects the frame channel by channel and then merges the channels into a cube. A requested
// channel is a physical one here and skips the dispersion correction, whereas in lut_path the same
// argument picks a layer of the corrected cube. The info image of the projection is returned next
// to the cube.
cubalize_return_t calibration::pimpl::forward_path(const std::shared_ptr<const hd::IGenericData>& raw,
                                                   const dc::offsets& offsets, dc::ProcessingDataType type,
                                                   std::optional<std::uint64_t> channel) const
{
    const cv::Mat frame = raw->to_mat_const();
    const dc::offsets copy = offsets;
    auto [channels, info] = detail::project_channels(lens, projection, frame, &copy, channel);
    std::shared_ptr<hd::IGenericData> cube;
    if (channel) {
        cube = item_of(detail::to_cube_type(channels.front().image, frame.depth(), type));
    } else {
        cube = disp->correct_dispersion(channels, copy.get_cube_offsets(), projection, lens, copy.get_zoom());
        const cv::Mat values = cube->to_mat_const();
        const cv::Mat converted = detail::to_cube_type(values, frame.depth(), type);
        // An unchanged data pointer means that no conversion was needed, so the cube from the
        // dispersion step is kept; only a converted image is put into a new buffer.
        if (converted.data != values.data)
            cube = item_of(converted);
    }
    return {cube, item_of(info)};
}

// Serves one cube layer, or the whole cube when no channel is given. The index is checked against
// the layer count of the dispersion-corrected cube, not against the number of physical channels,
// and before the frame is touched.
cubalize_return_t calibration::pimpl::lut_path(std::shared_ptr<const hd::IGenericData> raw, const dc::offsets& offsets,
                                               dc::ProcessingDataType type, std::optional<std::uint64_t> channel) const
{
    detail::check_channel_index(channel, std::get<2>(disp->get_dispersion_correced_size()), "calibration::cubalize");
    // A binned frame is enlarged as the forward path enlarges it; the table reads full-size sensor positions.
    const cv::Mat frame = raw->to_mat_const();
    // Only the local pointer is replaced by the enlarged frame; the caller's data stays as it was.
    // Without this step the manager would refuse a frame smaller than the sensor its table was
    // built for.
    if (!has_correct_size(frame))
        raw = hd::genericdata_from_mat(unbinned(frame), false)->freeze();
    return manager->cubalize(raw, offsets, *disp, type,
                             channel.has_value() ? std::optional<unsigned long>(*channel) : std::nullopt);
}

// The four constructors cover two independent choices, a wavelength grid or a list and lens or
// lattice geometry, and all end in the one pimpl constructor. The null pointer here selects the
// lens geometry.
calibration::calibration(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                         const dc::dispersion::data& dispersion, unsigned int start, unsigned int end,
                         unsigned int step, unsigned int count, const dc::offsets& factory_offsets,
                         std::unique_ptr<dc::pan_image> pan, bool force_no_offsets)
    : impl_(std::make_unique<pimpl>(lens, homography, dispersion, nullptr, wavelength_grid{start, end, step, count},
                                    factory_offsets, std::move(pan), force_no_offsets))
{
}

calibration::calibration(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                         const dc::dispersion::data& dispersion, wavelength_list wavelengths,
                         const dc::offsets& factory_offsets, std::unique_ptr<dc::pan_image> pan, bool force_no_offsets)
    : impl_(std::make_unique<pimpl>(lens, homography, dispersion, nullptr, std::move(wavelengths), factory_offsets,
                                    std::move(pan), force_no_offsets))
{
}

// The lens and homography records are needed beside the lattice too: the lattice feeds only the
// table, while dispersion, size checks, offsets and the forward projection still use the other
// two.
calibration::calibration(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                         const dc::dispersion::data& dispersion, const dc::latticeCalib::data& lattice,
                         unsigned int start, unsigned int end, unsigned int step, unsigned int count,
                         const dc::offsets& factory_offsets, std::unique_ptr<dc::pan_image> pan, bool force_no_offsets)
    : impl_(std::make_unique<pimpl>(lens, homography, dispersion, &lattice, wavelength_grid{start, end, step, count},
                                    factory_offsets, std::move(pan), force_no_offsets))
{
}

calibration::calibration(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                         const dc::dispersion::data& dispersion, const dc::latticeCalib::data& lattice,
                         wavelength_list wavelengths, const dc::offsets& factory_offsets,
                         std::unique_ptr<dc::pan_image> pan, bool force_no_offsets)
    : impl_(std::make_unique<pimpl>(lens, homography, dispersion, &lattice, std::move(wavelengths), factory_offsets,
                                    std::move(pan), force_no_offsets))
{
}

// Defaulted here, where pimpl is a complete type, so that destroying impl_ can run its destructor.
calibration::~calibration() = default;

// Checks the offsets first, whichever path follows. The valid range of channel depends on the
// mode: with 6 physical channels and 31 cube layers, index 10 is within range for the table but
// outside it for the forward path.
calibration::cubalize_return_t calibration::cubalize(std::shared_ptr<const hd::IGenericData> raw,
                                                     const dc::offsets& offsets, dc::ProcessingDataType type,
                                                     std::optional<std::uint64_t> channel) const
{
    log_debug("cubalize - using zoom: " + fixed(offsets.get_zoom()));
    impl_->check_offsets(offsets, "calibration::cubalize");
    if (impl_->forward) {
        detail::check_channel_index(channel, get_physical_channel_count(), "calibration::cubalize");
        return impl_->forward_path(raw, offsets, type, channel);
    }
    // Runs the forward path for its side effects and failures only; its cube is dropped and the
    // caller receives the table's result. The index must therefore fit both the physical channels
    // and the cube layers, and a forward failure ends the call before the table is used.
    if (impl_->all) {
        detail::check_channel_index(channel, get_physical_channel_count(), "calibration::cubalize");
        impl_->forward_path(raw, offsets, type, channel);
    }
    return impl_->lut_path(std::move(raw), offsets, type, channel);
}

// Works through the table whatever algorithm is chosen, so channel means a cube layer in every
// mode. Unlike cubalize it does not enlarge a binned frame: the manager throws for one smaller
// than its sensor. Raw info and factors must be given together or not at all.
calibration::cubalize_return_t calibration::cubalizePrepared(std::shared_ptr<const hd::IGenericData> raw,
                                                             std::shared_ptr<const hd::IGenericData> raw_info,
                                                             std::shared_ptr<const hd::IGenericData> factors,
                                                             const dc::offsets& offsets, dc::ProcessingDataType type,
                                                             std::optional<std::uint64_t> channel) const
{
    log_debug("cubalizePrepared - using zoom: " + fixed(offsets.get_zoom()));
    impl_->check_offsets(offsets, "calibration::cubalizePrepared");
    detail::check_channel_index(channel, std::get<2>(impl_->disp->get_dispersion_correced_size()),
                                "calibration::cubalizePrepared");
    return impl_->manager->cubalizePrepared(
        std::move(raw), std::move(raw_info), std::move(factors), offsets, *impl_->disp, type,
        channel.has_value() ? std::optional<unsigned long>(*channel) : std::nullopt);
}

// Renders one channel as 16-bit through cubalize, so the active algorithm decides whether the
// index names a physical channel or a cube layer. A result with more than one channel is refused
// instead of being returned as a preview.
cv::Mat calibration::get_preview(std::shared_ptr<const hd::IGenericData> raw, std::uint64_t channel,
                                 const dc::offsets& offsets) const
{
    const auto result = cubalize(std::move(raw), offsets, dc::ProcessingDataType::UInt16, channel);
    if (result.cube->getChannels() != 1) {
        log_debug("Principal channel not in cube");
        throw common::exception_invalid_state(translate("invalid state exception"), 1);
    }
    return result.cube->getMatCopy();
}

// The first half of the forward path for all channels, open to callers who want the projected
// images before dispersion correction. Its channels can be handed to apply_disp, which should then
// get the same offsets, as forward_path does with its single copy.
calibration::forward_result calibration::process_no_disp(const cv::Mat& raw, const dc::offsets& offsets) const
{
    impl_->check_offsets(offsets, "calibration::process_no_disp");
    const cv::Mat frame = impl_->has_correct_size(raw) ? raw : unbinned(raw);
    return detail::project_channels(impl_->lens, impl_->projection, frame, &offsets, std::nullopt);
}

// The second half of the forward path. The cube is returned as the dispersion model delivers it,
// without the conversion to a requested data type that forward_path adds.
std::shared_ptr<hd::IGenericData> calibration::apply_disp(const std::vector<dc::projected_channel>& channels,
                                                          const dc::offsets& offsets) const
{
    impl_->check_offsets(offsets, "calibration::apply_disp");
    return impl_->disp->correct_dispersion(channels, offsets.get_cube_offsets(), impl_->projection, impl_->lens,
                                           offsets.get_zoom());
}

dc::pan_projection calibration::calc_pan(const cv::Mat& raw, const dc::offsets& offsets) const
{
    if (!impl_->pan) {
        throw common::exception_invalid_state(
            translate("Cannot process pan image, because pan-calibration is not set."), 1);
    }
    // The pan zoom multiplies the general zoom, so 1.2 and 1.5 give 1.8; an absent pan zoom counts
    // as 1.
    const double zoom = offsets.get_zoom() * offsets.get_pan_dist_zoom().value_or(1.0);
    log_debug("pan: using effective zoom: " + fixed(zoom));
    // The zero default serves the log line only; calc_pan of the pan model receives the optional
    // itself and can still tell a missing offset from a zero one.
    const cv::Point2f shift = offsets.get_pan_offset().value_or(cv::Point2f(0.0f, 0.0f));
    log_debug("pan: using offsets: " + fixed(shift.x) + "/" + fixed(shift.y));
    const cv::Mat frame = impl_->has_correct_size_pan(raw) ? raw : unbinned(raw);
    return impl_->pan->calc_pan(frame, offsets.get_pan_offset(), zoom, offsets.get_pan_info());
}

// The frame goes in at its own size, and the last argument tells the lens model that it is smaller
// than full size. Enlarging it first would put interpolated pixels into the metrics.
hd::ExposureMetrics calibration::calculateExposureMetrics(const cv::Mat& raw, std::uint32_t threshold,
                                                          std::uint32_t step) const
{
    return impl_->lens.calculateExposureMetrics(raw, threshold, step, !impl_->has_correct_size(raw));
}

// Measures how far each channel is shifted against the reference channel: all channels are
// projected, reduced to edge images and cross-correlated with the reference edges. The shifts are
// then rectified, and a pan calibration adds the registration of its own frame. With offsets
// switched off the correlation is skipped and the shifts stay zero.
dc::offsets calibration::calculateOffsets(const cv::Mat& target, unsigned long reference, cross_par par, double zoom,
                                          std::optional<cv::Mat> pan) const
{
    const auto channel_count = static_cast<std::size_t>(std::get<2>(impl_->projection.get_projected_size()));
    // Refused before any work: the reference image and the grid indices are taken at this index.
    detail::check_channel_index(reference, channel_count, "calibration::calculateOffsets");
    // This check is what allows the plain dereference of pan in the registration step below.
    if (impl_->pan && !pan) {
        throw common::exception_invalid_argument(
            std::string("a pan frame is needed with a pan-sensor calibration (calibration::calculateOffsets)"), 1);
    }
    const cv::Mat frame = impl_->has_correct_size(target) ? target : unbinned(target);
    // No offsets are passed in, so the measured shifts are the full offsets and not a correction
    // to earlier ones.
    const auto projected = detail::project_channels(impl_->lens, impl_->projection, frame, nullptr, std::nullopt);
    const cv::Mat& reference_image = projected.first.at(reference).image;

    // hardware_concurrency may return 0 when the count is unknown; at least one thread is needed
    // to split the work.
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    {
        char text[96];
        std::snprintf(text, sizeof(text), "calculateOffsets => #max threads: %u", threads);
        log_debug(text);
    }
    const double cx = reference_image.cols / 2.0;
    const double cy = reference_image.rows / 2.0;
    // Zooms about the image centre: the translation (1 - zoom) * c keeps c in place. With cx 500
    // and zoom 2 it is -500, so x = 500 maps to 2 * 500 - 500 = 500, while x = 600 moves to 700.
    const cv::Mat scaling = (cv::Mat_<double>(2, 3) << par.zoom, 0.0, (1.0 - par.zoom) * cx, 0.0, par.zoom,
                             (1.0 - par.zoom) * cy);
    // Edges are found at the original scale and only then zoomed and resized. The reference and
    // every compared channel must go through this same function, or the correlation would compare
    // images of different scale.
    const auto prepare = [&](const cv::Mat& image) {
        cv::Mat warped;
        cv::warpAffine(computation::auto_canny(image, 0.33), warped, scaling, image.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat resized;
        cv::resize(warped, resized, cv::Size(), par.resize, par.resize, cv::INTER_LINEAR);
        return resized;
    };
    const cv::Mat reference_edges = prepare(reference_image);
    // Sized up front so that the workers assign to existing elements and never grow the vector
    // while others use it. The reference keeps its zero entry.
    std::vector<cv::Point2f> result(channel_count, cv::Point2f(0.0f, 0.0f));
    log_info(translate("Distance offsets:"), "vurex_libs");

    auto ranges = detail::distance_ranges(channel_count, threads);
    for (const auto& range : ranges)
        log_debug("spawn async" + std::to_string(range.first));
    const std::size_t step = detail::progress_step(threads);
    const auto worker = [&](const std::pair<std::size_t, std::size_t>& range) {
        // Both ends of a range are inclusive, hence the <=.
        for (std::size_t i = range.first; i <= range.second; ++i) {
            // Only the range that starts at channel 0 reports, so the log shows one rising
            // percentage, which is the progress of that range and stands in for the whole.
            if (range.first == 0 && i % step == 0) {
                log_info(wformat(translate("Calculating distance offsets: {1,num=fix,p=2}%")) %
                             detail::progress_percent(i, range.first, range.second),
                         "vurex_libs");
            }
            if (i == reference || impl_->no_offsets)
                continue;
            const auto [shift, value] = computation::cross_correlation_shift(
                computation::cross_correlation(reference_edges, prepare(projected.first.at(i).image)));
            (void)value;
            // The shift is measured in zoomed and resized pixels and is divided back to
            // projected-image pixels: 12 with zoom 2 and resize 1.5 gives 12 / 2 / 1.5 = 4.
            const auto x = static_cast<float>(static_cast<double>(shift.x) / par.zoom / par.resize);
            const auto y = static_cast<float>(static_cast<double>(shift.y) / par.zoom / par.resize);
            log_debug(std::to_string(i) + " => " + fixed(x) + " / " + fixed(y));
            result[i] = cv::Point2f(x, y);
        }
    };
    // The ranges run as one batch of the processing pool; it rethrows the first failure after every range ended.
    try {
        common::runOnThreadPool(ranges, worker, delvane_common::getProcessingThreadPool(), true);
    } catch (...) {
        common::exception_handler("Distance offset calibration failed.", common::level::error, true);
    }

    // The last argument is the distance, entered as -1.0 because the correlation yields none. With
    // offsets switched off, rectifyOffsets returns this object as it is, and the pan step then
    // receives -1.0.
    const dc::offsets raw(result, std::nullopt, zoom, false, std::nullopt, -1.0);
    log_debug("rectify distance offsets.");
    dc::offsets rectified = impl_->rectifyOffsets(raw, reference);
    if (impl_->pan) {
        log_debug("calculate pan offsets and disp. zoom.");
        // The pan frame is registered against the projected reference image itself, not its edge
        // image, and with the distance of the rectified offsets; rectification therefore has to
        // come first.
        const auto registration = impl_->pan->calculateOffset(*pan, reference_image, par.resize,
                                                              rectified.get_distance());
        // The offsets are built anew to take in the pan shift and pan zoom, with cube offsets and
        // distance carried over from the rectified ones.
        dc::offsets with_pan(rectified.get_cube_offsets(), registration.offset, zoom, false, registration.zoom,
                             rectified.get_distance());
        with_pan.add_pan_info(registration.info);
        rectified = with_pan;
    }
    // Comes after the pan step because that step replaces the object; information added earlier
    // would not be carried into the new one.
    impl_->add_offsets_info(rectified);
    log_info(translate("Distance calculation finished."), "vurex_libs");
    return rectified;
}

// Derives the offsets from a known distance without any image and without rectification, and
// stores that distance in the result. A pan calibration is refused, since a pan shift and zoom are
// only obtained here by registering a pan frame.
dc::offsets calibration::generateOffsets(double distance, unsigned long reference, double zoom) const
{
    auto points = impl_->calcFromDistance(distance, reference);
    if (impl_->pan) {
        log_debug("calculate pan offsets and disp. zoom.");
        throw common::exception_invalid_argument(translate("Offsets generation for pan-sensor not supported."), 1);
    }
    dc::offsets result(points, std::nullopt, zoom, false, std::nullopt, distance);
    impl_->add_offsets_info(result);
    return result;
}

calibration::wavelength_list calibration::get_wavelengths() const
{
    return impl_->disp->get_wavelengths();
}

// Width, height and layer count after dispersion correction; the count bounds the channel index of
// cubalizePrepared and of the table path.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> calibration::get_cube_size() const
{
    return impl_->disp->get_dispersion_correced_size();
}

cv::Mat calibration::get_dummy_frame() const
{
    return dummy_of(impl_->lens.get_min_img_size());
}

// Empty when no pan calibration is set, so callers can use it to find out whether a pan frame is
// expected.
std::optional<cv::Mat> calibration::get_pan_dummy_frame() const
{
    if (!impl_->pan)
        return std::nullopt;
    return dummy_of(impl_->pan->get_min_img_size());
}

// The number of lens regions on the sensor, which bounds the channel index of the forward path and
// can differ from the layer count of get_cube_size.
std::uint64_t calibration::get_physical_channel_count() const
{
    return impl_->lens.get_roi_count();
}

bool calibration::uses_forward() const
{
    return impl_->forward;
}

bool calibration::uses_lut() const
{
    return impl_->lut;
}

// In this mode uses_forward and uses_lut both return false although both paths run, so callers
// have to ask for it separately.
bool calibration::uses_all() const
{
    return impl_->all;
}
}  // namespace halvex::delvane_processing
