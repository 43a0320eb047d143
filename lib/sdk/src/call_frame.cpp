#include "call_frame.hpp"

#include <string>

#include <halvex/common/log.hpp>
#include <halvex/sdk/messages.hpp>

#include "error_handler.hpp"
#include "library_state.hpp"
#include "vurex.h"

namespace halvex::sdk {

namespace {
// The failure path must not throw: when even recording fails (no memory), the status alone reports it.
void record(const common::exception_base& error) noexcept
{
    try {
        ErrorHandler::getInst().set_exception(error);
    } catch (...) {
    }
}

void log_failure(const Frame& frame) noexcept
{
    try {
        log_debug(std::string("error in ") + frame.function());
    } catch (...) {
    }
}
}  // namespace

void Frame::require(const void* pointer, const char* name)
{
    if (pointer == nullptr) {
        input_rejected_ = true;
        const std::string text = std::string("input '") + name + "' cannot be NULL in function: " + function_;
        log_debug(text);
        throw common::exception_invalid_argument(to_wmsg(text), 1);
    }
}

void Frame::require(std::int32_t handle, const char* name)
{
    require(handle == 0 ? nullptr : this, name);
}

namespace detail {

int refuse_outside_running(const char* function) noexcept
{
    const library_state state = current_library_state();
    if (state == library_state::running) {
        return 0;
    }
    try {
        const std::string text = state == library_state::loaded
                                     ? std::string("The library is not initialised; call vurex_init before ") + function
                                     : std::string("The library has been shut down; it cannot run ") + function;
        log_debug(text);
        record(common::exception_invalid_state(to_wmsg(text), 1));
    } catch (...) {
    }
    return VUREX_STATUS_ERROR;
}

int finish(Frame& frame, int status) noexcept
{
    try {
        if (frame.report_) {
            ErrorHandler::getInst().set_message(*frame.report_);
        } else if (status == VUREX_STATUS_OK && !frame.keep_message_) {
            ErrorHandler::getInst().set_message(msg_ok);
        }
    } catch (...) {
    }
    return status;
}

int fail_current(Frame& frame) noexcept
{
    try {
        throw;
    } catch (const common::exception_base& error) {
        if (!frame.input_rejected_) {
            log_failure(frame);
        }
        record(error);
    } catch (...) {
        log_failure(frame);
        try {
            record(common::exception_unhandled_error(
                to_wmsg(std::string("unhandled exception in funciton: ") + frame.function()), 1));
        } catch (...) {
        }
    }
    return VUREX_STATUS_ERROR;
}

}  // namespace detail
}  // namespace halvex::sdk
