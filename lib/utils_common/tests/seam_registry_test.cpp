/*
 * Checks that SeamRegistry collects module names and shared services while it is open, refuses
 * clashes, and becomes read-only after freeze(). Services are stored under a name but found by
 * their type, so both have to be unique. Registration comes first, then freeze(), then lookups,
 * which may run on many threads at once.
 */
#include <halvex/common/seam_registry.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace {
using halvex::common::SeamRegistry;

struct Service {
    int value;
};
// Has the same layout as Service but is a distinct type, so a lookup has to tell them apart by
// type and not by content.
struct OtherService {
    int value;
};

// The first registration wins; a refused one changes nothing.
TEST(SeamRegistry, RefusesASecondRegistrationOfANameOrAService)
{
    SeamRegistry registry;
    registry.add_module("first");
    registry.add_module("second");
    EXPECT_THROW(registry.add_module("first"), halvex::common::exception_invalid_argument);
    EXPECT_EQ(registry.modules(), (std::vector<std::string>{"first", "second"}));

    registry.provide("service", std::make_shared<const Service>(Service{1}));
    // The refused service holds 2 and the kept one holds 1, so the value read below shows which of
    // them is registered.
    EXPECT_THROW(registry.provide("service", std::make_shared<const Service>(Service{2})),
                 halvex::common::exception_invalid_argument);
    EXPECT_THROW(registry.provide<OtherService>("other", nullptr), halvex::common::exception_invalid_argument);
    // Fatal, because the next line dereferences the result.
    ASSERT_NE(registry.find<Service>(), nullptr);
    EXPECT_EQ(registry.find<Service>()->value, 1);
    EXPECT_EQ(registry.find<OtherService>(), nullptr);
}

TEST(SeamRegistry, RefusesEveryRegistrationOnceFrozenAndKeepsWhatItHas)
{
    SeamRegistry registry;
    registry.add_module("cuda");
    registry.provide("service", std::make_shared<const Service>(Service{7}));
    // Remembered so that the check at the end can show that neither freeze() nor the refused calls
    // replaced the stored object.
    const Service* before = registry.find<Service>();
    registry.freeze();
    EXPECT_TRUE(registry.frozen());

    try {
        registry.add_module("late");
        FAIL() << "registration after freeze accepted";
    } catch (const halvex::common::exception_invalid_state& error) {
        EXPECT_EQ(halvex::get_msgid(error.message()), "The module registry is frozen; 'late' cannot be registered.");
    }
    // Both the name and the type are new, so the frozen state is the only ground for refusal.
    EXPECT_THROW(registry.provide("other", std::make_shared<const OtherService>(OtherService{1})),
                 halvex::common::exception_invalid_state);
    EXPECT_THROW(registry.require_open("creator"), halvex::common::exception_invalid_state);
    EXPECT_EQ(registry.modules(), std::vector<std::string>{"cuda"});
    EXPECT_EQ(registry.find<Service>(), before);
    EXPECT_EQ(registry.find<OtherService>(), nullptr);
}

TEST(SeamRegistry, FrozenRegistryIsReadFromManyThreads)
{
    SeamRegistry registry;
    registry.provide("service", std::make_shared<const Service>(Service{3}));
    registry.freeze();
    // Each thread adds to its own element, so the writes need no lock.
    std::vector<int> seen(8, 0);
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the sums are
        // complete before they are compared: 1000 reads of 3 give 3000.
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            readers.emplace_back([&, i] {
                for (int n = 0; n < 1000; ++n) {
                    seen[i] += registry.find<Service>()->value;
                }
            });
        }
    }
    EXPECT_EQ(seen, std::vector<int>(8, 3000));
}
}  // namespace
