// The last-error readers and the choice of their locale. Each thread has its own last message and reads it into a
// buffer of its own, so two threads never overwrite each other's text.
#include <algorithm>
#include <cwchar>
#include <string>

#include "call_frame.hpp"
#include "error_handler.hpp"
#include "vurex.h"

using halvex::sdk::ErrorHandler;

const char* vurex_get_last_error_msg(void) noexcept
{
    thread_local char msg_buf[256];
    try {
        const std::string text = ErrorHandler::getInst().get_message();
        const std::size_t length = std::min<std::size_t>(text.size(), sizeof msg_buf - 1);
        text.copy(msg_buf, length);
        msg_buf[length] = '\0';
    } catch (...) {
        msg_buf[0] = '\0';  // reading must not fail; an unreadable slot reads as empty
    }
    return msg_buf;
}

const wchar_t* vurex_get_last_error_msg_localized(void) noexcept
{
    thread_local wchar_t msg_buf[256];
    try {
        const std::wstring text = ErrorHandler::getInst().get_wmessage();
        const std::size_t length = std::min<std::size_t>(text.size(), 255);
        text.copy(msg_buf, length);
        msg_buf[length] = L'\0';
    } catch (...) {
        msg_buf[0] = L'\0';
    }
    return msg_buf;
}

int vurex_set_last_error_locale(const char* i_locale) noexcept
{
    return halvex::sdk::call_frame_any_state("vurex_set_last_error_locale", [&](halvex::sdk::Frame& frame) {
        frame.require(i_locale, "i_locale");
        ErrorHandler::getInst().set_locale(i_locale);
        return frame.keep_message(VUREX_STATUS_OK);  // choosing the locale does not change the last message
    });
}
