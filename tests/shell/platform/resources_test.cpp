#include "shell/platform/resources.hpp"

#include <gtest/gtest.h>

namespace tallyfin::shell {
namespace {

TEST(ResourceTable, HandlesNameOneObjectOfOneKindUntilClosed) {
    ResourceTable table;
    const auto image = table.add(std::make_shared<int>(7), "image");
    const auto menu = table.add(std::make_shared<std::string>("File"), "menu");
    EXPECT_NE(image, menu);
    ASSERT_NE(table.get<int>(image, "image"), nullptr);
    EXPECT_EQ(*table.get<int>(image, "image"), 7);
    EXPECT_EQ(table.get<int>(image, "menu"), nullptr);  // another kind is refused
    EXPECT_EQ(table.kind_of(menu), "menu");

    EXPECT_TRUE(table.close(image));
    EXPECT_EQ(table.get<int>(image, "image"), nullptr);
    EXPECT_FALSE(table.close(image));  // closing twice is refused
    EXPECT_EQ(table.kind_of(image), "");
    EXPECT_FALSE(table.close(999));

    // A handle is never given out again, even after its object is closed.
    const auto next = table.add(std::make_shared<int>(1), "image");
    EXPECT_NE(next, image);
    EXPECT_NE(next, menu);
}

}  // namespace
}  // namespace tallyfin::shell
