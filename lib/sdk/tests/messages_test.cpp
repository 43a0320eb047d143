// The C interface's messages: the public message header and the error handler compile together, and the success
// text is the untranslated English id that callers compare.
#include <halvex/sdk/messages.hpp>

#include <gtest/gtest.h>

#include "error_handler.hpp"

namespace {
TEST(SdkMessages, SuccessMessageIsUntranslatedEnglish)
{
    EXPECT_EQ(halvex::get_msgid(halvex::sdk::msg_ok), "Last function returned 'ok'.");
    EXPECT_EQ(halvex::get_msgid(halvex::sdk::msg_unkown), "Unknown error.");
}

TEST(SdkMessages, ErrorHandlerKeepsTheSuccessMessage)
{
    auto& handler = halvex::sdk::ErrorHandler::getInst();
    handler.set_message(halvex::sdk::msg_ok);
    EXPECT_EQ(handler.get_message(), "Last function returned 'ok'.");
}
}  // namespace
