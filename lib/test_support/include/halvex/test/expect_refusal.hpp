#pragma once
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/translation.hpp>

namespace halvex::test {
/// Runs `call` and checks that it throws E with the untranslated message `text`.
template <typename E, typename F>
void expect_refusal(F&& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "expected a refusal with \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_EQ(get_msgid(e.message()), text);
    }
}
}  // namespace halvex::test
