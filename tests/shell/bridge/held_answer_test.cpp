#include "shell/bridge/held_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyfin::shell {
namespace {

constexpr const char* kMalformed = "The call is not a valid message.";

// Each case: the references a call sends, its arguments, and either the
// arguments after filling or the refusal (arguments and held text unchanged).
TEST(FillHeldAnswers, PutsTheTextWhereTheCallSaysOrRefuses) {
    struct Case {
        const char* name;
        const char* references;
        const char* args;
        const char* filled;   // the arguments afterwards, on success
        const char* refusal;  // or the refusal
    } cases[] = {
        {"among the values", R"([{"answer":"7","path":["values",3]}])",
         R"({"db":"d","values":["a","b","c",null]})",
         R"({"db":"d","values":["a","b","c","{\"a\":1.50}"]})", nullptr},
        {"under an object key", R"([{"answer":"7","path":["report"]}])", R"({"report":null})",
         R"({"report":"{\"a\":1.50}"})", nullptr},
        {"no references", "[]", R"({"values":["7"]})", R"({"values":["7"]})", nullptr},
        {"an unknown token", R"([{"answer":"6","path":["values",0]}])", R"({"values":[null]})",
         nullptr, kHeldAnswerGoneText},
        {"the same token twice", R"([{"answer":"7","path":[0]},{"answer":"7","path":[1]}])",
         "[null,null]", nullptr, kHeldAnswerGoneText},
        {"a place that holds a page value", R"([{"answer":"7","path":["values",0]}])",
         R"({"values":["7"]})", nullptr, kMalformed},
        {"an index past the end", R"([{"answer":"7","path":["values",1]}])", R"({"values":[null]})",
         nullptr, kMalformed},
        {"a missing key", R"([{"answer":"7","path":["other"]}])", R"({"values":[null]})", nullptr,
         kMalformed},
        {"a negative index", R"([{"answer":"7","path":["values",-1]}])", R"({"values":[null]})",
         nullptr, kMalformed},
        {"an index into an object", R"([{"answer":"7","path":[0]}])", R"({"0":null})", nullptr,
         kMalformed},
        {"an empty path (the arguments themselves)", R"([{"answer":"7","path":[]}])", "null",
         nullptr, kMalformed},
        {"a token that is no text", R"([{"answer":7,"path":[0]}])", "[null]", nullptr, kMalformed},
        {"references that are no list", R"({"answer":"7","path":[0]})", "[null]", nullptr,
         kMalformed},
        {"a good reference beside a bad one",
         R"([{"answer":"7","path":[0]},{"answer":"7","path":[5]}])", "[null,null]", nullptr,
         kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldAnswer> held = HeldAnswer{"7", R"({"a":1.50})", {}, 0};
        nlohmann::json args = nlohmann::json::parse(c.args);
        Status status = fill_held_answers(args, nlohmann::json::parse(c.references), held);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(args, nlohmann::json::parse(c.filled));
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), c.refusal);
            EXPECT_EQ(args, nlohmann::json::parse(c.args));
            ASSERT_TRUE(held);
            EXPECT_EQ(held->text, R"({"a":1.50})");
        }
    }
}

TEST(FillHeldAnswers, TheTextIsUsedOnce) {
    std::optional<HeldAnswer> held = HeldAnswer{"7", "{}", {}, 0};
    const nlohmann::json references = nlohmann::json::parse(R"([{"answer":"7","path":[0]}])");
    nlohmann::json first = nlohmann::json::parse("[null]");
    ASSERT_TRUE(fill_held_answers(first, references, held));
    EXPECT_EQ(first, nlohmann::json::parse(R"(["{}"])"));
    EXPECT_FALSE(held);
    nlohmann::json again = nlohmann::json::parse("[null]");
    Status status = fill_held_answers(again, references, held);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kHeldAnswerGoneText);
}

}  // namespace
}  // namespace tallyfin::shell
