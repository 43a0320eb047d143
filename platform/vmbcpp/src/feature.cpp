// Feature: typed reads and writes of a camera feature, commands, and their effects on the camera.
#include <algorithm>
#include <string>

#include "world.hpp"

namespace VmbCPP {
namespace {

using vmbcpp_sim::feature_type;
using vmbcpp_sim::detail::CameraState;
using vmbcpp_sim::detail::FeatureState;
using vmbcpp_sim::detail::World;

/// Runs `op` on the feature under the world mutex once the camera is open and no fault answers the call.
template <class Op>
VmbErrorType with_feature(const std::shared_ptr<CameraState>& camera, const std::string& name, const char* operation,
                          Op op)
{
    // The order of the checks decides the answer: a closed camera first, then a fault on the whole
    // camera, then one on "id/name", then a missing feature. A fault can thus be injected even for
    // a feature the camera lacks, and a camera-wide fault leaves the feature's own count
    // untouched.
    World& w = vmbcpp_sim::detail::world();
    std::lock_guard lock(w.mutex);
    if (const int error = vmbcpp_sim::detail::camera_call(w, *camera, operation)) {
        return static_cast<VmbErrorType>(error);
    }
    if (const int error = vmbcpp_sim::detail::fault(w, camera->spec.id + "/" + name, operation)) {
        return static_cast<VmbErrorType>(error);
    }
    auto it = camera->features.find(name);
    if (it == camera->features.end()) {
        return VmbErrorNotFound;
    }
    // Since op runs with the non-recursive mutex held, it must not call anything that locks the
    // world again.
    return op(w, *camera, it->second);
}

// Needs both the feature's own flag and full access, so a camera opened in another mode can read
// but not write.
bool writable(const CameraState& camera, const FeatureState& feature)
{
    return feature.writable && camera.access == VmbAccessModeFull;
}

/// Stores a written value and logs it.
VmbErrorType write(World& w, CameraState& camera, FeatureState& feature, const std::string& name, feature_type type,
                   std::string value)
{
    // Enumerations are written as text, so a string write is accepted for them; otherwise the
    // types must match exactly, and an integer written to a floating feature is VmbErrorWrongType.
    if (feature.type != type && !(type == feature_type::string && feature.type == feature_type::enumeration)) {
        return VmbErrorWrongType;
    }
    if (!writable(camera, feature)) {
        return VmbErrorInvalidAccess;
    }
    // The match is exact: "On" is accepted for TriggerMode, "on" is VmbErrorInvalidValue. A
    // refused write changes nothing and is not logged.
    if (feature.type == feature_type::enumeration &&
        std::find(feature.entries.begin(), feature.entries.end(), value) == feature.entries.end()) {
        return VmbErrorInvalidValue;
    }
    feature.value = value;
    camera.writes.push_back({name, std::move(value)});
    // The delivery thread may be asleep on the old trigger mode or frame rate and has to look
    // again.
    w.changed.notify_all();
    return VmbErrorSuccess;
}

}  // namespace

Feature::Feature(std::shared_ptr<CameraState> camera, std::string name)
    : camera_(std::move(camera)), name_(std::move(name))
{
}

// Needs no open camera and meets no injected fault, as the name is held in the Feature itself.
VmbErrorType Feature::GetName(std::string& name) const
{
    name = name_;
    return VmbErrorSuccess;
}

VmbErrorType Feature::GetDataType(VmbFeatureDataType& type) const
{
    return with_feature(camera_, name_, "GetDataType", [&](World&, CameraState&, FeatureState& f) {
        constexpr VmbFeatureDataType types[] = {VmbFeatureDataInt,  VmbFeatureDataFloat,   VmbFeatureDataEnum,
                                                VmbFeatureDataBool, VmbFeatureDataCommand, VmbFeatureDataString};
        // The index is the numeric value of feature_type, so the table must keep the order of that
        // enum and grow with it.
        type = types[static_cast<int>(f.type)];
        return VmbErrorSuccess;
    });
}

VmbErrorType Feature::IsWritable(bool& is_writable) const
{
    return with_feature(camera_, name_, "IsWritable", [&](World&, CameraState& c, FeatureState& f) {
        is_writable = writable(c, f);
        return VmbErrorSuccess;
    });
}

VmbErrorType Feature::GetValue(bool& value) const
{
    return with_feature(camera_, name_, "GetValue", [&](World&, CameraState&, FeatureState& f) {
        if (f.type != feature_type::boolean) {
            return VmbErrorWrongType;
        }
        // Values are kept as text; any text but "true" reads as false.
        value = f.value == "true";
        return VmbErrorSuccess;
    });
}

VmbErrorType Feature::GetValue(VmbInt64_t& value) const
{
    return with_feature(camera_, name_, "GetValue", [&](World&, CameraState&, FeatureState& f) {
        if (f.type != feature_type::integer) {
            return VmbErrorWrongType;
        }
        value = std::stoll(f.value);
        return VmbErrorSuccess;
    });
}

// Works on floating features alone: reading an integer feature through this overload is
// VmbErrorWrongType, not a conversion.
VmbErrorType Feature::GetValue(double& value) const
{
    return with_feature(camera_, name_, "GetValue", [&](World&, CameraState&, FeatureState& f) {
        if (f.type != feature_type::floating) {
            return VmbErrorWrongType;
        }
        value = std::stod(f.value);
        return VmbErrorSuccess;
    });
}

// Serves enumerations too, giving the current entry's name; GetValues gives the entries to choose
// from.
VmbErrorType Feature::GetValue(std::string& value) const
{
    return with_feature(camera_, name_, "GetValue", [&](World&, CameraState&, FeatureState& f) {
        if (f.type != feature_type::string && f.type != feature_type::enumeration) {
            return VmbErrorWrongType;
        }
        value = f.value;
        return VmbErrorSuccess;
    });
}

VmbErrorType Feature::GetValues(std::vector<std::string>& values) const
{
    return with_feature(camera_, name_, "GetValues", [&](World&, CameraState&, FeatureState& f) {
        if (f.type != feature_type::enumeration) {
            return VmbErrorWrongType;
        }
        values = f.entries;
        return VmbErrorSuccess;
    });
}

VmbErrorType Feature::SetValue(bool value)
{
    return with_feature(camera_, name_, "SetValue", [&](World& w, CameraState& c, FeatureState& f) {
        return write(w, c, f, name_, feature_type::boolean, value ? "true" : "false");
    });
}

VmbErrorType Feature::SetValue(VmbInt64_t value)
{
    return with_feature(camera_, name_, "SetValue", [&](World& w, CameraState& c, FeatureState& f) {
        return write(w, c, f, name_, feature_type::integer, std::to_string(value));
    });
}

VmbErrorType Feature::SetValue(double value)
{
    return with_feature(camera_, name_, "SetValue", [&](World& w, CameraState& c, FeatureState& f) {
        return write(w, c, f, name_, feature_type::floating, vmbcpp_sim::detail::format_double(value));
    });
}

VmbErrorType Feature::SetValue(const char* value)
{
    // Checked before with_feature, so a null value uses up no injected fault and is refused even
    // on a closed camera.
    if (value == nullptr) {
        return VmbErrorBadParameter;
    }
    return with_feature(camera_, name_, "SetValue", [&](World& w, CameraState& c, FeatureState& f) {
        return write(w, c, f, name_, feature_type::string, value);
    });
}

// Commands hold no value: running one acts on the camera state and is logged as "Execute". Names
// without a branch below are just logged.
VmbErrorType Feature::RunCommand()
{
    return with_feature(camera_, name_, "RunCommand", [&](World& w, CameraState& c, FeatureState& f) {
        if (f.type != feature_type::command) {
            return VmbErrorWrongType;
        }
        if (!writable(c, f)) {
            return VmbErrorInvalidAccess;
        }
        auto text = [&](const char* feature) {
            auto it = c.features.find(feature);
            return it == c.features.end() ? std::string() : it->second.value;
        };
        // The same conditions as in line_trigger, with Software as the source. A trigger sent
        // while the camera is not acquiring is lost, yet the command succeeds and is logged.
        if (name_ == "TriggerSoftware" && c.acquiring && text("TriggerMode") == "On" &&
            text("TriggerSource") == "Software") {
            ++c.pending_triggers;
        } else if (name_ == "TimestampReset") {
            // Frame timestamps count nanoseconds from this point, so they start again near zero
            // unless set_timestamp has fixed the value.
            c.reset_point = vmbcpp_sim::detail::clock::now();
        }
        c.writes.push_back({name_, "Execute"});
        // Wakes a delivery thread that waits for pending_triggers to rise.
        w.changed.notify_all();
        return VmbErrorSuccess;
    });
}

}  // namespace VmbCPP
