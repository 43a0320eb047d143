// Hidden image items once the "af" switch has opened access. The switch is process-wide and never closed again, so
// this test sets it in its own process (every test case is one).

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c_api_fixture.hpp"
#include "fragment_access.hpp"

namespace vurex_test {
namespace {

using HiddenItem = CApiTest;

TEST_F(HiddenItem, IsListedAndServedOnceAccessIsOpen)
{
    const int mesu = load("items.qv3");
    constexpr int hidden_index = 9;  // "hidden" in descending name order
    char key[256];
    int kind = -1;
    ASSERT_EQ(vurex_measurement_get_data_info(mesu, key, &kind, hidden_index), VUREX_STATUS_OK);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(kind, VUREX_DATA_TYPE_UNSUPPORTED);
    vurex_imbuffer_t image{};
    EXPECT_EQ(vurex_measurement_get_data_image(mesu, "hidden", &image), VUREX_STATUS_ERROR);

    halvex::sdk::allow_access_fragmented().store(true);

    ASSERT_EQ(vurex_measurement_get_data_info(mesu, key, &kind, hidden_index), VUREX_STATUS_OK);
    EXPECT_STREQ(key, "hidden");
    EXPECT_EQ(kind, VUREX_DATA_TYPE_IMAGE);
    ASSERT_EQ(vurex_measurement_get_data_image(mesu, "hidden", &image), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(image.format, VUREX_IMBUFFER_FORMAT_UINT16);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.length, 8);
}

}  // namespace
}  // namespace vurex_test
