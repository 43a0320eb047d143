/*
 * Exercises the handle registry with shared pointers to int as entries: numbering of handles,
 * lookups of live and dead ones, the way back from an object to its handle, and who owns an object
 * after erase or destruction. Each test builds its own registry, so literal handles such as 1 and
 * 2 can be expected. Refused lookups are compared by message id.
 */
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "vault_mgr.hpp"

namespace {
using halvex::sdk::vault_mgr;

std::string message_of(const halvex::common::exception_base& error)
{
    return halvex::get_msgid(error.message());
}

TEST(VaultMgr, HandlesCountFromOneAndAreNeverReused)
{
    vault_mgr<std::shared_ptr<int>> vault;
    const auto first = vault.insert(std::make_shared<int>(10));
    EXPECT_EQ(first, 1);
    vault.erase(first);
    vault.erase(first);  // a second erase is no error
    EXPECT_EQ(vault.insert(std::make_shared<int>(20)), 2);
    EXPECT_EQ(*vault.get(2), 20);
}

TEST(VaultMgr, UnknownZeroAndReleasedHandlesAreRefused)
{
    vault_mgr<std::shared_ptr<int>> vault;
    const auto handle = vault.insert(std::make_shared<int>(1));
    vault.erase(handle);
    // Zero, a handle issued and then erased (1), one beyond the counter (77) and a negative one
    // must fail alike.
    for (const std::int32_t unknown : {0, handle, 77, -1}) {
        try {
            vault.get(unknown);
            ADD_FAILURE() << "handle " << unknown << " was accepted";
        } catch (const halvex::common::exception_invalid_argument& error) {
            EXPECT_EQ(message_of(error), "Element does not exist.");
        }
    }
}

TEST(VaultMgr, GetSharesTheObjectBeyondErase)
{
    vault_mgr<std::shared_ptr<int>> vault;
    const auto handle = vault.insert(std::make_shared<int>(5));
    auto copy = vault.get(handle);
    vault.erase(handle);
    EXPECT_EQ(*copy, 5);  // a call in progress keeps its object
    EXPECT_EQ(copy.use_count(), 1);
}

TEST(VaultMgr, HandleOfFindsTheFirstEntryOrZero)
{
    vault_mgr<std::shared_ptr<int>> vault;
    auto object = std::make_shared<int>(3);
    // An equal value in another object: a lookup comparing values would return 1 instead of 2.
    vault.insert(std::make_shared<int>(3));
    const auto handle = vault.insert(object);
    // The same object again under handle 3; the lower handle must win.
    vault.insert(object);
    EXPECT_EQ(vault.handle_of(object.get()), handle);
    const int other = 3;
    EXPECT_EQ(vault.handle_of(&other), 0);
}

TEST(VaultMgr, ExhaustedCounterRefusesInsteadOfWrapping)
{
    constexpr auto last = std::numeric_limits<std::int32_t>::max();
    // The constructor argument is the first handle given out, so two inserts use up the range.
    vault_mgr<std::shared_ptr<int>> vault(last - 1);
    EXPECT_EQ(vault.insert(std::make_shared<int>(1)), last - 1);
    EXPECT_EQ(vault.insert(std::make_shared<int>(2)), last);
    EXPECT_THROW(vault.insert(std::make_shared<int>(3)), halvex::common::exception_invalid_state);
    EXPECT_EQ(vault.size(), 2U);
    EXPECT_EQ(*vault.get(last - 1), 1);  // entries in use stay untouched
}

TEST(VaultMgr, DestroyingTheRegistryReleasesEveryEntry)
{
    auto object = std::make_shared<int>(1);
    {
        vault_mgr<std::shared_ptr<int>> vault;
        vault.insert(object);
        vault.insert(object);
        // One reference here plus one for each of the two entries.
        EXPECT_EQ(object.use_count(), 3);
    }
    EXPECT_EQ(object.use_count(), 1);
}
}  // namespace
