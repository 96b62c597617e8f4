#include "shell/bridge/answer_parts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tallyfin::shell {
namespace {

using Json = nlohmann::ordered_json;

// Puts the parsed parts together as the page does.
Json assemble(const Json& plan, const std::vector<Json>& parts) {
    if (plan.is_number()) {
        return parts.at(plan.get<std::size_t>());
    }
    if (plan.contains("s")) {
        std::string text;
        for (const Json& part : plan["s"]) {
            text += parts.at(part.get<std::size_t>()).get<std::string>();
        }
        return text;
    }
    if (plan.contains("o")) {
        Json out = Json::object();
        for (const Json& member : plan["o"]) {
            out[member[0].get<std::string>()] = assemble(member[1], parts);
        }
        return out;
    }
    Json out = Json::array();
    for (const Json& entry : plan["a"]) {
        if (entry.is_number()) {
            for (const Json& element : parts.at(entry.get<std::size_t>())) {
                out.push_back(element);
            }
        } else {
            out.push_back(assemble(entry, parts));
        }
    }
    return out;
}

Json rebuilt(const std::string& text, std::size_t run_bytes) {
    AnswerPlan plan = answer_parts(text, run_bytes);
    std::vector<Json> parts;
    for (const AnswerPart& part : plan.parts) {
        parts.push_back(Json::parse(answer_part_text(text, part)));
    }
    return assemble(Json::parse(plan.plan), parts);
}

// Whatever the part size, the parts put together give the whole text's
// value, members in the text's order.
TEST(AnswerParts, PutTogetherTheyAreTheWholeValue) {
    const char* texts[] = {
        R"({"b":1,"a":[1,2,3,4,5,6,7,8,9,10],"c":{"z":[{"x":"a,]}\"["},{"x":"\\"}],"y":null}})",
        R"({ "k" : [ [1, 2] , [3, 4], {"v": "\u00e9 ₹ 😀"} ] , "e": [], "o": {} })",
        R"([{"sku":"A","n":1},{"sku":"B","n":2},{"sku":"C","n":3},"tail",-1.5e3,true])",
        R"({"only":"a long text that is bigger than a part on its own, all of it"})",
        R"("just a text")",
        "{}",
        // Long texts are cut between characters, never inside an escape,
        // a character's UTF-8 bytes or a surrogate pair's two escapes.
        R"({"payload":"{\"a\":\"\\\\\u00e9\"}\n\t\\ é ₹ 😀 \ud83d\ude00 \\\" end","n":[1]})",
        R"(["\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\","ééééééééééééééé"])",
    };
    for (const char* text : texts) {
        for (std::size_t run_bytes : {1u, 8u, 24u, 64u, 4096u}) {
            SCOPED_TRACE(std::string(text) + " / " + std::to_string(run_bytes));
            EXPECT_EQ(rebuilt(text, run_bytes), Json::parse(text));
        }
    }
}

TEST(AnswerParts, CutsAlongTheStructure) {
    std::string text = R"({"small":1,"list":[10,20,30,40],"deep":{"inner":[[1,2],[3,4]]}})";
    AnswerPlan plan = answer_parts(text, 6);
    EXPECT_EQ(plan.plan,
              R"({"o":[["small",0],["list",{"a":[1,2]}],["deep",{"o":[["inner",{"a":[3,4]}]]}]]})");
    std::vector<std::string> parts;
    for (const AnswerPart& part : plan.parts) {
        parts.push_back(answer_part_text(text, part));
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"1", "[10,20]", "[30,40]", "[[1,2]]", "[[3,4]]"}));
    // Within the part size, the whole text is one part.
    plan = answer_parts(text, text.size());
    EXPECT_EQ(plan.plan, "0");
    ASSERT_EQ(plan.parts.size(), 1u);
    EXPECT_EQ(answer_part_text(text, plan.parts[0]), text);
}

// A text that is not one JSON value is sent whole, for the page's parser to
// refuse as it would have refused the whole text.
TEST(AnswerParts, MalformedTextsGoWhole) {
    for (const char* text : {R"({"a":[1,2,],"b":3})", R"({"a":1,})", R"({"a":"unterminated)",
                             R"({"a":1} {"b":2})", R"({"a" 1})", R"({"a":[1 2]})", ""}) {
        SCOPED_TRACE(text);
        AnswerPlan plan = answer_parts(text, 2);
        EXPECT_EQ(plan.plan, "0");
        ASSERT_EQ(plan.parts.size(), 1u);
        EXPECT_EQ(answer_part_text(text, plan.parts[0]), text);
    }
}

}  // namespace
}  // namespace tallyfin::shell
