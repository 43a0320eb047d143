#pragma once
// A link over stand-in cameras for the tests of the link, its loop and its updates: short pauses, the frames it
// delivers recorded, restarts counted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vmbcpp_sim.hpp>

#include <halvex/mods/baumer/link_timing.hpp>

#include "vimba/vimba_device_link.hpp"
#include "vimba_test_support.hpp"

namespace vimba_test {
using halvex::mods::vimba::VimbaDeviceLink;

inline vmbcpp_sim::camera_spec camera(const std::string& id, const std::string& serial = {})
{
    vmbcpp_sim::camera_spec spec;
    spec.id = id;
    spec.serial = serial.empty() ? "SN-" + id : serial;
    return spec;
}

/// One frame the link handed to its data callback.
struct delivery {
    halvex::mods::frame_data_map map;
    unsigned id = 0;
    double time = 0;
};

/// A link over a state of `xml`; restarts counted, deliveries recorded (waited for without sleeping).
struct link_fixture {
    state_ptr state;
    std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<VimbaDeviceLink> link;

    explicit link_fixture(const std::string& xml = device_xml()) : state(make_state(xml))
    {
        auto counter = restarts;
        link = std::make_unique<VimbaDeviceLink>(
            state, [counter] { ++*counter; },
            [this](halvex::mods::frame_data_map map, unsigned id, double time) {
                {
                    std::scoped_lock lock(mutex_);
                    deliveries_.push_back({std::move(map), id, time});
                }
                changed_.notify_all();
            });
    }
    ~link_fixture() { link.reset(); }  // no delivery once the link is gone

    /// Waits until `count` deliveries with a frame (not the flush order) arrived; false when patience ran out.
    bool wait_for_frames(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return frames_locked() >= count; });
    }
    std::vector<delivery> deliveries()
    {
        std::scoped_lock lock(mutex_);
        return deliveries_;
    }
    /// The deliveries with a frame.
    std::vector<delivery> frames()
    {
        std::vector<delivery> out;
        for (auto& d : deliveries()) {
            if (d.id != 0xFFFFFFFFu && !d.map.empty()) {
                out.push_back(std::move(d));
            }
        }
        return out;
    }

private:
    std::size_t frames_locked() const
    {
        std::size_t n = 0;
        for (const auto& d : deliveries_) {
            n += d.id != 0xFFFFFFFFu && !d.map.empty() ? 1 : 0;
        }
        return n;
    }
    std::mutex mutex_;  // guards deliveries_
    std::condition_variable changed_;
    std::vector<delivery> deliveries_;
};

/// Short link pauses; the world is reset afterwards (every link is gone by then).
class VimbaLinkTest : public VimbaTest {
protected:
    void SetUp() override
    {
        VimbaTest::SetUp();
        halvex::mods::baumer::set_link_timing({std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    }
    void TearDown() override { vmbcpp_sim::reset_world(); }

    log_watch watch_;
};

/// The values written to `feature` of camera `id`, in order.
inline std::vector<std::string> writes_of(const std::string& id, const std::string& feature)
{
    std::vector<std::string> values;
    for (const auto& write : vmbcpp_sim::feature_writes(id)) {
        if (write.feature == feature) {
            values.push_back(write.value);
        }
    }
    return values;
}

}  // namespace vimba_test
