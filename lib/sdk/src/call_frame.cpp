/*
 * Turns the way an exported call ends into a status code and the calling thread's last message.
 * call_frame asks refuse_outside_running first, then runs the body, and ends in finish when the
 * body returned or in fail_current when it threw. The Frame carries facts from the body to those
 * two: a message to report, a wish to keep the old one, or the mark of a rejected input. Messages
 * are stored through ErrorHandler, and failures while storing them are swallowed, so the status
 * still reaches the caller.
 */
#include "call_frame.hpp"

#include <exception>
#include <string>
#include <vector>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/log.hpp>
#include <halvex/sdk/messages.hpp>

#include "error_handler.hpp"
#include "library_state.hpp"
#include "vurex.h"

namespace halvex::sdk {

namespace call_frame_detail {
namespace {
// The failure path must not throw: when even recording fails (no memory), the status alone reports it.
void record(const common::exception_base& error) noexcept
{
    try {
        ErrorHandler::getInst().set_exception(error);
    } catch (...) {
    }
}

// The failures a failure of several parts (devices, script commands) stands for, nested ones flattened.
void collect_inner(const common::exception_vector& failures, std::vector<std::exception_ptr>& into)
{
    for (const auto& inner : failures.inner()) {
        try {
            std::rethrow_exception(inner);
        } catch (const common::exception_vector& nested) {
            // Order is kept: a vector holding A and a nested vector of B and C yields A, B, C.
            collect_inner(nested, into);
        } catch (...) {
            into.push_back(inner);
        }
    }
}

// The caller learns why: the one part's own failure, or every part's reason, instead of "exception vector".
void record(const common::exception_vector& failures) noexcept
{
    try {
        std::vector<std::exception_ptr> inner;
        collect_inner(failures, inner);
        if (inner.size() == 1) {
            try {
                std::rethrow_exception(inner.front());
            } catch (const common::exception_base& error) {
                record(error);
                return;
            } catch (...) {
            }
        }
        std::string reasons;
        for (const auto& failure : inner) {
            reasons += (reasons.empty() ? "" : "; ") + common::reason_of(failure);
        }
        if (reasons.empty()) {
            // The cast selects the exception_base overload; without it this function would call
            // itself without end.
            record(static_cast<const common::exception_base&>(failures));
        } else {
            ErrorHandler::getInst().set_exception(failures, translate_replacing(reasons));
        }
    } catch (...) {
        record(static_cast<const common::exception_base&>(failures));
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
}  // namespace call_frame_detail

void Frame::require(const void* pointer, const char* name)
{
    if (pointer == nullptr) {
        // Set before the throw, so that fail_current does not log a second line for a call already
        // logged here.
        input_rejected_ = true;
        const std::string text = std::string("input '") + name + "' cannot be NULL in function: " + function_;
        log_debug(text);
        throw common::exception_invalid_argument(to_wmsg(text), 1);
    }
}

void Frame::require(std::int32_t handle, const char* name)
{
    // Here `this` merely serves as a pointer that is not null. Only 0 is refused; whether a
    // non-zero handle still names an object is not tested.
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
        call_frame_detail::record(common::exception_invalid_state(to_wmsg(text), 1));
    } catch (...) {
    }
    return VUREX_STATUS_ERROR;
}

int finish(Frame& frame, int status) noexcept
{
    try {
        // A reported message wins over keep_message and applies to whatever status came back. A
        // status other than OK with no report leaves the previous message standing.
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
        // Rethrows the exception in flight to sort it by type, so without one the program would
        // end. exception_vector has to be caught before its base exception_base, or the reasons of
        // its parts would be lost.
        throw;
    } catch (const common::exception_vector& failures) {
        call_frame_detail::log_failure(frame);
        call_frame_detail::record(failures);
    } catch (const common::exception_base& error) {
        if (!frame.input_rejected_) {
            call_frame_detail::log_failure(frame);
        }
        call_frame_detail::record(error);
    } catch (...) {
        call_frame_detail::log_failure(frame);
        try {
            call_frame_detail::record(common::exception_unhandled_error(
                to_wmsg(std::string("unhandled exception in funciton: ") + frame.function()), 1));
        } catch (...) {
        }
    }
    return VUREX_STATUS_ERROR;
}

}  // namespace detail
}  // namespace halvex::sdk
