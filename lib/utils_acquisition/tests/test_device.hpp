#pragma once
// A scriptable device for acquisition tests: registered in the device factory under the plug-in name
// "AcqTestDevice", made from a device element like any driver, and steered by the test through the control record
// filed under the element's "id". Attribute "kind" "device" makes a device that is no camera; "label" gives the
// display name (to tell apart devices reporting the same id). Each setter answers as the control says for it: done,
// overwritten, a failure, never (the promise is kept unanswered until the control is reset), or a throw.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/relayed.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/test/change_signal.hpp>

namespace acquisition_test {

/// How a setter answers: through its future (done, overwritten, failure), never, or by throwing at the call.
enum class answer {
    done,
    overwritten,
    failure,
    never,
    thrown
};

/// What a test controls and sees of one scriptable device. Thread-safe.
class device_control {
public:
    using update_status = halvex::common::relayed_types::update_status;
    using status_future = std::shared_future<update_status>;

    void set_available(bool available)
    {
        std::scoped_lock lock(mutex_);
        available_ = available;
    }
    bool available() const
    {
        std::scoped_lock lock(mutex_);
        return available_;
    }
    /// How every later call of the setter `name` ("set_FPS", "set_IntegrationTime", ...) answers.
    void set_answer(const std::string& name, answer how)
    {
        std::scoped_lock lock(mutex_);
        answers_[name] = how;
    }
    /// The id the device reports; the element's "id" until set.
    void set_reported_id(std::string id)
    {
        std::scoped_lock lock(mutex_);
        reported_id_ = std::move(id);
    }
    std::string reported_id() const
    {
        std::scoped_lock lock(mutex_);
        return reported_id_;
    }

    /// Records a setter call and answers it.
    status_future call(const std::string& name, const std::string& value)
    {
        std::scoped_lock lock(mutex_);
        calls_.emplace_back(name, value);
        std::promise<update_status> promise;
        auto future = promise.get_future().share();
        const auto found = answers_.find(name);
        switch (found == answers_.end() ? answer::done : found->second) {
        case answer::done: promise.set_value(update_status::done); break;
        case answer::overwritten: promise.set_value(update_status::overwritten); break;
        case answer::failure:
            promise.set_exception(std::make_exception_ptr(std::runtime_error(name + " refused")));
            break;
        case answer::never: unanswered_.emplace_back(name, std::move(promise)); break;
        case answer::thrown: changed(); throw std::runtime_error(name + " thrown");
        }
        changed();
        return future;
    }
    /// Answers `done` the calls of setter `name` kept unanswered so far; later calls answer as set before.
    void answer_held(const std::string& name)
    {
        std::vector<std::promise<update_status>> held;
        {
            std::scoped_lock lock(mutex_);
            for (auto call = unanswered_.begin(); call != unanswered_.end();) {
                if (call->first == name) {
                    held.push_back(std::move(call->second));
                    call = unanswered_.erase(call);
                } else {
                    ++call;
                }
            }
        }
        for (auto& promise : held) {
            promise.set_value(update_status::done);  // outside the lock: a waiting runner may call in at once
        }
    }
    /// The setter calls so far: (setter name, value as text).
    std::vector<std::pair<std::string, std::string>> calls() const
    {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    /// The values passed to setter `name`, in call order.
    std::vector<std::string> values_of(const std::string& name) const
    {
        std::scoped_lock lock(mutex_);
        std::vector<std::string> values;
        for (const auto& [called, value] : calls_) {
            if (called == name) {
                values.push_back(value);
            }
        }
        return values;
    }
    /// Waits until setter `name` has been called `count` times; false after `timeout`.
    bool wait_for_calls(const std::string& name, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        std::unique_lock lock(mutex_);
        return calls_changed_.wait_for(lock, timeout, [&] { return calls_of(name) >= count; });
    }
    /// Waits until the trigger id `id` has been handed out; false when `stop` was requested first.
    bool wait_for_trigger_id(std::uint64_t id, std::stop_token stop) const
    {
        std::unique_lock lock(mutex_);
        return calls_changed_.wait(lock, stop, [&] { return next_trigger_id_ > id; });
    }

    void set_callback(halvex::mods::frame_callback callback)
    {
        std::scoped_lock lock(mutex_);
        callback_ = std::move(callback);
    }
    /// Announces a frame as the driver thread would (here on the caller's thread); false without a callback.
    bool announce(std::uint64_t trigger_id, double integration_time_ms)
    {
        halvex::mods::frame_callback callback;
        {
            std::scoped_lock lock(mutex_);
            callback = callback_;
        }
        if (!callback) {
            return false;
        }
        callback(trigger_id, integration_time_ms);
        return true;
    }
    bool has_callback() const
    {
        std::scoped_lock lock(mutex_);
        return static_cast<bool>(callback_);
    }

    /// From now on asking for the next trigger id throws (true) or answers (false).
    void set_trigger_id_failure(bool failing)
    {
        std::scoped_lock lock(mutex_);
        trigger_id_fails_ = failing;
    }
    std::uint64_t next_trigger_id() const
    {
        std::scoped_lock lock(mutex_);
        if (trigger_id_fails_) {
            throw std::runtime_error("next trigger id unavailable");
        }
        return next_trigger_id_;
    }
    std::uint64_t take_trigger_id()
    {
        std::scoped_lock lock(mutex_);
        const std::uint64_t id = next_trigger_id_++;
        changed();
        return id;
    }
    /// A frame `getData` hands out for `trigger_id` (0: the oldest).
    void add_frame(std::uint64_t trigger_id, halvex::mods::frame_data_map frame)
    {
        std::scoped_lock lock(mutex_);
        frames_.emplace_back(trigger_id, std::move(frame));
    }
    halvex::mods::frame_data_map take_frame(std::uint64_t trigger_id)
    {
        std::scoped_lock lock(mutex_);
        for (auto frame = frames_.begin(); frame != frames_.end(); ++frame) {
            if (trigger_id == 0 || frame->first == trigger_id) {
                auto data = std::move(frame->second);
                frames_.erase(frame);
                return data;
            }
        }
        return {};
    }

    /// What a camera answers when asked for the frame closest to a time: (frame id, difference in ms).
    void set_closest(std::uint64_t frame_id, std::int64_t difference_ms)
    {
        std::scoped_lock lock(mutex_);
        closest_ = {frame_id, difference_ms};
    }
    std::pair<std::uint64_t, std::int64_t> closest() const
    {
        std::scoped_lock lock(mutex_);
        return closest_;
    }

private:
    /// The calls of setter `name` so far; with mutex_ held.
    std::size_t calls_of(const std::string& name) const
    {
        std::size_t seen = 0;
        for (const auto& call : calls_) {
            seen += call.first == name ? 1 : 0;
        }
        return seen;
    }

    /// Wakes this control's waits and the tests' waits on the change signal. Called under `mutex_`, which the
    /// signal's lock nests in.
    void changed()
    {
        calls_changed_.notify_all();
        halvex::test::change_signal::get().notify();
    }

    mutable std::mutex mutex_;  // guards every field below
    mutable std::condition_variable_any calls_changed_;
    bool available_ = true;
    std::string reported_id_;
    std::map<std::string, answer> answers_;
    std::vector<std::pair<std::string, std::string>> calls_;
    std::vector<std::pair<std::string, std::promise<update_status>>> unanswered_;
    halvex::mods::frame_callback callback_;
    std::uint64_t next_trigger_id_ = 1;
    bool trigger_id_fails_ = false;
    std::deque<std::pair<std::uint64_t, halvex::mods::frame_data_map>> frames_;
    std::pair<std::uint64_t, std::int64_t> closest_{0, 0};

    friend std::shared_ptr<device_control> control_for(const std::string& key);
};

/// The control filed under `key` (a device element's "id"), made on first use. Controls live until
/// `reset_controls`, so a device and its test always share one.
inline std::map<std::string, std::shared_ptr<device_control>>& controls(std::mutex*& guard)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<device_control>> all;
    guard = &mutex;
    return all;
}
inline std::shared_ptr<device_control> control_for(const std::string& key)
{
    std::mutex* guard = nullptr;
    auto& all = controls(guard);
    std::scoped_lock lock(*guard);
    auto& control = all[key];
    if (!control) {
        control = std::make_shared<device_control>();
        control->reported_id_ = key;
    }
    return control;
}
/// Forgets every control; promises kept unanswered break.
inline void reset_controls()
{
    std::mutex* guard = nullptr;
    auto& all = controls(guard);
    std::scoped_lock lock(*guard);
    all.clear();
}

inline std::string text_of(double value)
{
    return std::to_string(value);
}
inline std::string text_of(bool value)
{
    return value ? "true" : "false";
}
inline std::string text_of(int value)
{
    return std::to_string(value);
}
inline std::string text_of(const std::string& value)
{
    return value;
}

/// The operations of `IDevice`, answered through the control.
template <class Base>
class scriptable : public Base {
public:
    scriptable(std::shared_ptr<device_control> control, std::string label)
        : control_(std::move(control)), label_(std::move(label))
    {
    }

    std::uint64_t trigger() override
    {
        control_->call("trigger", "");
        return control_->take_trigger_id();
    }
    std::uint64_t get_NextTriggerID() const override { return control_->next_trigger_id(); }
    double get_AcquisitionTime() const override { return 1.0; }
    double get_temperature() const override { return 36.5; }
    void setNode(int node, bool enable) override { control_->call("setNode", text_of(node) + " " + text_of(enable)); }
    halvex::mods::frame_data_map getData(std::uint64_t trigger_id, int) override
    {
        return control_->take_frame(trigger_id);
    }
    void flush() override {}
    std::string get_ID() const override { return control_->reported_id(); }
    std::string get_DisplayName() const override { return label_; }
    std::string get_SensorInfo() const override { return "scriptable"; }
    std::string get_UserField() const override { return ""; }
    std::string get_Plugin() const override { return "AcqTestDevice"; }
    bool get_IsBusy() const override { return false; }
    bool get_IsAvailable() const override { return control_->available(); }
    void registerDataCallback(halvex::mods::frame_callback callback) override
    {
        control_->set_callback(std::move(callback));
    }
    void unregisterDataCallback() override { control_->set_callback({}); }
    std::vector<halvex::data::TriggerMode::TriggerMode> get_SupportedTriggerModes() const override { return {}; }
    halvex::data::TriggerMode::TriggerMode get_TriggerMode() const override
    {
        return halvex::data::TriggerMode::Software;
    }
    halvex::mods::setter_result set_TriggerMode(halvex::data::TriggerMode::TriggerMode mode) override
    {
        return control_->call("set_TriggerMode", halvex::data::TriggerMode::dict2.at(mode));
    }
    bool get_Run() const override { return false; }
    halvex::mods::setter_result set_Run(bool run) override { return control_->call("set_Run", text_of(run)); }
    halvex::mods::setter_result set_FPS(double fps) override { return control_->call("set_FPS", text_of(fps)); }
    double get_FPS() const override { return 0.0; }
    halvex::mods::setter_result adjust_internalClock(int milliseconds) override
    {
        return control_->call("adjust_internalClock", text_of(milliseconds));
    }
    std::uint32_t get_bandwidth() const override { return 7; }

protected:
    std::shared_ptr<device_control> control_;
    std::string label_;
};

class scriptable_device final : public scriptable<halvex::mods::IDevice> {
public:
    using scriptable::scriptable;
};

class scriptable_camera final : public scriptable<halvex::mods::ICam> {
public:
    using scriptable::scriptable;

    halvex::mods::setter_result set_IntegrationTime(double milliseconds) override
    {
        return control_->call("set_IntegrationTime", text_of(milliseconds));
    }
    double get_IntegrationTime() const override { return 0.0; }
    double get_IntegrationTimeFacts() const override { return 1.5; }
    halvex::mods::setter_result set_IntegrationTimeFacts(double factor) override
    {
        return control_->call("set_IntegrationTimeFacts", text_of(factor));
    }
    double get_Gain() const override { return 2.5; }
    halvex::mods::setter_result set_Gain(double gain) override { return control_->call("set_Gain", text_of(gain)); }
    halvex::mods::setter_result set_pixelFormat(const std::string& format) override
    {
        return control_->call("set_pixelFormat", format);
    }
    std::string get_pixelFormat() const override { return "Mono12"; }
    std::vector<std::string> get_availablePixelFormats() const override { return {"Mono8", "Mono12"}; }
    halvex::mods::setter_result set_binning(bool binning) override
    {
        return control_->call("set_binning", text_of(binning));
    }
    std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point, time_point) const override
    {
        return control_->closest();
    }
    void dropOldBuffers(time_point) override {}
    std::uint64_t get_availableFramesCount() const override { return 0; }
    bool get_binning() const override { return false; }
    std::string get_channelName() const override { return "raw_" + label_; }
};

/// The creator registered under "AcqTestDevice".
inline std::shared_ptr<halvex::mods::IDevice> make_test_device(const pugi::xml_node& node)
{
    auto control = control_for(node.attribute("id").as_string());
    const std::string label = node.attribute("label").as_string(node.attribute("id").as_string());
    halvex::mods::IDevice* device = nullptr;
    if (std::string(node.attribute("kind").as_string("camera")) == "device") {
        device = new scriptable_device(std::move(control), label);
    } else {
        device = new scriptable_camera(std::move(control), label);
    }
    return std::shared_ptr<halvex::mods::IDevice>(device, &halvex::data::ForeignDelete::static_release);
}

/// Registers the simulated camera and the scriptable device into the process's module registry, once.
inline void register_test_devices()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::mods::device_factory::getInstance(registry);
        registry.add_device("AcqTestDevice", &make_test_device);
    });
}

/// A device element of the scriptable device.
inline std::string test_device_element(const std::string& id, bool primary, const std::string& extra = "")
{
    return "<device plugin=\"AcqTestDevice\" id=\"" + id + "\" link=\"required\" primary=\"" +
           (primary ? "true" : "false") + "\" " + extra + "/>";
}

}  // namespace acquisition_test
