#include "shell/platform/call_parts.hpp"

#include <gtest/gtest.h>

namespace tallyfin::shell {
namespace {

const char* const kOrigin = "tallyfin://localhost";

TEST(CallParts, PutsTheTextTogetherInOrder) {
    CallParts calls(100);
    EXPECT_EQ(*calls.add("a", 0, false, kOrigin, "{\"kind\":", 12), std::nullopt);
    // Another call's parts between them.
    EXPECT_EQ(*calls.add("b", 0, true, kOrigin, "{}"), std::optional<std::string>("{}"));
    EXPECT_EQ(*calls.add("a", 1, false, kOrigin, "\"plu"), std::nullopt);
    EXPECT_EQ(calls.held_bytes(), 12u);
    EXPECT_EQ(*calls.add("a", 2, true, kOrigin, "gin\"}"),
              std::optional<std::string>("{\"kind\":\"plugin\"}"));
    EXPECT_EQ(calls.held_bytes(), 0u);
}

// A part that does not follow the one before it, or comes from another
// origin, refuses its call and lets go of what came of it; a call past the
// bound is refused, and room for one is made by letting go of the oldest.
TEST(CallParts, RefusesPartsOutOfPlaceAndBoundsWhatIsHeld) {
    struct Case {
        const char* what;
        bool started;
        std::size_t index;
        std::string origin;
        std::string text;  // empty: taken
    };
    const std::vector<Case> cases = {
        {"a part skipped", true, 2, kOrigin, kCallLetGoText},
        {"the first part again, which starts the call anew", true, 0, kOrigin, ""},
        {"another origin", true, 1, "null", kCallLetGoText},
        {"a call never started", false, 1, kOrigin, kCallLetGoText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallParts calls(100);
        if (c.started) {
            ASSERT_TRUE(calls.add("a", 0, false, kOrigin, "12345"));
        }
        Result<std::optional<std::string>> added = calls.add("a", c.index, false, c.origin, "x");
        if (c.text.empty()) {
            ASSERT_TRUE(added);
            EXPECT_EQ(calls.held_bytes(), 1u);
        } else {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error(), c.text);
            EXPECT_EQ(calls.held_bytes(), 0u);
        }
    }

    const std::string too_large = "The call is too large: a call may carry at most 0 MiB.";
    CallParts calls(100);
    Result<std::optional<std::string>> claimed = calls.add("a", 0, false, kOrigin, "x", 101);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), too_large);
    ASSERT_TRUE(calls.add("first", 0, false, kOrigin, std::string(40, 'f')));
    ASSERT_TRUE(calls.add("second", 0, false, kOrigin, std::string(40, 's')));
    ASSERT_TRUE(calls.add("third", 0, false, kOrigin, std::string(30, 't')));
    EXPECT_EQ(calls.held_bytes(), 70u);  // the first was let go for room
    Result<std::optional<std::string>> past =
        calls.add("third", 1, false, kOrigin, std::string(71, 't'));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), too_large);
    EXPECT_EQ(calls.held_bytes(), 40u);
    EXPECT_EQ(calls.add("first", 1, false, kOrigin, "f").error(), kCallLetGoText);
    EXPECT_EQ(*calls.add("second", 1, true, kOrigin, "s"),
              std::optional<std::string>(std::string(41, 's')));
}

}  // namespace
}  // namespace tallyfin::shell
