// The measurement queue that internal and external triggering fill, the total bandwidth, and injection of image
// files as the frame set of a trigger id.
#include <filesystem>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

#include "acquisition_context_pimpl.hpp"
#include "image_file_reader.hpp"

namespace halvex::acquisition {

// Needs the queue to be empty once its capacity is zero: an entry still there raises
// exception_invalid_state. The old limit is read first because setting zero replaces it.
void AcquisitionContext::pimpl::flush_measurements()
{
    const std::uint64_t limit = measurement_queue.capacity();
    measurement_queue.set_capacity(0);
    if (!measurement_queue.empty()) {
        throw common::exception_invalid_state(translate("Video queue was not flushed."), 1);
    }
    measurement_queue.set_capacity(limit);
}

// Gives 0 when there are no devices.
std::uint32_t AcquisitionContext::pimpl::get_bandwidth() const
{
    std::uint32_t total = 0;
    for (const auto& [id, entry] : devices.entries()) {
        total += static_cast<std::uint32_t>(entry.device->get_bandwidth());
    }
    return total;
}

// Loads what it can: with two files of which one is missing, the other is still processed alone.
// False when no file was loaded, otherwise the result of process_raw_data.
bool AcquisitionContext::pimpl::inject(std::uint64_t trigger_id, const GenericAcquisitionContext::inject_files& files)
{
    computation::data_map frames;
    for (const auto& [name, path] : files) {
        log_debug("# " + std::to_string(trigger_id) + " as '" + name + "' load '" + path.string() + "'");
        std::error_code error;
        // With an error_code, a failed lookup shows in the returned status instead of throwing, so
        // one bad path does not end the loop.
        const auto status = std::filesystem::status(path, error);
        if (!std::filesystem::status_known(status) || status.type() == std::filesystem::file_type::not_found) {
            log_debug("file does not exist");
            continue;
        }
        const cv::Mat image = detail::read_image_file(path, cv::IMREAD_ANYDEPTH);
        // The entry is created only after the image was read, so an empty map below means that
        // nothing was loaded.
        frames[name].push_back(data::genericdata_from_mat(image, false));
    }
    if (frames.empty()) {
        return false;
    }
    log_debug("injecting data tuple index nr " + std::to_string(trigger_id));
    // Called only once there is a frame to process.
    const file_credentials info = advance_session();
    return process_raw_data(trigger_id, info, std::move(frames), 1.0);
}

}  // namespace halvex::acquisition
