#pragma once
// Small camera worlds of the stand-in and a way to reach one camera of them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <bgapi2_genicam.hpp>
#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/test/watchdog.hpp>

namespace sim_test {

constexpr auto patience = std::chrono::seconds(20);

/// One Baumer GigE system "sys" with interface "if0" (192.168.1.10/24) holding the given cameras, and a second
/// system of another vendor.
inline bgapi2_sim::world_spec world_of(std::vector<bgapi2_sim::camera_spec> cameras)
{
    bgapi2_sim::interface_spec face{"if0", "eth0", "GEV", 0xC0A8010A, 0xFFFFFF00, std::move(cameras)};
    bgapi2_sim::system_spec baumer{"sys", "Baumer", "GEV", {face}};
    bgapi2_sim::system_spec other{"other", "Acme", "GEV", {}};
    return {{baumer, other}};
}

inline bgapi2_sim::camera_spec camera(const std::string& serial)
{
    bgapi2_sim::camera_spec spec;
    spec.serial = serial;
    spec.ip = 0xC0A80114;
    spec.mask = 0xFFFFFF00;
    return spec;
}

/// Loads the list, opens system and interface and the camera (exclusively unless `read_only`).
inline BGAPI2::Device* open_camera(const std::string& serial, bool read_only = false)
{
    auto* systems = BGAPI2::SystemList::GetInstance();
    systems->Refresh(true);
    BGAPI2::System* system = systems->find("sys")->second;
    if (!system->IsOpen()) {
        system->Open();
    }
    auto* faces = system->GetInterfaces();
    faces->Refresh(100);
    BGAPI2::Interface* face = faces->find("if0")->second;
    if (!face->IsOpen()) {
        face->Open();
    }
    auto* cameras = face->GetDevices();
    cameras->Refresh(100);
    BGAPI2::Device* device = cameras->find(serial.c_str())->second;
    if (read_only) {
        device->OpenReadOnly();
    } else {
        device->OpenExclusive();
    }
    return device;
}

/// The world is left as a host without the runtime, whatever the test did.
class SimWorld : public ::testing::Test {
protected:
    void TearDown() override
    {
        BGAPI2::SystemList::ReleaseInstance();
        bgapi2_sim::reset_world();
    }
    halvex::test::watchdog watchdog_;
};

/// Frames a stream delivered: the handler records id and timestamp and queues the buffer again. It must outlive
/// the stream's delivery (a fixture member, the stream closed in TearDown).
class delivery_log {
public:
    static void handler(void* user, BGAPI2::Buffer* buffer)
    {
        auto* self = static_cast<delivery_log*>(user);
        // Everything under the lock, the notification included: once it is released the test may end and destroy
        // the log.
        std::scoped_lock lock(self->mutex_);
        self->ids_.push_back(buffer->GetFrameID());
        self->stamps_.push_back(buffer->GetTimestamp());
        self->last_ = buffer;
        if (self->requeue_) {
            buffer->QueueBuffer();
        }
        self->changed_.notify_all();
    }
    explicit delivery_log(bool requeue = true) : requeue_(requeue) {}
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return ids_.size() >= count; });
    }
    std::vector<std::uint64_t> ids() const
    {
        std::scoped_lock lock(mutex_);
        return ids_;
    }
    std::vector<std::uint64_t> stamps() const
    {
        std::scoped_lock lock(mutex_);
        return stamps_;
    }
    BGAPI2::Buffer* last() const
    {
        std::scoped_lock lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;  // guards ids_, stamps_, last_
    std::condition_variable changed_;
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint64_t> stamps_;
    BGAPI2::Buffer* last_ = nullptr;
    bool requeue_;
};

}  // namespace sim_test
