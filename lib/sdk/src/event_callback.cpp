#include "event_callback.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>

#include "registries.hpp"

namespace halvex::sdk {

namespace {
// The ids of the subscriptions made through the C interface, so that shut-down can end exactly those.
struct subscription_ids {
    std::mutex mutex;  // guards ids; never held while the event queue is called (its unregister waits for delivery)
    std::set<unsigned long> ids;
};

subscription_ids& our_subscriptions()
{
    static subscription_ids instance;
    return instance;
}

// Erases the event's handle when the caller's function returns or throws.
class event_handle {
public:
    explicit event_handle(std::shared_ptr<common::event_base> event) : handle_(store(_eventVault, std::move(event))) {}
    ~event_handle()
    {
        try {
            use(_eventVault).get_mutable_accessor()->erase(handle_);
        } catch (...) {  // only a failing lock; the entry then lives until shut-down
        }
    }
    event_handle(const event_handle&) = delete;
    event_handle& operator=(const event_handle&) = delete;

    std::int32_t get() const noexcept { return handle_; }

private:
    std::int32_t handle_;
};

// The inner layer of a subscription: enters the event into the registry for the length of the caller's call. No
// registry lock is held during the call, so the caller may read the event through its handle.
template <class T>
unsigned long subscribe_as(vurex_event_callback_t callback)
{
    return get_event_queue().register_external_callback<T>([callback](unsigned long id, std::shared_ptr<T> event) {
        const event_handle handle(std::move(event));
        callback(static_cast<int>(id), handle.get());
    });
}

unsigned long subscribe_to(event_class kind, vurex_event_callback_t callback)
{
    switch (kind) {
    case event_class::processing: return subscribe_as<common::processing_event>(callback);
    case event_class::acquisition: return subscribe_as<common::acquisition_event>(callback);
    case event_class::component: return subscribe_as<common::component_event>(callback);
    case event_class::dropped_frame: return subscribe_as<common::dropped_frame_event>(callback);
    case event_class::any: break;
    }
    return subscribe_as<common::event_base>(callback);
}
}  // namespace

event_class resolve_event_mask(int mask) noexcept
{
    const auto has_all = [mask](int bits) { return (mask & bits) == bits; };
    if (has_all(0x100)) {
        return has_all(0x111)   ? event_class::dropped_frame
               : has_all(0x110) ? event_class::component
                                : event_class::acquisition;
    }
    return has_all(0x200) ? event_class::processing : event_class::any;
}

unsigned long subscribe_event_callback(vurex_event_callback_t callback, event_class kind)
{
    const unsigned long id = subscribe_to(kind, callback);
    try {
        auto& ours = our_subscriptions();
        std::scoped_lock lock(ours.mutex);
        ours.ids.insert(id);
    } catch (...) {
        get_event_queue().unregister_callback(id);  // a subscription shut-down cannot see must not stay
        throw;
    }
    return id;
}

void unsubscribe_event_callback(unsigned long id)
{
    {
        auto& ours = our_subscriptions();
        std::scoped_lock lock(ours.mutex);
        if (ours.ids.erase(id) == 0) {
            return;  // not made here: the library's own subscriptions are not the caller's to end
        }
    }
    get_event_queue().unregister_callback(id);
}

void unsubscribe_all_event_callbacks() noexcept
{
    std::set<unsigned long> ids;
    try {
        auto& ours = our_subscriptions();
        std::scoped_lock lock(ours.mutex);
        ids.swap(ours.ids);
    } catch (...) {
        return;
    }
    for (const unsigned long id : ids) {
        try {
            get_event_queue().unregister_callback(id);
        } catch (...) {
        }
    }
}

}  // namespace halvex::sdk
