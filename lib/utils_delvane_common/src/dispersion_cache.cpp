// The dispersion model's table cache and the computation of its tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include <opencv2/core.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/delvane_common/first_failure.hpp>

#include "dispersion_pimpl.hpp"
#include "dispersion_table.hpp"

namespace halvex::delvane_common {
namespace dispersion_cache_detail {
namespace {
// Both tolerances let requests that differ by float noise share one table. The offset tolerance
// applies to map keys; the current entry is matched exactly.
constexpr float key_tolerance = 0.001F;
constexpr double zoom_tolerance = 0.001;

std::string fixed(double value)
{
    char text[64];
    // snprintf cuts the text to the buffer, so a huge double, which %f prints with hundreds of
    // digits, is shortened instead of overrunning it.
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

bool same_offsets(const std::vector<cv::Point_<float>>& a, const std::vector<cv::Point_<float>>& b)
{
    return a == b;  // exactly: the current entry answers only the very offsets it was asked for
}
}  // namespace
}  // namespace dispersion_cache_detail

bool dispersion::pimpl::usable(const entry_ptr& entry, double zoom)
{
    // Tests the zoom because the infinity and current slots carry no key of their own. An empty
    // table counts as unusable, so these slots do not answer with one.
    return entry && !entry->lut.empty() && std::abs(entry->zoom - zoom) < dispersion_cache_detail::zoom_tolerance;
}

bool dispersion::pimpl::cacheData::less_comparator::compare(const offset_list& a, const offset_list& b)
{
    // Ordering by length first keeps lists of different length apart and guarantees that b[i]
    // exists in the loop below.
    if (a.size() != b.size())
        return a.size() < b.size();
    // The first coordinate differing by more than the tolerance decides. For {(1.0, 5.0)} and
    // {(1.0004, 4.0)}, x counts as equal, and dy = 1.0 makes the first list the greater one.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float dx = a[i].x - b[i].x;
        if (dx < -dispersion_cache_detail::key_tolerance)
            return true;
        if (dx > dispersion_cache_detail::key_tolerance)
            return false;
        const float dy = a[i].y - b[i].y;
        if (dy < -dispersion_cache_detail::key_tolerance)
            return true;
        if (dy > dispersion_cache_detail::key_tolerance)
            return false;
    }
    return false;
}

bool dispersion::pimpl::cacheData::key_less::operator()(const entry_key& a, const entry_key& b) const
{
    // Offsets decide first, in both directions; the zoom is compared only when neither list sorts
    // before the other.
    if (less_comparator::compare(a.offsets, b.offsets))
        return true;
    if (less_comparator::compare(b.offsets, a.offsets))
        return false;
    // Zooms 1.0 and 1.0005 match: 1.0 < 0.9995 and 1.0005 < 0.999 are both false. Zoom 1.0 sorts
    // before 1.01, as 1.0 < 1.009.
    return a.zoom < b.zoom - dispersion_cache_detail::zoom_tolerance;
}

// Looks for a table in the cheapest place first: the infinity slot for requests without offsets,
// otherwise the current entry, then the map, then compute. Because compute runs under the cache
// lock, it may also write parameters.sensitivityData, but it must not request a table from the
// same model itself.
template <typename Compute>
dispersion::pimpl::entry_ptr dispersion::pimpl::request(const channel_offsets& offsets, double zoom, Compute compute)
{
    try {
        auto cache_data = cache->get_mutable_accessor();  // held until the request ends: one computation at a time
        log_debug("requesting dispersion cache");
        if (!offsets) {
            log_debug("requesting dispersion cache for infinity-case");
            // There is a single slot for requests without offsets, so another zoom replaces its
            // table: asking for 1.0, 1.2 and 1.0 again computes three times. If compute throws,
            // the assignment does not happen and the old table stays.
            if (usable(cache_data->infinity, zoom))
                return cache_data->infinity;
            log_debug("requesting dispersion cache for infinity-case -> calculating");
            cache_data->infinity = compute(zoom);
            return cache_data->infinity;
        }
        // A repeated request ends here without copying the offsets into a key or searching the
        // map. The current entry also outlives a clearing of the map, since it holds its own
        // reference.
        if (usable(cache_data->current, zoom) && cache_data->current_offsets &&
            dispersion_cache_detail::same_offsets(*cache_data->current_offsets, *offsets)) {
            log_debug("use current with zoom " + dispersion_cache_detail::fixed(cache_data->current->zoom));
            return cache_data->current;
        }
        log_debug("check cache");
        const cacheData::entry_key key{*offsets, zoom};
        if (const auto found = cache_data->entries.find(key); found != cache_data->entries.end()) {
            log_debug("use from cache");
            cache_data->current = found->second;
            // Stores the offsets just asked for, not those of the key found, which may differ
            // within the tolerance. The exact comparison above then matches when the same request
            // comes again.
            cache_data->current_offsets = *offsets;
            return found->second;
        }
        log_debug("not fround in cache");
        // With six entries stored, the next miss drops them together and the map restarts with
        // one. Tables that callers or the current slot still hold stay alive through their shared
        // pointers.
        if (cache_data->entries.size() >= max_entries) {
            log_debug("dispersion cache limit reached, clearing whole dispersion cache prior new calculation");
            cache_data->entries.clear();
        }
        // Computed before the current slot and the map are touched, so a failure leaves the
        // current entry valid and stores no partial table.
        auto entry = compute(zoom);
        log_debug("done. updating cache");
        cache_data->current = entry;
        cache_data->current_offsets = *offsets;
        cache_data->entries[key] = entry;
        return entry;
    } catch (...) {
        // Whatever failed (the lock, a model, a task), the caller learns one thing: no table.
        throw common::exception_invalid_state(translate("Error in dispersion cache"), 1);
    }
}

dispersion::pimpl::entry_ptr dispersion::pimpl::getDispersionCache(const channel_offsets& offsets,
                                                                   const homography& homography_model,
                                                                   const lensCalib& lens, double zoom)
{
    return request(offsets, zoom,
                   [&](double z) { return calculateDispersionCache(offsets, homography_model, lens, z); });
}

dispersion::pimpl::entry_ptr dispersion::pimpl::getDispersionCache(const channel_offsets& offsets,
                                                                   const std::vector<projected_channel>& maps,
                                                                   double zoom)
{
    // The offsets serve only as the key here; the maps are taken as already projected. They must
    // have been projected with these offsets and this zoom, or later requests for that key get a
    // table that does not belong to it.
    return request(offsets, zoom, [&](double z) { return calculateDispersionCacheFromCorrected(maps, z); });
}

dispersion::pimpl::entry_ptr dispersion::pimpl::calculateDispersionCache(const channel_offsets& offsets,
                                                                         const homography& homography_model,
                                                                         const lensCalib& lens, double zoom)
{
    log_info(translate("Project dispersion image"), "vurex_libs");
    const std::uint64_t rois = std::get<2>(lens.get_distortion_corrected_size());
    // Each ROI reads the offset at its own index below, so a shorter list would be read past its
    // end. A longer one is accepted and its surplus ignored.
    if (offsets && offsets->size() < rois) {
        log_debug("dispersion refused: " + std::to_string(offsets->size()) + " channel offsets for " +
                  std::to_string(rois) + " ROIs");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    // Once derived, the map is no longer empty, so later tables reuse it.
    if (parameters.sensitivityData.empty() && parameters.mapMode == 2)
        calculateSensitivtyDataCache(lens);
    // Only read below: a map that is float already needs no copy.
    cv::Mat map = parameters.sensitivityData;
    // The converted pixels go into a new buffer because the element type differs; map then stops
    // sharing with parameters, whose own map keeps its type.
    if (map.type() != CV_32FC1)
        parameters.sensitivityData.convertTo(map, CV_32F, 1.0, 0.0);
    std::vector<projected_channel> projected(rois);
    const auto project = [&](std::uint64_t channel) {
        const auto corrected = lens.correct_lens_errors(map, channel);
        // Without offsets, the infinity case, the channels are projected with no shift.
        const cv::Point_<double> offset = offsets ? cv::Point_<double>((*offsets)[channel].x, (*offsets)[channel].y)
                                                  : cv::Point_<double>(0.0, 0.0);
        projected[channel] = homography_model.project(corrected, offset, zoom);
    };
#if defined(VUREX_TSAN)
    // ThreadSanitizer does not see the hand-offs inside OpenCV's thread pool: that build projects on this thread.
    for (std::uint64_t i = 0; i < rois; ++i)
        project(i);
#else
    // One channel per task: OpenCV runs the calls inside a task serially instead of splitting each small image into
    // stripes of its own; the pixels come out the same either way.
    detail::FirstFailure failure;
    // Each call writes just its own slot of projected, which was sized beforehand, so the slots
    // need no lock. After one channel has failed, the remaining ones are skipped and the error is
    // raised on the calling thread after the loop.
    cv::parallel_for_(cv::Range(0, static_cast<int>(rois)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            if (failure.failed() || !failure.run([&] { project(static_cast<std::uint64_t>(i)); }))
                return;
        }
    });
    failure.rethrow();
#endif
    return calculateDispersionCacheFromCorrected(projected, zoom);
}

// Builds a wavelength per sensor pixel from the filter parameters, one channel and ROI at a time.
// Pixels outside the ROIs stay 0, and where ROIs overlap the later channel wins. The caller must
// hold the cache lock, since parameters is changed.
void dispersion::pimpl::calculateSensitivtyDataCache(const lensCalib& lens)
{
    const cv::Size size = parameters.sensor_size;
    // A negative size is treated as 0 and yields an empty map.
    cv::Mat map = cv::Mat::zeros(std::max(0, size.height), std::max(0, size.width), CV_32F);
    const std::size_t channels = parameters.mid.size();
    // Fewer than ten channels would make the progress step 0: then every channel reports.
    const std::size_t progress_step = std::max<std::size_t>(1, channels / 10);
    const cv::Rect sensor(0, 0, map.cols, map.rows);
    for (std::size_t n = 0; n < channels; ++n) {
        if (n % progress_step == 0)
            log_info(wformat(translate("Calculate sensitivty data cache {1,num=fix,p=2,w=5}%")) %
                         (static_cast<double>(n) * 100.0 / static_cast<double>(channels)),
                     "vurex_libs");
        // The number of channels comes from mid, so the ROI list and both filter lists need at
        // least that many entries; at() throws on a shorter vector, and request reports that as a
        // cache error.
        const cv::Rect roi = lens.get_rois().at(n);
        const double wavelength = parameters.filter_wavelength.at(n);
        const cv::Point_<float> mid = parameters.mid.at(n);
        const double n_eff = parameters.filter_index_of_refraction.at(n);
        if (roi.width <= 0)
            continue;
        const cv::Rect inside = roi & sensor;  // an ROI reaching past the sensor is derived where it lies on it
        for (int x = inside.x; x < inside.x + inside.width; ++x) {
            for (int y = inside.y; y < inside.y + inside.height; ++y) {
                const float dx = mid.x - static_cast<float>(x);
                const float dy = mid.y - static_cast<float>(y);
                const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
                // With sensor_res and focal_length in the same unit, t is the tangent of the angle
                // at which light meets the filter, and t²/(t²+1) is its squared sine. For r = 500,
                // sensor_res 0.005 and focal_length 25, t is 0.1. With n_eff = 2, s is about
                // 0.99752, so a wavelength of 800 becomes about 799.01. At the centre, t is 0 and
                // the wavelength is unchanged.
                const double t = r * parameters.sensor_res / parameters.focal_length;
                const double s = 1.0 - t * t / ((t * t + 1.0) * n_eff * n_eff);
                map.at<float>(y, x) = static_cast<float>(wavelength * std::sqrt(s));
            }
        }
    }
    // Assigned after the last channel, so an exception on the way leaves the map empty and the
    // next table computation derives it again.
    parameters.sensitivityData = map;
}

dispersion::pimpl::entry_ptr
dispersion::pimpl::calculateDispersionCacheFromCorrected(const std::vector<projected_channel>& maps, double zoom) const
{
    // The tasks below read every map at the same x and y without further checks, so type and size
    // have to agree with the model first.
    for (const auto& m : maps) {
        if (m.image.type() != CV_32FC1 || static_cast<std::uint64_t>(m.image.cols) != projected_width ||
            static_cast<std::uint64_t>(m.image.rows) != projected_height)
            throw common::exception_invalid_argument(
                std::string("A projected wavelength map must be one-channel float of the projected size."), 1);
    }
    auto entry = std::make_shared<cacheData::disp_map_plain_t>();
    entry->zoom = zoom;
    entry->lut.resize(projected_width * projected_height * wl_count);  // every record is written below
    // A zero width, height or wavelength count leaves nothing to compute, and the empty entry is
    // returned as a valid result.
    if (entry->lut.empty())
        return entry;

    // hardware_concurrency may return 0 when the number is unknown; one thread is then assumed,
    // which also keeps the division below defined.
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    // The more threads, the narrower the first range, so the step shrinks with it: 4 threads
    // report each 5th column, 8 threads each 3rd, and 20 or more each column.
    const auto progress_step = static_cast<std::uint64_t>(std::ceil(20.0 / threads));
    auto ranges = detail::column_ranges(projected_width, threads);
    // These lines are written on this thread before the pool is started, one pair per range; they
    // do not mark when a task begins or ends.
    for (const auto& range : ranges)
        log_debug("spawn async " + std::to_string(range.first));
    for (std::size_t i = 0; i < ranges.size(); ++i)
        log_debug("join asnyc");

    disp_look_up_t* const records = entry->lut.data();
    const std::vector<unsigned int>& lambdas = *wavelengths;
    const std::uint64_t width = projected_width;
    const std::uint64_t height = projected_height;
    const std::uint64_t count = wl_count;
    const auto task = [&](const detail::column_range& range) {
        try {
            // Only the first range reports, one line per progress_step-th column of it. The range is filled row by
            // row, so each row's records are written one after the other; the lines come out in step with it.
            std::vector<double> progress;
            // Both ends of a range belong to it, hence <= in the loops over x.
            if (range.first == 0) {
                const double span = static_cast<double>(std::max<std::uint64_t>(1, range.last - range.first));
                for (std::uint64_t x = range.first; x <= range.last; ++x)
                    if (x % progress_step == 0)
                        progress.push_back(static_cast<double>(x) * 100.0 / span);
            }
            std::size_t reported = 0;
            std::vector<float> values(maps.size());
            std::vector<detail::candidate> scratch;
            for (std::uint64_t y = 0; y < height; ++y) {
                // Spreads the prepared lines evenly over the rows: with 4 lines and 100 rows they
                // appear at rows 0, 25, 50 and 75.
                for (; reported < progress.size() && reported * height <= y * progress.size(); ++reported)
                    log_info(wformat(translate("Processing dispersion cache {1,num=fix,p=2,w=5}%")) %
                                 progress[reported],
                             "vurex_libs");
                for (std::uint64_t x = range.first; x <= range.last; ++x) {
                    for (std::size_t j = 0; j < maps.size(); ++j)
                        values[j] = maps[j].image.at<float>(static_cast<int>(y), static_cast<int>(x));
                    // A pixel's records lie together, one per wavelength. With width 640 and 10
                    // wavelengths, x = 3 and y = 2 give pixel 1283, whose records start at 12830.
                    // Ranges hold different columns, so tasks write different records although
                    // they share the array.
                    const std::uint64_t pixel = y * width + x;
                    detail::fill_pixel_records(values, lambdas, pixel, records + pixel * count, scratch);
                }
            }
            // With fewer rows than lines some are still due here: for 2 rows and 4 lines, the loop
            // above writes three and this one the last.
            for (; reported < progress.size(); ++reported)
                log_info(wformat(translate("Processing dispersion cache {1,num=fix,p=2,w=5}%")) % progress[reported],
                         "vurex_libs");
        } catch (const std::exception&) {
            common::exception_handler(translate("Major Error calculating dispersion cache. Terminating."),
                                      common::level::error, false, "vurex_libs");
            // Rethrown so that the pool call learns of it; otherwise a table with unfilled records
            // would look complete.
            throw;
        }
    };
    try {
        common::runOnThreadPool(ranges, task, delvane_common::getProcessingThreadPool(), true);
    } catch (...) {
        common::exception_handler(translate("Distance offset calibration failed."), common::level::error, true,
                                  "vurex_libs");
    }
    return entry;
}
}  // namespace halvex::delvane_common
