/*
 * Wraps one SDK feature lookup in a handle that turns SDK error codes into a bool, an empty result
 * or an exception. The constructor keeps the handle only if the lookup succeeded, and each
 * operation tests it before touching the camera. Bool and numeric writes go through write(), text
 * through detail::set_value(); both ask IsWritable first. The quiet flag silences the log and
 * changes the exception text, but never the outcome.
 */
#include "vimba/feature_ptr.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

namespace halvex::mods::vimba {
namespace {

// Formats a value for the log only. A bool prints as 1 or 0, and 12.5 prints as 12.500000. A huge
// double needs over 300 characters with %f; snprintf cuts it to 63 plus the terminator instead of
// overrunning the buffer.
template <class T>
std::string printed(T value)
{
    char text[64];
    if constexpr (std::is_same_v<T, double>) {
        std::snprintf(text, sizeof text, "%f", value);
    } else {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    }
    return text;
}

/// The write of the API's own type for T: an int widened with its sign.
template <class T>
VmbCPP::VmbErrorType write(VmbCPP::Feature& feature, T value)
{
    if constexpr (std::is_same_v<T, int>) {
        return feature.SetValue(static_cast<VmbCPP::VmbInt64_t>(value));
    } else {
        return feature.SetValue(value);
    }
}

// Being noreturn, it can end a branch without a return value after it.
[[noreturn]] void fail(const std::string& text)
{
    throw common::exception_hardware_malfunction(text, 1);
}

}  // namespace

// The camera pointer is dereferenced at once, so it must not be null. Both names are copied into
// strings, so the caller's buffers need not outlive the handle.
feature_ptr::feature_ptr(VmbCPP::CameraPtr camera, const std::string& device_name, const char* const& feature_name,
                         bool quiet)
    : device_name_(device_name), feature_name_(feature_name), quiet_(quiet)
{
    VmbCPP::FeaturePtr found;
    // A local receives the lookup result so that feature_ is filled only on success; exists() can
    // then simply report whether it holds a value.
    const int error = camera->GetFeatureByName(feature_name, found);
    if (error == VmbCPP::VmbErrorSuccess) {
        feature_ = std::move(found);
    } else if (!quiet_) {
        log_debug(error == sdk::device_not_open
                      ? device_name_ + " could open feature: " + feature_name_ + " reason: device not opened"
                      : device_name_ + " could not find feature: " + feature_name_);
    }
}

feature_ptr::~feature_ptr() = default;
// Do not use the source after a move: a moved-from optional still counts as holding a value, so
// exists() keeps answering true there.
feature_ptr::feature_ptr(feature_ptr&&) noexcept = default;
feature_ptr& feature_ptr::operator=(feature_ptr&&) noexcept = default;

template <class T>
bool feature_ptr::set_value(T value, bool throw_on_error)
{
    if (!feature_) {
        if (!quiet_) {
            log_debug(device_name_ + " could not set non existent feature " + feature_name_);
        }
        return false;
    }
    bool done = false;
    // Both text forms become a std::string here, so a const char* argument must not be null.
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, std::string>) {
        done = detail::set_value(*feature_, device_name_, feature_name_, std::string(value), quiet_);
    } else {
        const VmbCPP::FeaturePtr feature = *feature_;
        if (!quiet_) {
            log_debug(device_name_ + " set " + feature_name_ + " to " + printed(value));
        }
        // A failed query counts the same as a read-only feature: SetValue is not attempted and the
        // write is reported as failed.
        bool writable = false;
        const bool queried = feature->IsWritable(writable) == VmbCPP::VmbErrorSuccess;
        if (!queried || !writable) {
            if (!quiet_) {
                log_debug(device_name_ + " could not set non-writeable " + feature_name_);
            }
        } else if (write(*feature, value) != VmbCPP::VmbErrorSuccess) {
            if (!quiet_) {
                log_debug(device_name_ + " could not set " + feature_name_);
            }
        } else {
            done = true;
        }
    }
    // The single throwing point for the failures above. In quiet mode nothing was logged, so the
    // exception text itself names the feature.
    if (!done && throw_on_error) {
        fail(quiet_ ? "Could not set feature " + feature_name_ : device_name_ + " has encountered an error.");
    }
    return done;
}

template <class T>
std::optional<T> feature_ptr::get_value(bool throw_on_error)
{
    if (!feature_) {
        if (!quiet_) {
            log_debug(device_name_ + " could not get non existent feature " + feature_name_);
        }
        return std::nullopt;
    }
    const VmbCPP::FeaturePtr feature = *feature_;
    // The value is handed out only after a successful read; on failure the caller gets an empty
    // optional, not this default.
    T value{};
    if (feature->GetValue(value) == VmbCPP::VmbErrorSuccess) {
        return value;
    }
    if (!quiet_) {
        log_debug(device_name_ + " could not get " + feature_name_);
    }
    if (throw_on_error) {
        fail(quiet_ ? "Could not get feature " + feature_name_ : device_name_ + " has encountered an error.");
    }
    return std::nullopt;
}

bool feature_ptr::execute(bool throw_on_error)
{
    if (!feature_) {
        if (!quiet_) {
            log_error(device_name_ + " could not execute non existent feature " + feature_name_);
        }
        return false;
    }
    const VmbCPP::FeaturePtr feature = *feature_;
    if (feature->RunCommand() == VmbCPP::VmbErrorSuccess) {
        return true;
    }
    if (!quiet_) {
        log_error(device_name_ + " could not execute feature: " + feature_name_);
    }
    if (throw_on_error) {
        fail(quiet_ ? device_name_ + " has encountered an error." : device_name_ + " could not run: " + feature_name_);
    }
    return false;
}

std::vector<std::string> feature_ptr::get_values()
{
    std::vector<std::string> values;
    if (!feature_) {
        return values;
    }
    if ((*feature_)->GetValues(values) != VmbCPP::VmbErrorSuccess) {
        if (!quiet_) {
            log_error(device_name_ + " could not get values for feature " + feature_name_);
        }
        // A failed call may have left entries behind, so they are dropped to keep the promise of
        // an empty result.
        values.clear();
    }
    return values;
}

// The template bodies live in this source file, so other sources can link only to the types listed
// here. A new type needs its own line; get_value<int>, for instance, would compile elsewhere and
// fail at link time.
template bool feature_ptr::set_value<bool>(bool, bool);
template bool feature_ptr::set_value<int>(int, bool);
template bool feature_ptr::set_value<double>(double, bool);
template bool feature_ptr::set_value<const char*>(const char*, bool);
template bool feature_ptr::set_value<std::string>(std::string, bool);
template std::optional<bool> feature_ptr::get_value<bool>(bool);
template std::optional<double> feature_ptr::get_value<double>(bool);
template std::optional<std::string> feature_ptr::get_value<std::string>(bool);

namespace detail {

bool set_value(VmbCPP::FeaturePtr feature, const std::string& device_name, const std::string& feature_name,
               std::string value, bool quiet)
{
    // Logged before the attempt, so this line also appears for writes that are then refused; a
    // following "could not set" line tells the two apart.
    if (!quiet) {
        log_debug(device_name + " set " + feature_name + " to " + value);
    }
    bool writable = false;
    const bool queried = feature->IsWritable(writable) == VmbCPP::VmbErrorSuccess;
    if (!queried || !writable) {
        if (!quiet) {
            log_debug(device_name + " could not set non-writeable " + feature_name);
        }
        return false;
    }
    if (feature->SetValue(value.c_str()) != VmbCPP::VmbErrorSuccess) {
        if (!quiet) {
            log_debug(device_name + " could not set " + feature_name);
        }
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace halvex::mods::vimba
