// The calibration's start and operating-mode scripts: each runs on a runner thread of its own, command by command,
// and answers for the whole script through the operating-mode value's promise of its own run. Runs may overlap: a
// newer switch answers the older one "overwritten" at once, the older runner issues no further command, and when it
// ends it leaves the newer run's promise alone, so no switch is reported done before its own script's last command.
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/factory/calibration.hpp>

#include "acquisition_context_pimpl.hpp"
#include "acquisition_settings_keys.hpp"

namespace halvex::acquisition {
namespace mode_scripts_detail {
namespace {
using common::relayed_types::update_status;
using status_future = AcquisitionContext::pimpl::status_future;

template <class T>
T to_value(const std::string& text);

/// Only the exact text "true" is true.
template <>
bool to_value<bool>(const std::string& text)
{
    return text == "true";
}
/// As strtod: leading blanks skipped, trailing text ignored; std::invalid_argument or std::out_of_range "stod".
template <>
double to_value<double>(const std::string& text)
{
    return std::stod(text);
}
/// As strtol in base 10, within the signed 32-bit range; std::invalid_argument or std::out_of_range "stoi".
template <>
int to_value<int>(const std::string& text)
{
    return std::stoi(text);
}
template <>
std::string to_value<std::string>(const std::string& text)
{
    return text;
}
/// std::out_of_range "map::at" for a text that names no mode.
template <>
data::OperatingMode::OperatingMode to_value<data::OperatingMode::OperatingMode>(const std::string& text)
{
    return data::OperatingMode::dict.at(text);
}
template <>
data::TriggerMode::TriggerMode to_value<data::TriggerMode::TriggerMode>(const std::string& text)
{
    return data::TriggerMode::dict.at(text);
}

/// A command that hands its "value" to the auto-exposure calculator; nothing to wait for.
status_future execute_command_const_value(AutoExposureCalculator& calculator,
                                          void (AutoExposureCalculator::*member)(double),
                                          factory::command_wrapper& command)
{
    (calculator.*member)(to_value<double>(command.attributes["value"]));
    return common::relayed_types::noop_promise();
}

/// A command for one device: "value" converted first, then "deviceID" (empty when absent).
template <class Value>
status_future execute_command_with_deviceID(AcquisitionContext::pimpl& context,
                                            status_future (AcquisitionContext::pimpl::*setter)(
                                                const std::string&,
                                                std::conditional_t<std::is_arithmetic_v<Value>, Value, const Value&>),
                                            factory::command_wrapper& command)
{
    const Value value = to_value<Value>(command.attributes["value"]);
    const std::string device_id = command.attributes["deviceID"];
    return (context.*setter)(device_id, value);
}
}  // namespace
}  // namespace mode_scripts_detail

void AcquisitionContext::pimpl::execute_start_script()
{
    const auto [result, number] = switches.begin(data::OperatingMode::Changing);
    runners.started();
    start_runner([this, script = scripts.start_script, result, number] { run_script(script, result, number); });
    while (!stopping()) {
        if (result.wait_for(std::chrono::milliseconds(timings.wait_slice_ms)) == std::future_status::ready) {
            try {
                result.get();
            } catch (...) {
                common::exception_handler(translate("Error while running start-up sequence"), common::level::error,
                                          false, "vurex_libs");
            }
            return;
        }
    }
}

AcquisitionContext::pimpl::status_future
AcquisitionContext::pimpl::execute_script(data::OperatingMode::OperatingMode mode)
{
    return start_switch(mode).result;
}

mode_switches::started AcquisitionContext::pimpl::start_switch(data::OperatingMode::OperatingMode mode)
{
    empty_queues();
    const auto started = switches.begin(mode);
    const auto found = scripts.mode_scripts.find(mode);
    auto script = found == scripts.mode_scripts.end() ? std::vector<factory::command_wrapper>{} : found->second;
    runners.started();
    start_runner([this, script = std::move(script), started] { run_script(script, started.result, started.number); });
    empty_queues();
    return started;
}

void AcquisitionContext::pimpl::empty_queues()
{
    trigger_queue.clear();
    measurement_queue.clear();
}

void AcquisitionContext::pimpl::start_runner(std::function<void()> body)
{
    try {
        threads.start_worker(std::move(body));
    } catch (...) {
        runners.finished(stopping());  // the run that was counted in never started
        throw;
    }
}

void AcquisitionContext::pimpl::run_script(std::vector<factory::command_wrapper> script, status_future own_result,
                                           std::uint64_t number)
{
    // A newer switch has answered this run "overwritten" once its future is ready; the pending promise is then the
    // newer run's, which only that run may answer.
    const auto own_run_pending = [&own_result] {
        return own_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    };
    // Counted out once, before the answer where there is one: a caller told "done" must find triggers let through
    // already (the last runner lowers the flag). A runner that ends otherwise is counted out at its end.
    struct runner_count {
        pimpl& context;
        bool counted = true;
        void count_out() noexcept
        {
            if (std::exchange(counted, false)) {
                context.runners.finished(context.stopping());
            }
        }
        ~runner_count() { count_out(); }
    } count{*this};
    try {
        std::vector<std::exception_ptr> failures;
        bool overwritten = false;
        for (const auto& command : script) {
            try {
                // A command of a run overtaken by another switch would undo the newer mode's set-up and answer that
                // run "overwritten". A switch this script makes itself goes on with the script once it has run.
                const auto issued = switches.issue_if_latest(number, [&] { return execute_command(command, number); });
                if (!issued) {
                    return;  // the newer run sets the devices up and answers for itself
                }
                const status_future& result = *issued;
                while (!stopping() &&
                       result.wait_for(std::chrono::milliseconds(timings.wait_slice_ms)) != std::future_status::ready) {
                }
                if (stopping()) {
                    return;  // unanswered and still discarding; the context is going away
                }
                overwritten = result.get() == common::relayed_types::update_status::overwritten || overwritten;
            } catch (const std::exception& failure) {
                log_debug("command failed: " + command.name);
                log_error(wformat(translate("Exception while executing script. Inner exception: '{1}'.")) %
                              to_wstr_replacing(failure.what()),
                          "vurex_libs");
                failures.push_back(std::current_exception());
            }
        }

        init_datahandler();

        static const double fps_factor = common::settings_file::instance("").get(autoexp_max_fps_factor_script);
        static const double max_time_max = common::settings_file::instance("").get(autoexp_max_time_max);
        count.count_out();
        {
            auto mode = switches.value_for_answer();
            {
                auto writable = state->get_mutable_accessor();
                writable->auto_exposure_max_time = mode->value() == data::OperatingMode::Internal
                                                       ? fps_factor * 1000.0 / writable->fps.value().value()
                                                       : max_time_max;
            }
            if (own_run_pending()) {
                if (failures.empty()) {
                    mode->answer(overwritten ? common::relayed_types::update_status::overwritten
                                             : common::relayed_types::update_status::done);
                } else {
                    mode->set_exception(std::make_exception_ptr(common::exception_vector(std::move(failures), 1)));
                }
            }
        }
    } catch (...) {
        const auto failure = std::current_exception();
        common::exception_handler(translate("Unexpected failure in a script runner."), common::level::error, false,
                                  "vurex_libs");
        try {
            count.count_out();
            auto mode = switches.value_for_answer();
            if (own_run_pending()) {
                mode->set_exception(failure);  // no caller waits forever
            }
        } catch (...) {
            common::exception_handler(translate("Unexpected failure in a script runner."), common::level::error, false,
                                      "vurex_libs");
        }
    }
}

AcquisitionContext::pimpl::status_future AcquisitionContext::pimpl::execute_command(factory::command_wrapper command,
                                                                                    std::uint64_t& number)
{
    log_debug("Executing command " + command.name);
    const std::string& name = command.name;
    if (name == "acquisition_setIntegrationTime") {
        return set_integration_time(mode_scripts_detail::to_value<double>(command.attributes["value"]));
    }
    if (name == "acquisition_setAutoExposure") {
        return set_auto_exp(mode_scripts_detail::to_value<bool>(command.attributes["value"]));
    }
    if (name == "acquisition_setFPS") {
        return set_fps(mode_scripts_detail::to_value<double>(command.attributes["value"]));
    }
    if (name == "acquisition_setAveraging") {
        const int count = mode_scripts_detail::to_value<int>(command.attributes["value"]);
        if (count < 0) {
            throw common::exception_invalid_value(translate("invalid value exception"), 1);
        }
        return set_average(static_cast<std::uint32_t>(count));
    }
    if (name == "acquisition_setAutoExposureCompensation") {
        return mode_scripts_detail::execute_command_const_value(*auto_exposure,
                                                                &AutoExposureCalculator::set_auto_exp_comp, command);
    }
    if (name == "acquisition_setAutoExposureCompensationFactory") {
        return mode_scripts_detail::execute_command_const_value(*auto_exposure,
                                                                &AutoExposureCalculator::set_auto_exp_comp_2, command);
    }
    if (name == "operation_setMode") {
        const auto nested = start_switch(
            mode_scripts_detail::to_value<data::OperatingMode::OperatingMode>(command.attributes["value"]));
        number = nested.number;
        return nested.result;
    }
    if (name == "acquisition_setIntegrationTimeMultiplier") {
        return mode_scripts_detail::execute_command_with_deviceID<double>(
            *this, &pimpl::set_integration_time_multiplier, command);
    }
    if (name == "acquisition_setGain") {
        return mode_scripts_detail::execute_command_with_deviceID<double>(*this, &pimpl::set_gain, command);
    }
    if (name == "acquisition_setPixelFormat") {
        return mode_scripts_detail::execute_command_with_deviceID<std::string>(*this, &pimpl::set_pixel_format,
                                                                               command);
    }
    if (name == "acquisition_setTriggerMode") {
        return mode_scripts_detail::execute_command_with_deviceID<data::TriggerMode::TriggerMode>(
            *this, &pimpl::set_trigger_mode, command);
    }
    // A command the runner does not know is most likely a calibration written for other software: it does nothing,
    // so say so where the calibration's author will look.
    log_warning(translate_replacing("Unknown script command '" + name + "' in calibration '" +
                                    calibration->path().string() + "'; it is ignored."),
                "vurex_libs");
    return common::relayed_types::noop_promise();
}

}  // namespace halvex::acquisition
