/*
 * Checks that Result and Status report ok() when they hold a value or are default-built, and keep
 * the exact text passed to make_error when built from it.
 */
#include "report/result.hpp"

#include <gtest/gtest.h>

namespace tallyfin {
namespace {

TEST(Result, HoldsValueOrError) {
    Result<std::string> good = std::string("text");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), "text");

    Result<std::string> bad = make_error("Could not read the file.");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Could not read the file.");

    Status done;
    EXPECT_TRUE(done.ok());
    Status failed = make_error("no");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace tallyfin
