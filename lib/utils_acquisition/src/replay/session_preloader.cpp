/*
 * Reads the stored frames of a session ahead of time, in an endless cycle, into a queue of limited
 * size. loader() runs on the preloader thread and keeps one asynchronous read going per reader,
 * collecting them in turn; captures fetch the results through take_preloaded(). Unreadable frames
 * are logged and left out.
 */
#include <halvex/acquisition/session_acquisition_context.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>

namespace halvex::acquisition {
namespace {
constexpr std::uint64_t preload_limit = 10;
constexpr auto full_poll = std::chrono::milliseconds(5);

using read_slot = std::future<std::shared_ptr<data::Measurement>>;

// The lambda holds its own shared pointer, so the reader lives until the read is over. The async
// policy starts the read at once instead of at get().
read_slot start_read(const std::shared_ptr<data::SessionFile>& reader, std::uint64_t frame)
{
    return std::async(std::launch::async,
                      [reader, frame] { return reader->read(frame, data::SessionFile::ReadType::stored_frames); });
}

/// The measurement of a finished read; empty, logged, when the frame could not be read.
std::shared_ptr<data::Measurement> collect(read_slot& slot)
{
    try {
        auto measurement = slot.get();
        if (!measurement) {
            log_warning("Session replay: a stored frame read back empty; skipped.");
        }
        return measurement;
    } catch (const common::exception_base& failure) {
        log_warning("Session replay: a stored frame could not be read; skipped: " + failure.pretty());
    } catch (const std::exception& failure) {
        log_warning(std::string("Session replay: a stored frame could not be read; skipped: ") + failure.what());
    }
    return nullptr;
}
}  // namespace

void SessionAcquisitionContext::loader()
{
    try {
        preloaded_.set_capacity(preload_limit);
        // The constructor has refused sessions without stored frames, so the modulo below never
        // divides by zero.
        const std::uint64_t frames = readers_.front()->frames(data::SessionFile::ReadType::stored_frames);
        const auto slots_count = static_cast<std::size_t>(reader_count_);
        std::vector<read_slot> slots;
        slots.reserve(slots_count);
        std::uint64_t next = 0;
        for (std::size_t k = 0; k < slots_count; ++k) {
            // With 3 readers and 5 frames the slots begin with frames 0, 1 and 2; after that slot
            // 0 reads frame 3, slot 1 frame 4 and slot 2 frame 0 again.
            slots.push_back(start_read(readers_[k], next));
            next = (next + 1) % frames;
        }
        // Slots are collected in turn, so frames enter the queue in stored order however the reads overlap.
        for (std::size_t k = 0; !preloader_stop_.load(); k = (k + 1) % slots_count) {
            // Polls instead of blocking, so the stop flag is seen within about one interval even
            // if nobody takes frames.
            while (preloaded_.full()) {
                if (preloader_stop_.load()) {
                    return;  // the slots' destructors wait for the reads in flight
                }
                std::this_thread::sleep_for(full_poll);
            }
            auto measurement = collect(slots[k]);
            if (measurement) {
                preloaded_.push(std::move(measurement));
            } else {
                // A damaged frame fails on every round: do not spin on it.
                std::this_thread::sleep_for(full_poll);
            }
            // Reader k is free again only because collect() has waited for its previous read;
            // starting earlier would put two reads on one SessionFile.
            slots[k] = start_read(readers_[k], next);
            next = (next + 1) % frames;
        }
    } catch (...) {
        common::exception_handler(std::string("Session replay: preloading stopped."), common::level::error, false);
    }
}

GenericAcquisitionContext::measurement_ptr SessionAcquisitionContext::take_preloaded(std::stop_token stop)
{
    // An empty result becomes a null pointer, which the callers take as the sign to stop.
    return preloaded_.pop_unless(std::move(stop)).value_or(nullptr);
}

}  // namespace halvex::acquisition
