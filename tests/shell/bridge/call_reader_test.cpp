#include "shell/bridge/call_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace tallyfin::shell {
namespace {

using Json = nlohmann::json;

Json bytes(std::vector<std::uint8_t> values) {
    return Json::binary(std::move(values));
}

// Lists of whole numbers from 0 to 255 under "rgba", "bytes" or "icon" are
// kept as bytes; any other list, or one that holds anything else, stays a
// list, and the value is otherwise the one the library's reader gives.
TEST(CallReader, KeepsListsOfBytesAsBytes) {
    struct Case {
        const char* text;
        Json value;
        bool has_bytes;
    };
    const std::vector<Case> cases = {
        {R"({"args":{"rgba":[0,1,255],"width":1}})",
         Json{{"args", {{"rgba", bytes({0, 1, 255})}, {"width", 1}}}}, true},
        {R"({"bytes":[]})", Json{{"bytes", bytes({})}}, true},
        {R"({"items":[{"icon":[7,8]},{"icon":"/a.png"}]})",
         Json{{"items", {{{"icon", bytes({7, 8})}}, {{"icon", "/a.png"}}}}}, true},
        {R"({"bytes":[1,2,256]})", Json{{"bytes", {1, 2, 256}}}, false},
        {R"({"bytes":[1,-2]})", Json{{"bytes", {1, -2}}}, false},
        {R"({"bytes":[1,2.5]})", Json{{"bytes", {1, 2.5}}}, false},
        {R"({"bytes":[1,[2]]})", Json::parse(R"({"bytes":[1,[2]]})"), false},
        {R"({"bytes":[1,{"a":2}]})", Json::parse(R"({"bytes":[1,{"a":2}]})"), false},
        {R"({"values":[1,2,3]})", Json{{"values", {1, 2, 3}}}, false},
        {R"([[1,2],{"rgba":[3]}])", Json::array({Json::array({1, 2}), Json{{"rgba", bytes({3})}}}),
         true},
        {R"({"a":1,"a":2})", Json{{"a", 2}}, false},
        {R"("text")", Json("text"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<ReadCall> read = read_call_json(c.text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->value, c.value);
        EXPECT_EQ(read->has_bytes, c.has_bytes);
        // Given back as lists, the value is the library's own.
        restore_byte_lists(read->value);
        EXPECT_EQ(read->value, Json::parse(c.text));
    }
}

TEST(CallReader, RefusesWhatIsNotOneJsonValue) {
    for (const char* text : {"", "{", "{} {}", "[1,]", R"({"bytes":[1,2})", "nul", "\"\xff\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_call_json(text));
    }
    // A reading told to stop stops.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(read_call_json(R"({"a":[1,2,3]})", &stop));
}

}  // namespace
}  // namespace tallyfin::shell
