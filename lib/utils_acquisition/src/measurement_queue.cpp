// The measurement queue that internal and external triggering fill, the total bandwidth, and injection of image
// files as the frame set of a trigger id.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {

// Hands out the oldest entry, or nothing when the timeout passes with the queue still empty. A
// timeout of zero works as a poll.
std::optional<AcquisitionContext::measurement_ptr>
AcquisitionContext::pimpl::get_next_measurement(std::chrono::milliseconds timeout)
{
    // Beyond a year is "without limit"; the sum would overflow the clock for the largest durations.
    timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 366));
    std::unique_lock lock(measurement_queue.mutex);
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The predicate is tested before the first wait and after each wake-up, so entries already
    // queued return at once and spurious wake-ups do not end the wait.
    if (!measurement_queue.wake.wait_until(lock, until, [this] { return !measurement_queue.entries.empty(); })) {
        return std::nullopt;
    }
    measurement_ptr oldest = std::move(measurement_queue.entries.front());
    measurement_queue.entries.pop_front();
    return oldest;
}

bool AcquisitionContext::pimpl::has_next_measurement()
{
    std::scoped_lock lock(measurement_queue.mutex);
    return !measurement_queue.entries.empty();
}

// Empties the queue in separate locked steps. The limit stays 0 from the clearing until the last
// step, so whoever takes the mutex in between finds no room allowed, and the check in the third
// step confirms that nothing was added.
void AcquisitionContext::pimpl::flush_measurements()
{
    std::uint64_t limit = 0;
    {
        std::scoped_lock lock(measurement_queue.mutex);
        limit = measurement_queue.limit;
    }
    {
        std::scoped_lock lock(measurement_queue.mutex);
        measurement_queue.limit = 0;
        while (!measurement_queue.entries.empty()) {
            measurement_queue.entries.pop_back();
        }
    }
    {
        std::scoped_lock lock(measurement_queue.mutex);
        if (!measurement_queue.entries.empty()) {
            throw common::exception_invalid_state(translate("Video queue was not flushed."), 1);
        }
    }
    std::scoped_lock lock(measurement_queue.mutex);
    measurement_queue.limit = limit;
}

// Shrinking discards the newest entries and keeps the oldest: five entries with a size of 3 lose
// the last two. The caller of get_next_measurement thus still sees an unbroken start of the
// sequence.
void AcquisitionContext::pimpl::set_measurement_queue_size(std::uint64_t size)
{
    std::scoped_lock lock(measurement_queue.mutex);
    measurement_queue.limit = size;
    while (measurement_queue.entries.size() > size) {
        measurement_queue.entries.pop_back();
    }
}

std::uint64_t AcquisitionContext::pimpl::get_measurement_queue_size()
{
    std::scoped_lock lock(measurement_queue.mutex);
    return measurement_queue.limit;
}

std::uint64_t AcquisitionContext::pimpl::get_measurement_queue_used()
{
    std::scoped_lock lock(measurement_queue.mutex);
    return measurement_queue.entries.size();
}

// Asks every device again on each call; nothing is cached.
std::uint32_t AcquisitionContext::pimpl::get_bandwidth() const
{
    std::uint32_t total = 0;
    for (const auto& [id, entry] : devices.entries()) {
        total += static_cast<std::uint32_t>(entry.device->get_bandwidth());
    }
    return total;
}

// Sends image files down the same path as live frames, under the given trigger id, so a capture
// waiting for that id receives them. Returns false when no file was found, otherwise the result of
// process_raw_data.
bool AcquisitionContext::pimpl::inject(std::uint64_t trigger_id, const GenericAcquisitionContext::inject_files& files)
{
    computation::data_map frames;
    for (const auto& [name, path] : files) {
        log_debug("# " + std::to_string(trigger_id) + " as '" + name + "' load '" + path.string() + "'");
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // The error_code overload does not throw. A path whose status cannot be determined is
        // skipped like a missing one, and the remaining files are still loaded.
        if (!std::filesystem::status_known(status) || status.type() == std::filesystem::file_type::not_found) {
            log_debug("file does not exist");
            continue;
        }
        // Keeps 16-bit depth instead of reducing it to 8; without a colour flag the image is read
        // as a single grey channel.
        const cv::Mat image = cv::imread(path.string(), cv::IMREAD_ANYDEPTH);
        frames[name].push_back(data::genericdata_from_mat(image, false));
    }
    if (frames.empty()) {
        return false;
    }
    log_debug("injecting data tuple index nr " + std::to_string(trigger_id));
    // Comes after the check for emptiness, so an injection without any file uses up no measurement
    // number.
    const file_credentials info = advance_session();
    return process_raw_data(trigger_id, info, std::move(frames), 1.0);
}

}  // namespace halvex::acquisition
