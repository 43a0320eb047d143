// The spectral-radiance cube of a Delvane1: on the device the raw frame is prepared and cubalized with the
// calibration factors through the table; on the host the projected channels are corrected and resampled.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/cuda/delvane/module_launchers.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "cube_steps.hpp"
#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
using channel_list = std::vector<delvane_common::projected_channel>;
using const_item = std::shared_ptr<const data::IGenericData>;

// The same value as dark_flag in dark_subtract.hpp, so a pixel below its dark carries the same bit
// in the info layer of spectral-radiance and dark-subtracted cubes; change both together.
constexpr std::uint16_t below_dark_bit = 0x0008;

/// The calibration spectrum of the reference, one value per cube channel. Throws exception_invalid_state when the
/// reference has none.
const std::vector<float>& sprad_factors(const data::Measurement* reference)
{
    const data::PointSpectrumData* spectrum = nullptr;
    if (reference != nullptr) {
        const auto& items = reference->getData();
        const auto found = items.find(lit::spectral_radiance_cal_name);
        // The name can be present with an empty list, so that is tested before front(). An item of
        // another type makes the cast give null and ends in the same exception as a missing one.
        if (found != items.end() && !found->second.empty())
            spectrum = dynamic_cast<const data::PointSpectrumData*>(found->second.front().get());
    }
    if (spectrum == nullptr) {
        log_debug("calc_coreciton: invalid sprad");
        throw common::exception_invalid_state(translate("invalid state exception"), 1);
    }
    // Handed out by reference, not copied: the measurement must stay alive while a caller still
    // reads the factors.
    return spectrum->get_values();
}

/// The factors as a {1, 1, n} float buffer on the device.
const_item device_factors(const std::vector<float>& values)
{
    auto factors = data::GenericData<float>::create(1, 1, values.size(),
                                                    data::MemoryFactory::FactoryArgs{data::CudaOptimized});
    // The values are written through the host pointer before freeze() turns the buffer into the
    // const item that cubalizePrepared takes.
    auto* host = static_cast<float*>(factors->memory()->get_mutable());
    for (std::size_t k = 0; k < values.size(); ++k)
        host[k] = values[k];
    return factors->freeze();
}

// A 16-bit buffer with the rows, columns and channels of `shape`, used for info words that start
// without any flag.
std::shared_ptr<data::IGenericData> zeroed_u16(const data::IGenericData& shape)
{
    return data::GenericData<unsigned short>::create(
        shape.getRows(), shape.getColumns(), shape.getChannels(),
        data::MemoryFactory::FactoryArgs{data::CudaOptimized, std::nullopt, true});
}

// What both routes hand back to cubalize_sprad. The cube is still mutable here and the caller
// freezes it; `info` holds the 16-bit flag words per pixel.
struct cube_and_info {
    std::shared_ptr<data::IGenericData> cube;
    cv::Mat info;
};

// The device route works in two stages: cudaPrepareSprad fills `processed` and `processed_info`
// from the raw frame, its dark and the two reference frames, then cubalizePrepared turns these
// into the cube and applies the factors. Dark and radiance correction therefore happen on the raw
// grid, before any resampling.
cube_and_info sprad_on_device(const Delvane1::pimpl& state, const const_item& raw, const const_item& dark_raw,
                              const data::Measurement* reference, const delvane_common::offsets& offsets,
                              double dark_ratio, double radiance_ratio)
{
    // Read once, on the first call; a later change of the setting has no effect until the process
    // restarts.
    static const bool fetch_cube = detail::read_prefetching();
    const auto white = data::genericdata_from_measurement(borrowed(reference), lit::spectral_radiance_name);
    const auto white_dark = data::genericdata_from_measurement(borrowed(reference), lit::spectral_radiance_dark_name);
    auto processed = data::GenericData<float>::create(raw->getRows(), raw->getColumns(), raw->getChannels(),
                                                      data::MemoryFactory::FactoryArgs{data::CudaOptimized});
    auto processed_info = zeroed_u16(*raw);
    const auto no_info = [&] { return zeroed_u16(*raw)->freeze(); };
    // Raw, dark and the two reference frames are each followed by an info buffer. None of them
    // brings info words of its own here, so each gets a fresh empty one from no_info().
    cuda::delvane::cudaPrepareSprad(processed, processed_info, raw, dark_raw, no_info(), white, no_info(), white_dark,
                                    no_info(), dark_ratio, radiance_ratio);
    // Throws when the reference is null or has no calibration spectrum, so nothing is cubalized
    // without factors.
    const auto factors = device_factors(sprad_factors(reference));
    const auto result = state.calib->cubalizePrepared(processed->freeze(), processed_info->freeze(), factors, offsets,
                                                      delvane_common::ProcessingDataType::Float);
    // Requested before the conversion to a cv::Mat below, so that the copies to the host can
    // already be under way when the data is needed there.
    detail::prefetch(fetch_cube, *result.info, *result.cube);
    return {result.cube, result.info->to_mat_const()};
}

// The gate for with_count_type, which takes every type other than CV_8UC1 as 16-bit. An image that
// has not passed this test must not get there.
bool is_count_image(const cv::Mat& image)
{
    return image.type() == CV_8UC1 || image.type() == CV_16UC1;
}

/// Whether every image of `images` has the grid of the raw channels; warns once otherwise.
bool fits(const char* what, const std::vector<cv::Mat>& images, const channel_list& raw)
{
    // The counts are compared first, so raw[c] stays in range, and the loop stops at the first
    // image that differs.
    bool ok = images.size() == raw.size();
    for (std::size_t c = 0; ok && c < images.size(); ++c)
        ok = images[c].size() == raw[c].image.size();
    if (!ok) {
        // An empty `images` is reported as 0 x 0 x 0. `raw` must not be empty, since its front
        // image is read here; sprad_on_host returns before the call in that case.
        const cv::Size image = images.empty() ? cv::Size() : images.front().size();
        const cv::Size grid = raw.front().image.size();
        log_warning(wformat(translate("{1} of {2} does not fit the raw channels of {3}.")) % to_wstr_replacing(what) %
                        to_wstr_replacing(detail::dims_text(static_cast<std::uint64_t>(image.width),
                                                            static_cast<std::uint64_t>(image.height), images.size())) %
                        to_wstr_replacing(detail::dims_text(static_cast<std::uint64_t>(grid.width),
                                                            static_cast<std::uint64_t>(grid.height), raw.size())),
                    "vurex_libs");
    }
    return ok;
}

// Copying a cv::Mat copies only its header, so the returned images share their pixels with
// `channels`.
std::vector<cv::Mat> images_of(const channel_list& channels)
{
    std::vector<cv::Mat> images;
    for (const auto& channel : channels)
        images.push_back(channel.image);
    return images;
}

/// Counts of an 8-bit image come to the 12-bit scale.
template <typename T>
constexpr int count_scale = sizeof(T) == 1 ? 16 : 1;

/// (raw - dark) * correction * radiance ratio of one channel; every negative difference is flagged in `info`.
template <typename Raw, typename Dark>
cv::Mat corrected_channel(const cv::Mat& raw, const cv::Mat& dark, const cv::Mat& correction, cv::Mat& info,
                          bool correct, double dark_ratio, double radiance_ratio)
{
    // The rows below are read through raw pointers without bounds checks. Dark, correction and
    // info must have the size of `raw`, the correction must hold floats and info 16-bit words;
    // sprad_on_host compares the sizes before it calls.
    cv::Mat out(raw.size(), CV_32FC1);
    for (int y = 0; y < raw.rows; ++y) {
        const Raw* s = raw.ptr<Raw>(y);
        const Dark* d = dark.ptr<Dark>(y);
        const float* k = correction.ptr<float>(y);
        auto* flags = info.ptr<std::uint16_t>(y);
        auto* o = out.ptr<float>(y);
        for (int x = 0; x < raw.cols; ++x) {
            // In 32 bits: 16-bit counts above 32767 keep their sign.
            const std::int32_t signal = static_cast<std::int32_t>(s[x]) * count_scale<Raw>;
            std::int32_t dark_counts = static_cast<std::int32_t>(d[x]) * count_scale<Dark>;
            if (correct) {
                // A dark of integration time 0 gives an infinite ratio: saturated rather than undefined.
                const double scaled = std::trunc(static_cast<double>(dark_counts) * dark_ratio);
                // The negated comparison also catches NaN, which a dark count of 0 times an
                // infinite ratio gives. The limit of 1000000000 leaves room for the subtraction
                // below to stay within 32 bits.
                dark_counts = !(scaled < 1e9) ? 1000000000 : static_cast<std::int32_t>(scaled);
            }
            // A negative difference is flagged but not clamped, so the float cube can hold
            // negative values. There is no tolerance here: a difference of -1 already sets the
            // bit.
            const auto f = static_cast<float>(signal - dark_counts);
            if (f < 0.0F)
                flags[x] |= below_dark_bit;
            o[x] = static_cast<float>(static_cast<double>(f * k[x]) * radiance_ratio);
        }
    }
    return out;
}

// Turns the OpenCV type known at run time into a C++ type: `f` gets a zero whose type, not value,
// selects the template. Nested once for raw and once for dark, it covers all four mixes of 8 and
// 16 bits.
template <typename F>
void with_count_type(int type, F&& f)
{
    if (type == CV_8UC1)
        f(static_cast<unsigned char>(0));
    else
        f(static_cast<unsigned short>(0));
}

// The host route: split raw and dark into channels, correct each on its own grid, let apply_disp
// resample them into a cube, then multiply by the factors. Unusable pixel formats throw, while
// images that do not fit give nullopt, on which the caller stops without assigning a cube.
std::optional<cube_and_info> sprad_on_host(const Delvane1::pimpl& state, const const_item& raw,
                                           const const_item& dark_raw, const data::Measurement* reference,
                                           const delvane_common::offsets& offsets, bool correct, double dark_ratio,
                                           double radiance_ratio)
{
    auto [raw_channels, info] = state.calib->process_no_disp(raw->to_mat_const(), offsets);
    const auto corrections = state.calc_correction(reference, offsets);
    // Split with the same offsets as the raw frame, so that the pixels of both line up. Only the
    // images are kept; the info words of the dark are dropped.
    const auto dark_channels = state.calib->process_no_disp(dark_raw->to_mat_const(), offsets).first;
    for (const auto& channel : raw_channels)
        if (!is_count_image(channel.image))
            throw common::exception_invalid_argument(translate("invalid raw pixelformat (cubalize_sprad)"), 1);
    for (const auto& channel : dark_channels)
        if (!is_count_image(channel.image))
            throw common::exception_invalid_argument(translate("invalid dark pixelformat (cubalize_sprad)"), 1);
    // Guards front() here and in fits(), and makes sure that corrected_channel can write its flags
    // into `info` as 16-bit words on the grid of the channels.
    if (raw_channels.empty() || info.size() != raw_channels.front().image.size() || info.type() != CV_16UC1)
        return std::nullopt;
    // References of another calibration or binning would be read outside their images.
    if (!fits("Dark reference", images_of(dark_channels), raw_channels) ||
        !fits("Spectral-radiance correction", corrections, raw_channels))
        return std::nullopt;

    channel_list out;
    for (std::size_t c = 0; c < raw_channels.size(); ++c) {
        cv::Mat image;
        // `info` is shared by all channels and the bit is ORed in, so a pixel is flagged as soon
        // as one channel falls below its dark.
        with_count_type(raw_channels[c].image.type(), [&](auto raw_tag) {
            with_count_type(dark_channels[c].image.type(), [&](auto dark_tag) {
                image = corrected_channel<decltype(raw_tag), decltype(dark_tag)>(
                    raw_channels[c].image, dark_channels[c].image, corrections[c], info, correct, dark_ratio,
                    radiance_ratio);
            });
        });
        out.push_back({image, raw_channels[c].channel});
    }
    auto cube = state.calib->apply_disp(out, offsets);

    const auto& factors = sprad_factors(reference);
    const std::uint64_t channels = cube->getChannels();
    // The loop below picks factors by i % channels, so a shorter list would be read past its end
    // and a longer one would belong to other wavelengths.
    if (factors.size() != channels)
        throw common::exception_invalid_argument(
            translate("number of sprad factors differs from number of wavelengths (cubalize_sprad)"), 1);
    auto* values = static_cast<float*>(dynamic_cast<data::GenericData<float>&>(*cube).memory()->get_mutable());
    // The channels of a pixel lie next to each other: with 3 channels, values 0, 1 and 2 take
    // factors 0, 1 and 2, and value 3 starts the next pixel with factor 0 again.
    for (std::uint64_t i = 0, n = cube->length(); i < n; ++i)
        values[i] *= factors[i % channels];
    // The clone gives the result pixels of its own, independent of the local `info`.
    return cube_and_info{cube, info.clone()};
}
}  // namespace

// Gathers the frames, offsets and ratios, lets the device or host route build the cube, and then
// stores preview, cube, offsets and info the same way for both. The unnamed reference is not used.
void Delvane1::cubalize_sprad(MeasurementRef measurement, Ref dark_reference, Ref, Ref spectral_radiance,
                              Ref distance) const
{
    const auto start = detail::now();
    pimpl::remove_flags_on_cube_assignment(measurement);
    static const bool correct_time = common::settings_file::instance("").get("correct_ref_integration_time", false);

    const auto raw = data::genericdata_from_measurement(measurement, impl_->channel_id);
    // A shared_ptr built on an empty owner only points to the dark and does not keep it alive; the
    // caller's reference must outlast this call.
    const auto dark_raw = data::genericdata_from_measurement(
        std::shared_ptr<const data::Measurement>(std::shared_ptr<const data::Measurement>(), dark_reference),
        impl_->channel_id);
    if (!raw || !dark_raw)
        return;
    const auto offsets = impl_->getOffsets(distance, measurement.get());
    (void)impl_->calib->calculateExposureMetrics(raw->to_mat_const(), impl_->auto_exp_max, impl_->auto_exp_interval);

    // Both ratios bring the references to the target's integration time: a dark of half the time is doubled.
    const double t_target = measurement->get_integrationTime();
    const double dark_ratio = t_target / dark_reference->get_integrationTime();
    // The inverse direction of the dark ratio: a reference taken at 10 ms for a target of 20 ms
    // gives 0.5. The 1.0 only avoids reading a null reference; sprad_factors still throws for it
    // once it is reached.
    const double radiance_ratio = spectral_radiance == nullptr ? 1.0
                                                               : spectral_radiance->get_integrationTime() / t_target;

    cube_and_info result;
    if (common::cudaUse(false)) {
        result = sprad_on_device(*impl_, raw, dark_raw, spectral_radiance, offsets, dark_ratio, radiance_ratio);
    } else {
        auto host = sprad_on_host(*impl_, raw, dark_raw, spectral_radiance, offsets, correct_time, dark_ratio,
                                  radiance_ratio);
        if (!host)
            return;
        result = std::move(*host);
    }

    // Frozen only now, after the last change to the values, so preview and measurement share one
    // const cube.
    std::shared_ptr<const data::IGenericData> frozen = result.cube->freeze();
    impl_->extractPreviewFromCube(measurement, frozen, distance, true);
    impl_->assign_cube(measurement, lit::cube_name, data::CaptureMode::Cube_SpectralRadiance, 16, frozen,
                       detail::sizes(*impl_->calib), impl_->calib->get_wavelengths(), result.info);
    detail::store_offsets_used(offsets, measurement);
    impl_->store_as_image(result.info, measurement, lit::cube_info_name, false);
    impl_->ref_consistency(measurement.get(), measurement.get(), dark_reference, "Dark",
                           lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark);
    // Recorded only on full success; the early returns above leave no profile step.
    measurement->addProfileStep("Cubalize_SpRad", start, detail::now());
}
}  // namespace halvex::mods::delvane
