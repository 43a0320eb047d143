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

/// Runs `call` and checks that it throws E whose untranslated message begins with `prefix`.
template <typename E, typename F>
void expect_refusal_beginning(F&& call, const std::string& prefix)
{
    try {
        call();
        ADD_FAILURE() << "expected a refusal beginning \"" << prefix << "\"";
    } catch (const E& e) {
        const std::string text = get_msgid(e.message());
        EXPECT_EQ(text.rfind(prefix, 0), 0U) << text;
    }
}
}  // namespace halvex::test
