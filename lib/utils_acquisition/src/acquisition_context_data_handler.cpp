// The data handler thread: for now it only drains the trigger queue until the context stops.
#include <chrono>
#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/thread_tools.hpp>

#include "acquisition_context_pimpl.hpp"
#include "thread_setup.hpp"

namespace halvex::acquisition {

void AcquisitionContext::pimpl::init_datahandler()
{
    std::map<std::string, std::uint64_t> bases;
    for (const auto& [id, entry] : devices.entries()) {
        const std::uint64_t next = entry.device->get_NextTriggerID();
        bases[id] = next;
        log_debug("AcquisitionContext - initDataHandler " + id + " -> " + std::to_string(next));
    }
    const std::string primary_id = devices.get_primary().device->get_ID();
    std::scoped_lock lock(trigger_bases_mutex);
    for (const auto& [id, base] : bases) {
        trigger_bases[id] = base;
    }
    averaging_position.store(0);
    trigger_id_offset = trigger_bases[primary_id];
}

void AcquisitionContext::pimpl::datahandler2_async()
{
    common::setOwnThreadCoreAffinity(data_handler_role().cores);
    common::setOwnThreadName("AcquisitionCoordinator");
    log_debug("Starting AcquisitionControl data handler thread");
    while (!stopping()) {
        std::unique_lock lock(trigger_queue.mutex);
        trigger_queue.wake.wait_for(lock, std::chrono::milliseconds(100),
                                    [this] { return !trigger_queue.entries.empty() || stopping(); });
        trigger_queue.entries.clear();  // no assembly yet: announced frames are dropped
    }
}

}  // namespace halvex::acquisition
