// The event callbacks of the C interface, fed by events pushed on the process-wide queue. Delivery runs on the
// queue's thread; `flush` waits until every event pushed before it was handed out.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>

#include "registries.hpp"
#include "settings_folder.hpp"
#include "vurex.h"

namespace {
using namespace halvex::common;

// What one callback saw: its two arguments, then the status and context handle it got by asking
// about the event while the call was running.
struct Delivery {
    int id;
    int event;
    int get_status;
    int acq_cont;
};

std::mutex deliveries_mutex;  // guards deliveries
// Nothing clears this list. Tests that expect an exact count rely on it being empty when they
// start.
std::vector<Delivery> deliveries;

std::vector<Delivery> delivered()
{
    // Flush before locking. With the mutex held, a callback on the queue's thread would wait for
    // it in record_callback while flush waited for that callback, and neither would go on.
    halvex::get_event_queue().flush();
    std::scoped_lock lock(deliveries_mutex);
    return deliveries;
}

// Records the delivery and what the event handle tells inside the call.
void record_callback(int id, int event)
{
    int acq_cont = 77;  // untouched unless the call writes it
    const int status = vurex_event_get_acquisition_data(event, &acq_cont);
    // Taken only after the library has answered, so the mutex covers nothing but the insertion.
    std::scoped_lock lock(deliveries_mutex);
    deliveries.push_back({id, event, status, acq_cont});
}

void unregistering_callback(int id, int event)
{
    record_callback(id, event);
    // Runs inside the callback it ends, so the library must not wait here for that callback to
    // finish.
    vurex_unregister_event_callback(id);
}

int subscribe(int mask, vurex_event_callback_t callback = record_callback)
{
    int id = 0;
    // Not fatal, because ASSERT cannot be used in a function that returns a value. A failed
    // registration leaves the id at 0.
    EXPECT_EQ(vurex_register_external_event_callback(callback, mask, &id), VUREX_STATUS_OK);
    return id;
}

using vurex_test::fresh_settings;

// Which of the five event classes one mask receives, in the order dropped frame, component, acquisition,
// processing, plain.
struct MaskRow {
    const char* name;
    int mask;
    std::vector<bool> receives;
};

class EventMask : public ::testing::TestWithParam<MaskRow> {};

// Events are pushed one at a time and the list is compared before and after, so each delivery can
// be tied to its class.
TEST_P(EventMask, ReceivesItsClassAndTheSubclasses)
{
    subscribe(GetParam().mask);
    const std::vector<std::shared_ptr<event_base>> events = {
        std::make_shared<dropped_frame_event>("cam0", std::uint64_t{5}),
        std::make_shared<component_event>("cam0"),
        std::make_shared<acquisition_event>(),
        std::make_shared<processing_event>(),
        std::make_shared<public_event>(),
    };
    std::vector<bool> received;
    for (const auto& event : events) {
        // The flush inside delivered also settles the previous event before the next one is
        // pushed.
        const auto before = delivered().size();
        halvex::get_event_queue().push(event);
        received.push_back(delivered().size() > before);
    }
    EXPECT_EQ(received, GetParam().receives);
}

// A mask also receives the classes derived from its own: 0x110 takes component and dropped-frame
// events but no plain acquisition event. 0x101 does not hold all bits of 0x110 or 0x111 and so
// acts like 0x100. With 0x300 the acquisition part wins and processing events are left out. Both 0
// and the unknown 0x400 receive everything.
INSTANTIATE_TEST_SUITE_P(
    Masks, EventMask,
    ::testing::Values(MaskRow{"dropped_frame", 0x111, {true, false, false, false, false}},
                      MaskRow{"component", 0x110, {true, true, false, false, false}},
                      MaskRow{"acquisition", 0x100, {true, true, true, false, false}},
                      MaskRow{"acquisition_partial_bits", 0x101, {true, true, true, false, false}},
                      MaskRow{"acquisition_before_processing", 0x300, {true, true, true, false, false}},
                      MaskRow{"processing", 0x200, {false, false, false, true, false}},
                      MaskRow{"every_event", 0, {true, true, true, true, true}},
                      MaskRow{"unknown_bit_every_event", 0x400, {true, true, true, true, true}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EventCallback, IdsCountUpAndUnknownIdsAreNoError)
{
    EXPECT_EQ(subscribe(0), 1);
    EXPECT_EQ(subscribe(0), 2);
    EXPECT_EQ(vurex_unregister_event_callback(1), VUREX_STATUS_OK);
    // Ids are not reused: 1 has been given back, yet the next is 3. The expected numbers need a
    // process in which nothing was registered before.
    EXPECT_EQ(subscribe(0), 3);
    EXPECT_EQ(vurex_unregister_event_callback(1), VUREX_STATUS_OK);    // twice
    EXPECT_EQ(vurex_unregister_event_callback(999), VUREX_STATUS_OK);  // never issued
    EXPECT_EQ(vurex_unregister_event_callback(-1), VUREX_STATUS_OK);
    halvex::get_event_queue().raise<processing_event>();
    std::set<int> ids;
    for (const auto& delivery : delivered()) {
        ids.insert(delivery.id);
    }
    EXPECT_EQ(ids, (std::set<int>{2, 3}));
}

TEST(EventCallback, RefusesANullCallbackAndAcceptsANullIdPointer)
{
    int id = 55;
    EXPECT_EQ(vurex_register_external_event_callback(nullptr, 0, &id), VUREX_STATUS_ERROR);
    EXPECT_EQ(id, 55);
    // Without an id pointer the caller never learns the id; here it can only be read from the
    // delivery.
    EXPECT_EQ(vurex_register_external_event_callback(record_callback, 0, nullptr), VUREX_STATUS_OK);
    halvex::get_event_queue().raise<processing_event>();
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_EQ(delivered()[0].id, 1);  // the refused registration took no id
}

TEST(EventCallback, EachSubscriptionGetsItsOwnIdAndHandle)
{
    const int first = subscribe(VUREX_EVENT_DROPPED_FRAME);
    // A dropped frame is also an acquisition event, so one event reaches both subscriptions.
    const int second = subscribe(VUREX_EVENT_ACQUISITION);
    halvex::get_event_queue().raise<dropped_frame_event>("cam0", 7);
    const auto got = delivered();
    ASSERT_EQ(got.size(), 2u);
    // Compared as sets, so the test does not depend on which subscription is served first.
    EXPECT_EQ((std::set<int>{got[0].id, got[1].id}), (std::set<int>{first, second}));
    EXPECT_NE(got[0].event, got[1].event);
    EXPECT_NE(got[0].event, 0);
}

TEST(EventCallback, AcquisitionDataInsideAndAfterTheCall)
{
    subscribe(0);
    halvex::get_event_queue().raise<dropped_frame_event>("cam0", 7);
    halvex::get_event_queue().raise<processing_event>();
    const auto got = delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get_status, VUREX_STATUS_OK);  // names no context
    EXPECT_EQ(got[0].acq_cont, 0);
    // A processing event carries no acquisition data, which differs from an acquisition event
    // without a context: that one gives OK and handle 0. Here the output keeps its 77.
    EXPECT_EQ(got[1].get_status, VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(got[1].acq_cont, 77);
    int acq_cont = 77;
    EXPECT_EQ(vurex_event_get_acquisition_data(got[0].event, &acq_cont), VUREX_STATUS_ERROR);  // handle has ended
    EXPECT_EQ(acq_cont, 77);
    // No event handle is left in the vault once the callbacks are done.
    EXPECT_EQ(halvex::sdk::use(halvex::sdk::_eventVault).get_accessor()->size(), 0u);
}

TEST(EventCallback, AcquisitionDataNamesTheContextsHandle)
{
    // Stand-ins for acquisition contexts: only their addresses are compared, nothing is called on them.
    using context_t = halvex::acquisition::GenericAcquisitionContext;
    const auto owner_a = std::make_shared<int>(1);
    const auto owner_b = std::make_shared<int>(2);
    // This shared_ptr form shares ownership with the int but points to it as a context. The last
    // owner therefore deletes an int and never runs a context destructor.
    const std::shared_ptr<context_t> context_a(owner_a, reinterpret_cast<context_t*>(owner_a.get()));
    const std::shared_ptr<context_t> context_b(owner_b, reinterpret_cast<context_t*>(owner_b.get()));
    // Stored first so that the expected handle is not the first in the vault; a lookup that simply
    // took the first entry would fail.
    halvex::sdk::store(halvex::sdk::_acqContVault, context_a);
    const int handle_b = halvex::sdk::store(halvex::sdk::_acqContVault, context_b);

    subscribe(VUREX_EVENT_ACQUISITION);
    // The event holds only a raw address, which the library has to translate back into the handle.
    halvex::get_event_queue().raise<component_event>("cam1", static_cast<const void*>(context_b.get()));
    halvex::get_event_queue().raise<acquisition_event>(static_cast<const void*>(owner_a.get() + 1));  // not registered
    const auto got = delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get_status, VUREX_STATUS_OK);
    EXPECT_EQ(got[0].acq_cont, handle_b);
    EXPECT_EQ(got[1].get_status, VUREX_STATUS_OK);
    EXPECT_EQ(got[1].acq_cont, 0);
}

TEST(EventCallback, NullOutPointerForTheContextIsRefused)
{
    int seen_status = 0;
    // The C callback type is a plain function pointer, so the lambda cannot capture. A static
    // pointer needs no capture and leads it to the local status.
    static int* status_slot = nullptr;
    status_slot = &seen_status;
    ASSERT_EQ(vurex_register_external_event_callback(
                  [](int, int event) { *status_slot = vurex_event_get_acquisition_data(event, nullptr); }, 0, nullptr),
              VUREX_STATUS_OK);
    halvex::get_event_queue().raise<dropped_frame_event>("cam0", 1);
    // The callback writes from the queue's thread; seen_status may be read only after this wait.
    halvex::get_event_queue().flush();
    EXPECT_EQ(seen_status, VUREX_STATUS_ERROR);
}

TEST(EventCallback, CallbackMayUnregisterItself)
{
    subscribe(0, unregistering_callback);
    halvex::get_event_queue().raise<processing_event>();
    // Queued after the first event, whose callback ends the subscription, so it must find no
    // receiver.
    halvex::get_event_queue().raise<processing_event>();
    EXPECT_EQ(delivered().size(), 1u);
}

// A caller that holds a lock another subscription's callback waits for can still end its own subscription.
std::mutex held_by_the_test;
// A promise can be fulfilled only once, so blocking_callback must not run twice. The test ends
// that subscription before it raises its second event.
std::promise<void> blocking_entered;
void blocking_callback(int, int)
{
    blocking_entered.set_value();
    std::scoped_lock wait_for_the_test(held_by_the_test);
}

TEST(EventCallback, UnregisterWaitsOnlyForItsOwnCallback)
{
    const int own = subscribe(0);
    const int other = subscribe(0, blocking_callback);
    // Locked before the event is raised, so the other callback is sure to get stuck.
    std::unique_lock held(held_by_the_test);
    halvex::get_event_queue().raise<processing_event>();
    blocking_entered.get_future().wait();  // delivery has passed the own callback and waits in the other
    // Runs on another thread, so that a wait in the library shows as a timeout and does not hang
    // the test.
    auto unregistered = std::async(std::launch::async, [own] { return vurex_unregister_event_callback(own); });
    const bool returned = unregistered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Has to come before get: if the call is waiting for the blocked callback, only this lets it
    // finish.
    held.unlock();  // either way the delivery may end now
    EXPECT_TRUE(returned) << "vurex_unregister_event_callback waited for another subscription's callback";
    EXPECT_EQ(unregistered.get(), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_unregister_event_callback(other), VUREX_STATUS_OK);
    halvex::get_event_queue().raise<processing_event>();
    // The single entry is from the first event; blocking_callback records nothing.
    EXPECT_EQ(delivered().size(), 1u);  // the own callback is not called again
}

int shutdown_status = 0;
void shutting_down_callback(int id, int event)
{
    record_callback(id, event);
    // Runs on the queue's own thread, so shutting down must not wait for the delivery it is called
    // from. The delivery is recorded first, so it counts even though the library ends here.
    shutdown_status = vurex_shutdown();
}

TEST(EventCallback, CallbackMayShutTheLibraryDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    subscribe(0, shutting_down_callback);
    halvex::get_event_queue().raise<processing_event>();
    halvex::get_event_queue().raise<processing_event>();
    EXPECT_EQ(delivered().size(), 1u);  // returned, and ended its own subscription
    // Written on the queue's thread; the flush in delivered above makes it ready to read.
    EXPECT_EQ(shutdown_status, VUREX_STATUS_OK);
}

TEST(EventCallback, NothingIsDeliveredAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    subscribe(0);
    halvex::get_event_queue().raise<processing_event>();
    // Shows that the subscription worked, so the unchanged count after shut-down means something.
    ASSERT_EQ(delivered().size(), 1u);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The queue still accepts events after shut-down, but they reach no callback.
    halvex::get_event_queue().raise<processing_event>();
    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(vurex_register_external_event_callback(record_callback, 0, nullptr), VUREX_STATUS_ERROR);
    int acq_cont = 0;
    EXPECT_EQ(vurex_event_get_acquisition_data(1, &acq_cont), VUREX_STATUS_ERROR);
}
}  // namespace
