#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::sdk {

class Frame;
namespace detail {
/// Refuses the call before `vurex_init` and after `vurex_shutdown`; returns VUREX_STATUS_ERROR then, else 0.
int refuse_outside_running(const char* function) noexcept;
/// Records the outcome of a body that returned `status`.
int finish(Frame& frame, int status) noexcept;
/// Records the exception being handled (call only inside a catch block).
int fail_current(Frame& frame) noexcept;
}  // namespace detail

/// What one exported call has to say about its own outcome. Lives on the stack of `call_frame`.
class Frame {
public:
    explicit Frame(const char* function) noexcept : function_(function) {}

    /// The input check: throws exception_invalid_argument "input '<name>' cannot be NULL in function: <function>"
    /// for a NULL pointer.
    void require(const void* pointer, const char* name);
    /// The input check of a handle: 0 counts as NULL.
    void require(std::int32_t handle, const char* name);

    /// Ends the call with `status` and leaves the last message as it was (VUREX_STATUS_NOT_AVAILABLE and the like).
    int keep_message(int status) noexcept
    {
        keep_message_ = true;
        return status;
    }
    /// Ends the call with `status` and `message` as the last message (a status other than OK with a reason).
    int report(int status, wmessage message)
    {
        report_ = std::move(message);
        return status;
    }

    const char* function() const noexcept { return function_; }

private:
    friend int detail::finish(Frame& frame, int status) noexcept;
    friend int detail::fail_current(Frame& frame) noexcept;

    const char* function_;
    bool input_rejected_ = false;
    bool keep_message_ = false;
    std::optional<wmessage> report_;
};

/// `call_frame` without the life-cycle check: for `vurex_init`, `vurex_shutdown` and the version queries.
template <class Body>
int call_frame_any_state(const char* function, Body&& body) noexcept
{
    Frame frame(function);
    int status = 0;
    try {
        status = body(frame);
    } catch (...) {
        return detail::fail_current(frame);
    }
    return detail::finish(frame, status);
}

/// The standard frame of an exported function: runs `body(frame)` (which returns a status) and turns its outcome
/// into a status and the last message. An exception_base becomes VUREX_STATUS_ERROR with its message, any other
/// exception "unhandled exception in funciton: <function>". Refuses calls while the library is not running.
/// Never throws. `body` must release every registry accessor before it returns.
template <class Body>
int call_frame(const char* function, Body&& body) noexcept
{
    if (const int refused = detail::refuse_outside_running(function)) {
        return refused;
    }
    return call_frame_any_state(function, std::forward<Body>(body));
}

}  // namespace halvex::sdk
