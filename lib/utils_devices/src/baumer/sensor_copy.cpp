/*
 * Copies the pixels of an SDK image buffer into memory owned by the library, either byte for byte
 * or by expanding packed pixels to 16 bits. Both copy functions run their work through guarded, so
 * an exception thrown there becomes a log line and a null pointer. The resulting image keeps no
 * reference to the buffer's memory, so the buffer can go back to its stream afterwards.
 */
#include "sensor_copy.hpp"

#include <cstdint>
#include <cstring>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/mods/baumer/sensor_unpacking.hpp>

#include "settings_value.hpp"

namespace halvex::mods::baumer {
namespace {

data::MemoryFactory::FactoryArgs image_memory()
{
    data::MemoryFactory::FactoryArgs args;
    args.type = common::cudaUse(false) ? data::CudaOptimized : data::Host;
    return args;
}

int unpacking_jobs()
{
    // Read once, on the first call; a later change of the setting has no effect until the process
    // restarts.
    static const int jobs = settings_int("thread_count_raw_image_unpacking", 1);
    return jobs;
}

void log_copy_failure(const BGAPI2::Exceptions::IException& e)
{
    // The SDK's own reason goes to the debug log only; the error line carries just the translated
    // general message.
    log_debug("Unhandled exception while creating copy buffer. Internal code: STTJ521S. Reason: " +
              sdk::describe_short(e));
    log_error(translate("Failed to create copy buffer."), "vurex_libs");
}

/// Runs `copy` and turns any failure into the copy-buffer error and an empty result.
template <class Copy>
std::shared_ptr<data::IData> guarded(Copy&& copy)
{
    try {
        return copy();
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_copy_failure(e);
    } catch (...) {
        common::exception_handler(translate("Failed to create copy buffer."), common::level::error, false,
                                  "vurex_libs");
    }
    // Reached from both handlers, so callers must test the pointer before using the image.
    return nullptr;
}

}  // namespace

namespace types {
void buffer_deleter(BGAPI2::Buffer* buffer)
{
    // This runs as the deleter of buffer_ptr, inside a noexcept destructor, where an escaping
    // exception would end the process. A failed requeue is therefore only logged.
    try {
        buffer->QueueBuffer();
    } catch (...) {
        log_debug("failed to queue buffer. Connection lost?");
    }
}
}  // namespace types

template <class T>
std::shared_ptr<data::IData> copy_sensor_data(buffer_ptr&& buffer, bool force_no_fragment)
{
    return guarded([&]() -> std::shared_ptr<data::IData> {
        const std::uint64_t width = buffer->GetWidth();
        const std::uint64_t height = buffer->GetHeight();
        // Computed in 64 bits: 4096 x 3000 pixels of unsigned short need 24,576,000 bytes.
        const std::uint64_t bytes = width * height * sizeof(T);
        // memcpy below reads exactly this many bytes, so a shorter buffer must be refused first.
        // Surplus bytes are ignored.
        if (sdk::filled_size(buffer.get()) < bytes) {
            throw common::exception_invalid_argument("Image buffer holds " +
                                                         std::to_string(sdk::filled_size(buffer.get())) +
                                                         " bytes, needs " + std::to_string(bytes),
                                                     1);
        }
        auto memory = data::MemoryFactory::create(bytes, image_memory());
        std::memcpy(memory->get_mutable(), buffer->GetMemPtr(), bytes);
        return data::GenericData<T>::create(height, width, 1, std::move(memory), force_no_fragment,
                                            data::RowColumnChannel);
    });
}

// The template body lives in this source file, so other files can link only against the pixel
// types instantiated here.
template std::shared_ptr<data::IData> copy_sensor_data<unsigned char>(buffer_ptr&&, bool);
template std::shared_ptr<data::IData> copy_sensor_data<unsigned short>(buffer_ptr&&, bool);

std::shared_ptr<data::IData> copy_sensor_data_packed(buffer_ptr&& buffer, bool force_no_fragment,
                                                     std::string sensor_type)
{
    const int jobs = unpacking_jobs();
    return guarded([&]() -> std::shared_ptr<data::IData> {
        const std::uint64_t width = buffer->GetWidth();
        const std::uint64_t height = buffer->GetHeight();
        const std::string format = buffer->GetPixelFormat().get();
        const auto layout = packed_layout_of(format, sensor_type);
        if (!layout) {
            throw common::exception_invalid_argument("Pixel format " + format + " is not packed", 1);
        }
        const std::uint64_t count = width * height;
        // Each pixel takes two bytes once unpacked, whatever its packed width.
        auto memory = data::MemoryFactory::create(count * sizeof(std::uint16_t), image_memory());
        // unpack_pixels compares the filled size with the layout's need itself and throws when it
        // is too small; guarded turns that into the empty result.
        unpack_pixels(static_cast<const std::uint8_t*>(buffer->GetMemPtr()), sdk::filled_size(buffer.get()), *layout,
                      static_cast<std::uint16_t*>(memory->get_mutable()), count, jobs);
        return data::GenericData<unsigned short>::create(height, width, 1, std::move(memory), force_no_fragment,
                                                         data::RowColumnChannel);
    });
}

}  // namespace halvex::mods::baumer
