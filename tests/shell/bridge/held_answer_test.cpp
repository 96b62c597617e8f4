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
        std::optional<HeldAnswer> held = HeldAnswer{"7", R"({"a":1.50})"};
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
    std::optional<HeldAnswer> held = HeldAnswer{"7", "{}"};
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

// A call refused after its arguments took the text gives it back, and the
// page's null is where it was; the text still serves one call.
TEST(FillHeldAnswers, ATakenTextCanBeGivenBack) {
    std::optional<HeldAnswer> held = HeldAnswer{"7", "{\"a\":1}"};
    const nlohmann::json references =
        nlohmann::json::parse(R"([{"answer":"7","path":["values",1]}])");
    nlohmann::json args = nlohmann::json::parse(R"({"values":["k",null]})");
    std::optional<TakenHeldAnswer> taken;
    ASSERT_TRUE(fill_held_answers(args, references, held, &taken));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(held);
    return_held_answer(args, *taken, held);
    EXPECT_EQ(args, nlohmann::json::parse(R"({"values":["k",null]})"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->token, "7");
    EXPECT_EQ(held->text, "{\"a\":1}");
    ASSERT_TRUE(fill_held_answers(args, references, held));
    EXPECT_EQ(args["values"][1], "{\"a\":1}");
}

// Big answers read in parts are held each under its own token until each
// part has been given once; past the bound the oldest go first, never the
// newest, and their parts then say why.
TEST(AnswersInParts, EachHeldUntilEveryPartIsGivenWithinABound) {
    // Three parts of 10 bytes each; the bound holds two such answers.
    auto thirds = [](char c) { return std::vector<std::string>(3, std::string(10, c)); };
    AnswersInParts held(60);
    held.hold("1", thirds('a'));
    held.hold("2", thirds('b'));
    EXPECT_EQ(held.held_bytes(), 60u);
    // The second answer does not take the first one's place.
    EXPECT_EQ(held.part("1", 0).value(), std::string(10, 'a'));
    EXPECT_EQ(held.part("2", 2).value(), std::string(10, 'b'));
    // Each part is given once.
    EXPECT_EQ(held.part("1", 0).error(), kHeldAnswerGoneText);
    EXPECT_EQ(held.part("1", 1).value(), std::string(10, 'a'));
    EXPECT_EQ(held.part("1", 2).value(), std::string(10, 'a'));
    EXPECT_EQ(held.part("1", 1).error(), kHeldAnswerGoneText);
    EXPECT_EQ(held.held_bytes(), 20u);
    // Past the end of a held answer: a bad message; it stays held.
    EXPECT_EQ(held.part("2", 3).error(), kMalformedMessageText);
    EXPECT_EQ(held.part("9", 0).error(), kHeldAnswerGoneText);

    // Beyond the bound the oldest goes; an answer larger than the bound by
    // itself is not held at all, and those held stay.
    held.hold("3", thirds('c'));
    held.hold("4", thirds('d'));
    EXPECT_EQ(held.part("2", 0).error(), kAnswerLetGoText);
    EXPECT_EQ(held.part("3", 0).value(), std::string(10, 'c'));
    held.hold("5", {std::string(90, 'e')});
    EXPECT_EQ(held.part("5", 0).error(), kAnswerLetGoText);
    EXPECT_EQ(held.part("3", 1).value(), std::string(10, 'c'));
    EXPECT_EQ(held.part("4", 1).value(), std::string(10, 'd'));
    EXPECT_EQ(held.held_bytes(), 30u);
}

}  // namespace
}  // namespace tallyfin::shell
