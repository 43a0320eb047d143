#pragma once
// One camera feature for the length of one operation: typed writes, reads and commands that log under the
// device's name and report failure as false / empty or as an exception, as the caller chooses.
#include <optional>
#include <string>
#include <vector>

#include "vimba/vmbcpp.hpp"

namespace halvex::mods::vimba {

/// Looks the feature up by name once. A missing feature is never an exception: writes and commands answer false,
/// reads nothing. Failures of an existing feature throw exception_hardware_malfunction when `throw_on_error`. Takes
/// no lock: the caller serialises camera access. One thread at a time.
class feature_ptr {
public:
    feature_ptr(VmbCPP::CameraPtr camera, const std::string& device_name, const char* const& feature_name, bool quiet);
    ~feature_ptr();
    feature_ptr(feature_ptr&&) noexcept;
    feature_ptr& operator=(feature_ptr&&) noexcept;

    /// For bool, int, double, const char* and std::string.
    template <class T>
    bool set_value(T value, bool throw_on_error);
    /// For bool, double and std::string.
    template <class T>
    std::optional<T> get_value(bool throw_on_error);
    /// Runs the feature as a command; does not wait for it to complete.
    bool execute(bool throw_on_error);
    bool exists() const { return feature_.has_value(); }
    /// The entries of an enumeration; empty on failure.
    std::vector<std::string> get_values();

private:
    std::optional<VmbCPP::FeaturePtr> feature_;
    std::string device_name_;
    std::string feature_name_;
    bool quiet_;
};

namespace detail {
/// The text write shared by the text forms of `set_value`; never throws.
bool set_value(VmbCPP::FeaturePtr feature, const std::string& device_name, const std::string& feature_name,
               std::string value, bool quiet);
}  // namespace detail

}  // namespace halvex::mods::vimba
