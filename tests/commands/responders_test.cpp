/*
 * Checks the responders that turn a body's result into exactly one resolve or reject on a
 * CommandCall. Recorder makes a call whose callbacks count the answers and keep the last text.
 * Counts resolve as bare decimal numbers, reports as their report_to_json text and success without
 * a value as null, while any error rejects as a JSON string.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "commands/responders.hpp"

namespace tallyfin {
namespace {

// The callbacks capture this, so a Recorder must outlive the calls it makes and stay where it is.
struct Recorder {
    int answers = 0;
    std::string resolved;
    std::string rejected;
    CommandCall call() {
        CommandCall c;
        c.name = "test";
        c.resolve = [this](std::string json) {
            ++answers;
            resolved = std::move(json);
        };
        c.reject = [this](std::string json) {
            ++answers;
            rejected = std::move(json);
        };
        return c;
    }
};

TEST(Responders, CountsResolveAsPlainNumbers) {
    // Zero, a middle value and the uint64 maximum all resolve as plain digits with no quotes.
    for (std::uint64_t n :
         {std::uint64_t{0}, std::uint64_t{42}, std::numeric_limits<std::uint64_t>::max()}) {
        Recorder r;
        CommandCall c = r.call();
        respond_with_count(c, n);
        EXPECT_EQ(r.answers, 1);
        EXPECT_EQ(r.resolved, std::to_string(n));
    }
}

TEST(Responders, ErrorTextsRejectAsJsonStrings) {
    const std::string text = "Could not read \"C:\\a\\b.txt\":\nbad \x01 \u20b9";
    const std::string expected = R"("Could not read \"C:\\a\\b.txt\":\nbad \u0001 )"
                                 "\u20b9\"";
    {
        Recorder r;
        CommandCall c = r.call();
        respond_with_count(c, make_error(text));
        EXPECT_EQ(r.answers, 1);
        EXPECT_EQ(r.rejected, expected);
    }
    {
        Recorder r;
        CommandCall c = r.call();
        respond_with_report(c, make_error(text));
        EXPECT_EQ(r.answers, 1);
        EXPECT_EQ(r.rejected, expected);
    }
    {
        Recorder r;
        CommandCall c = r.call();
        respond_with_nothing(c, make_error(text));
        EXPECT_EQ(r.answers, 1);
        EXPECT_EQ(r.rejected, expected);
    }
}

TEST(Responders, ReportResolvesWithItsJsonAndNothingWithNull) {
    AnalysisReport report;
    report.marketplace = "amazon";
    const std::string json = report_to_json(report).value();
    Recorder r;
    CommandCall c = r.call();
    respond_with_report(c, std::move(report));
    EXPECT_EQ(r.answers, 1);
    EXPECT_EQ(r.resolved, json);
    // rfind with position 0 tests for a prefix: the JSON opens with marketplace as its first key.
    EXPECT_EQ(r.resolved.rfind(R"({"marketplace":"amazon",)", 0), 0u);

    Recorder n;
    CommandCall c2 = n.call();
    // Status() is success, and respond_with_nothing resolves it with the JSON literal null.
    respond_with_nothing(c2, Status());
    EXPECT_EQ(n.answers, 1);
    EXPECT_EQ(n.resolved, "null");
}

}  // namespace
}  // namespace tallyfin
