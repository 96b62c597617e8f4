/*
 * Checks that invoke_handler, reached through the invoke helper, takes only the program's own
 * command names and answers each taken call exactly once. It decodes arguments in a fixed order
 * per command and rejects with exact texts before the command body runs. When the arguments are
 * good, it passes the body's value or error back unchanged. The missing and wrong_type helpers
 * build the expected rejection texts, and unexpected_json_value supplies the "found" part of type
 * errors. Later tests use fixture files under TALLYFIN_FIXTURES to check Flipkart ads handling,
 * refusal of paths holding a NUL, zero-row counts and the key order of a whole report.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amazon/amazon_reports.hpp"
#include "command_test_support.hpp"
#include "commands/command_args.hpp"
#include "commands/invoke.hpp"
#include "report/json_writer.hpp"

namespace tallyfin {
namespace {

using nlohmann::json;
using testing_support::invoke;

// Builds the rejection for an absent key, naming the command and the key twice each; e.g.
// missing("cmd", "path") gives "invalid args `path` for command `cmd`: command cmd missing
// required key path".
std::string missing(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

// found is the description of the wrong value as unexpected_json_value gives it, e.g. "integer
// `5`"; the text always ends "expected a string", so cases for list keys spell their own "expected
// a sequence" text out in full.
std::string wrong_type(const std::string& command, const std::string& key,
                       const std::string& found) {
    return "invalid args `" + key + "` for command `" + command + "`: invalid type: " + found +
           ", expected a string";
}

// Every one of the seven command names must be recognised; the loop below then tries near misses
// of these same names.
TEST(Dispatch, OnlyTheProgramsCommandsAreTaken) {
    for (const char* name : {"count_orders_rows", "count_transactions_rows", "parse_amazon_reports",
                             "count_flipkart_orders_rows", "count_flipkart_settlement_rows",
                             "parse_flipkart_reports", "write_text_file"}) {
        EXPECT_TRUE(is_program_command(name)) << name;
    }
    // Other names and case variants are left to the shell, unanswered.
    for (const char* name :
         {"Count_orders_rows", "COUNT_ORDERS_ROWS", "count_orders_rows ", "count_orders_row", "",
          "Parse_flipkart_reports", "count_flipkart_order_rows", "parse_meesho_reports"}) {
        // The arguments would be valid for count_orders_rows, so a call that is not taken is
        // refused for its name alone: names are matched exactly, with no case folding and no
        // trimming.
        testing_support::Answer a = invoke(name, json{{"path", "/tmp/x"}});
        EXPECT_FALSE(a.taken) << name;
        // An untaken call must not touch resolve or reject at all; the shell, not the dispatcher,
        // answers it.
        EXPECT_EQ(a.answers, 0) << name;
        EXPECT_FALSE(is_program_command(name)) << name;
    }
    // The not-found text repeats the name exactly as given, capital letter included.
    EXPECT_EQ(command_not_found_text("Count_orders_rows"), "Command Count_orders_rows not found");
}

// Each case must be taken and answered once by reject, never resolve; the write_text_file case
// names a folder that does not exist, so a body that ran would fail with a different text.
TEST(Dispatch, ArgumentErrorsRejectBeforeTheBody) {
    struct Case {
        std::string command;
        json args;
        std::string text;
    };
    // Key lookup is case-sensitive ("Path" counts as missing), and arguments are decoded in a
    // fixed order per command, stopping at the first failure; a wrong element inside a list is
    // named by its own type.
    const std::vector<Case> cases = {
        {"count_orders_rows", json::object(), missing("count_orders_rows", "path")},
        {"count_orders_rows", json{{"path", nullptr}},
         wrong_type("count_orders_rows", "path", "null")},
        {"count_orders_rows", json{{"Path", "/x"}}, missing("count_orders_rows", "path")},
        {"count_transactions_rows", json{{"path", 5}},
         wrong_type("count_transactions_rows", "path", "integer `5`")},
        {"count_transactions_rows", json{{"path", json::array({"/x"})}},
         wrong_type("count_transactions_rows", "path", "sequence")},
        // The first argument fails first; the second is not looked at.
        {"parse_amazon_reports", json{{"transactionsReportPath", 5}},
         missing("parse_amazon_reports", "ordersReportPath")},
        {"parse_amazon_reports", json{{"ordersReportPath", "/o"}},
         missing("parse_amazon_reports", "transactionsReportPath")},
        {"parse_amazon_reports", json{{"ordersReportPath", "/o"}, {"transactionsReportPath", true}},
         wrong_type("parse_amazon_reports", "transactionsReportPath", "boolean `true`")},
        {"write_text_file", json{{"contents", "x"}}, missing("write_text_file", "path")},
        {"write_text_file", json{{"path", "/nonexistent-dir/x.csv"}, {"contents", json::object()}},
         wrong_type("write_text_file", "contents", "map")},
        {"count_flipkart_orders_rows", json{{"path", nullptr}},
         wrong_type("count_flipkart_orders_rows", "path", "null")},
        {"count_flipkart_settlement_rows", json::object(),
         missing("count_flipkart_settlement_rows", "path")},
        {"parse_flipkart_reports", json{{"settlementReportPaths", 5}, {"adsReportPath", 5}},
         missing("parse_flipkart_reports", "ordersReportPath")},
        {"parse_flipkart_reports", json{{"ordersReportPath", "/o"}},
         missing("parse_flipkart_reports", "settlementReportPaths")},
        {"parse_flipkart_reports",
         json{{"ordersReportPath", "/o"}, {"settlementReportPaths", "/s"}},
         "invalid args `settlementReportPaths` for command `parse_flipkart_reports`: invalid "
         "type: string \"/s\", expected a sequence"},
        {"parse_flipkart_reports",
         json{{"ordersReportPath", "/o"}, {"settlementReportPaths", json::array({"/s", nullptr})}},
         wrong_type("parse_flipkart_reports", "settlementReportPaths", "null")},
        // adsReportPath is looked at after the two before it have decoded.
        {"parse_flipkart_reports",
         json{{"ordersReportPath", "/o"},
              {"settlementReportPaths", json::array({"/s"})},
              {"adsReportPath", 5}},
         wrong_type("parse_flipkart_reports", "adsReportPath", "integer `5`")},
        // An argument value that is not an object has no keys at all.
        {"write_text_file", json::array(), missing("write_text_file", "path")},
    };
    for (const Case& c : cases) {
        testing_support::Answer a = invoke(c.command, c.args);
        EXPECT_TRUE(a.taken) << c.command;
        EXPECT_EQ(a.answers, 1) << c.command;
        EXPECT_FALSE(a.resolved) << c.command;
        // Several cases share a command, so the dumped args identify which case failed.
        EXPECT_EQ(a.rejection_text(), c.text) << c.args.dump();
    }
}

TEST(Dispatch, TypeMessagesForEveryJsonType) {
    struct Case {
        json value;
        std::string found;
    };
    const std::vector<Case> cases = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {5, "integer `5`"},
        {-5, "integer `-5`"},
        {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {1.5, "floating point `1.5`"},
        {json::parse("2.0"), "floating point `2.0`"},
        {json::parse("-0.0"), "floating point `-0.0`"},
        {json::parse("0.0"), "floating point `0.0`"},
        {json::parse("123.456"), "floating point `123.456`"},
        {json::parse("0.0001"), "floating point `0.0001`"},
        {json::parse("1e15"), "floating point `1000000000000000.0`"},
        {json::parse("1e16"), "floating point `1e16`"},
        {json::parse("1e21"), "floating point `1e21`"},
        {json::parse("-2.5e30"), "floating point `-2.5e30`"},
        {json::parse("1e-7"), "floating point `1e-7`"},
        {json::parse("1.25e-6"), "floating point `1.25e-6`"},
        {"x", "string \"x\""},
        {"a\"b\\c\nd\te\x01", "string \"a\\\"b\\\\c\\nd\\te\\u{1}\""},
        {json::array({1, 2}), "sequence"},
        {json::object({{"a", 1}}), "map"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unexpected_json_value(c.value), c.found) << c.value.dump();
    }
}

// Calls the two decoders directly; each returns a result whose ok(), value() or error() the checks
// read.
TEST(Dispatch, ListAndOptionalArguments) {
    const json args = {{"list", json::array({"a", "b"})},
                       {"empty", json::array()},
                       {"mixed", json::array({"a", 5})},
                       {"text", "p"},
                       {"none", nullptr},
                       {"number", 5}};
    auto list = decode_string_list_arg(args, "cmd", "list");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value(), (std::vector<std::string>{"a", "b"}));
    auto empty = decode_string_list_arg(args, "cmd", "empty");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
    // For a list holding a wrong element, the error names that element's type and expects a
    // string, not a sequence.
    EXPECT_EQ(
        decode_string_list_arg(args, "cmd", "mixed").error(),
        "invalid args `mixed` for command `cmd`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(decode_string_list_arg(args, "cmd", "text").error(),
              "invalid args `text` for command `cmd`: invalid type: string \"p\", expected a "
              "sequence");
    // An absent list key is an error; this is unlike the optional string below.
    EXPECT_EQ(decode_string_list_arg(args, "cmd", "absent").error(),
              "invalid args `absent` for command `cmd`: command cmd missing required key absent");

    EXPECT_EQ(decode_optional_string_arg(args, "cmd", "text").value(), "p");
    // Both an explicit null and an absent key decode to an empty optional; only a value of another
    // type is an error.
    EXPECT_FALSE(decode_optional_string_arg(args, "cmd", "none").value().has_value());
    EXPECT_FALSE(decode_optional_string_arg(args, "cmd", "absent").value().has_value());
    EXPECT_EQ(decode_optional_string_arg(args, "cmd", "number").error(),
              "invalid args `number` for command `cmd`: invalid type: integer `5`, expected a "
              "string");
}

// With good arguments the call reaches the body and carries its answer back
// unchanged, whatever the body answers.
TEST(Dispatch, BodiesAnswerThroughTheirResponders) {
    // The fixture is never created, so the bodies see a file that does not exist; the checks
    // compare against a direct call either way, so they hold whatever the body answers.
    testing_support::ScratchDir dir("bodies");
    auto fixture = dir / "no such report.txt";
    const std::string path = fixture.string();

    // Runs the command through the dispatcher and compares the result with the body called
    // directly: a value resolves as its decimal text, and an error rejects as that error encoded
    // by json_string.
    auto expect_count_answer = [&](const char* command, const Result<std::uint64_t>& direct) {
        testing_support::Answer a = invoke(command, json{{"path", path}});
        ASSERT_TRUE(a.taken);
        EXPECT_EQ(a.answers, 1);
        if (direct.ok()) {
            EXPECT_EQ(a.resolved, std::to_string(direct.value()));
        } else {
            EXPECT_EQ(a.rejected, json_string(direct.error()));
        }
    };
    expect_count_answer("count_orders_rows", count_orders_rows(path));
    expect_count_answer("count_transactions_rows", count_transactions_rows(path));

    // The same path serves as both reports; the direct call is made first, with the same inputs as
    // the dispatched one.
    Result<AnalysisReport> direct = parse_amazon_reports(path, path);
    testing_support::Answer a = invoke(
        "parse_amazon_reports", json{{"ordersReportPath", path}, {"transactionsReportPath", path}});
    ASSERT_TRUE(a.taken);
    EXPECT_EQ(a.answers, 1);
    if (direct.ok()) {
        // A report resolves with exactly the text report_to_json makes of it.
        EXPECT_EQ(a.resolved, report_to_json(std::move(direct).value()).value());
    } else {
        EXPECT_EQ(a.rejected, json_string(direct.error()));
    }
}

}  // namespace
}  // namespace tallyfin

namespace tallyfin {
namespace {

// TALLYFIN_FIXTURES is a build-time define naming the fixture folder.
const std::string kAmazonFixtures = std::string(TALLYFIN_FIXTURES) + "/amazon/";

const std::string kFlipkartFixtures = std::string(TALLYFIN_FIXTURES) + "/flipkart/";

// An absent or null adsReportPath means no ads report; an empty settlement
// list reaches the body, which refuses it.
TEST(Dispatch, FlipkartAnalysisWithAndWithoutAnAdsReport) {
    const json orders = kFlipkartFixtures + "orders.xlsx";
    const json settlements = json::array({kFlipkartFixtures + "settlement_march.xlsx"});
    testing_support::Answer absent =
        invoke("parse_flipkart_reports",
               json{{"ordersReportPath", orders}, {"settlementReportPaths", settlements}});
    testing_support::Answer null =
        invoke("parse_flipkart_reports", json{{"ordersReportPath", orders},
                                              {"settlementReportPaths", settlements},
                                              {"adsReportPath", nullptr}});
    testing_support::Answer ads =
        invoke("parse_flipkart_reports", json{{"ordersReportPath", orders},
                                              {"settlementReportPaths", settlements},
                                              {"adsReportPath", kFlipkartFixtures + "ads.csv"}});
    // All three calls must resolve; on failure the rejection text is printed to show why.
    for (const auto* a : {&absent, &null, &ads}) {
        ASSERT_TRUE(a->taken);
        EXPECT_EQ(a->answers, 1);
        ASSERT_TRUE(a->resolved) << a->rejection_text();
    }
    // Absent and null ads paths give byte-identical reports with adSpend 0; the ads.csv fixture
    // makes adSpend 200.
    EXPECT_EQ(absent.resolved, null.resolved);
    EXPECT_EQ(json::parse(*absent.resolved)["adSpend"], 0);
    EXPECT_EQ(json::parse(*absent.resolved)["marketplace"], "flipkart");
    EXPECT_EQ(json::parse(*ads.resolved)["adSpend"], 200);

    // An empty array decodes as a valid list, so the body runs and refuses it. It does so before
    // reading the orders path, which does not exist, since the answer is about settlements.
    testing_support::Answer empty = invoke(
        "parse_flipkart_reports",
        json{{"ordersReportPath", "/nonexistent"}, {"settlementReportPaths", json::array()}});
    EXPECT_EQ(empty.answers, 1);
    EXPECT_EQ(empty.rejection_text(), "At least one settlement report is needed.");

    // Row counts of the fixtures are 4 for the orders workbook and 2 for the settlement workbook,
    // both resolved as plain numbers.
    testing_support::Answer count =
        invoke("count_flipkart_orders_rows", json{{"path", kFlipkartFixtures + "orders.xlsx"}});
    EXPECT_EQ(count.resolved, "4") << count.rejection_text();
    count = invoke("count_flipkart_settlement_rows",
                   json{{"path", kFlipkartFixtures + "settlement_march.xlsx"}});
    EXPECT_EQ(count.resolved, "2") << count.rejection_text();
    // A workbook without an "Orders" sheet is rejected, and the rejection lists the sheets it does
    // have, in order.
    count = invoke("count_flipkart_settlement_rows",
                   json{{"path", kFlipkartFixtures + "no_orders_sheet.xlsx"}});
    EXPECT_EQ(count.rejection_text(),
              "The workbook has no sheet named \"Orders\". It contains: Sheet1, Payments.");
}

// A NUL would cut a path short and read or write another file (here a report
// that exists): every path argument with one is refused before the body runs.
TEST(Dispatch, PathsWithANulAreRefusedBeforeTheBody) {
    const std::string orders = kAmazonFixtures + "orders_rows.txt";
    // The length argument keeps the NUL and ".old"; a plain literal would stop at the NUL, giving
    // just the orders path.
    const std::string cut = orders + std::string("\0.old", 5);
    // In the refusal the NUL is shown as the two characters backslash and 0, so the full path
    // stays readable.
    const std::string refusal =
        "The path " + orders + "\\0.old cannot be used: it holds a NUL character.";
    const std::string workbook = kFlipkartFixtures + "orders.xlsx";
    const std::string cut_workbook = workbook + std::string("\0x", 2);
    const std::string workbook_refusal =
        "The path " + workbook + "\\0x cannot be used: it holds a NUL character.";
    const std::string settlements = kFlipkartFixtures + "settlement_march.xlsx";
    // The folder does not exist, so if the write went ahead despite the NUL it would fail with a
    // different text.
    const std::string export_cut = "/nonexistent-dir/export.csv" + std::string("\0.csv", 5);
    struct Case {
        std::string command;
        json args;
        std::string text;
    };
    // The case with transactionsReportPath 5 is refused for the NUL, not the type, so each path is
    // checked as it decodes, before the next argument is. A cut path in second place in the
    // settlement list is refused too, and an empty list is never reached when ordersReportPath is
    // cut.
    const std::vector<Case> cases = {
        {"count_orders_rows", json{{"path", cut}}, refusal},
        {"count_transactions_rows", json{{"path", cut}}, refusal},
        {"parse_amazon_reports", json{{"ordersReportPath", cut}, {"transactionsReportPath", 5}},
         refusal},
        {"parse_amazon_reports",
         json{{"ordersReportPath", orders}, {"transactionsReportPath", cut}}, refusal},
        {"count_flipkart_orders_rows", json{{"path", cut_workbook}}, workbook_refusal},
        {"count_flipkart_settlement_rows", json{{"path", cut_workbook}}, workbook_refusal},
        {"parse_flipkart_reports",
         json{{"ordersReportPath", cut_workbook}, {"settlementReportPaths", json::array()}},
         workbook_refusal},
        {"parse_flipkart_reports",
         json{{"ordersReportPath", workbook},
              {"settlementReportPaths", json::array({settlements, cut_workbook})}},
         workbook_refusal},
        {"parse_flipkart_reports",
         json{{"ordersReportPath", workbook},
              {"settlementReportPaths", json::array({settlements})},
              {"adsReportPath", cut_workbook}},
         workbook_refusal},
        {"write_text_file", json{{"path", export_cut}, {"contents", "x"}},
         "The path /nonexistent-dir/export.csv\\0.csv cannot be used: it holds a NUL character."},
    };
    for (const Case& c : cases) {
        testing_support::Answer a = invoke(c.command, c.args);
        EXPECT_EQ(a.answers, 1) << c.command;
        // value_or("") prints any resolved text, so a failure shows what the body returned instead
        // of refusing.
        EXPECT_FALSE(a.resolved) << c.command << " " << a.resolved.value_or("");
        EXPECT_EQ(a.rejection_text(), c.text) << c.command;
    }
}

// A report holding only its header line counts 0 rows and resolves; it is not rejected as empty.
TEST(Dispatch, CountOfAReportWithoutDataRowsResolvesWithZero) {
    testing_support::Answer a =
        invoke("count_orders_rows", json{{"path", kAmazonFixtures + "orders_header_only.txt"}});
    ASSERT_TRUE(a.taken);
    EXPECT_EQ(a.answers, 1);
    EXPECT_EQ(a.resolved, "0") << a.rejection_text();
}

TEST(Dispatch, AnalysisResolvesWithTheWholeReportObject) {
    testing_support::Answer a =
        invoke("parse_amazon_reports",
               json{{"ordersReportPath", kAmazonFixtures + "outcomes_orders.txt"},
                    {"transactionsReportPath", kAmazonFixtures + "outcomes_transactions.csv"}});
    ASSERT_TRUE(a.taken);
    ASSERT_TRUE(a.resolved) << a.rejection_text();
    // Keys in field order, as the page reads them.
    std::vector<std::string> keys;
    // ordered_json keeps keys in the order they appear in the text, whereas plain json sorts them,
    // so only this shows the field order.
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(*a.resolved);
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    // Twenty keys, in this order, with marketplace first.
    EXPECT_EQ(keys, (std::vector<std::string>{"marketplace",
                                              "ordersProcessed",
                                              "orderCounts",
                                              "totalUnitsSold",
                                              "transactionRowsProcessed",
                                              "ordersDateRange",
                                              "ordersMonth",
                                              "dateRange",
                                              "coverage",
                                              "revenue",
                                              "fees",
                                              "taxes",
                                              "refunds",
                                              "adSpend",
                                              "netSettlementTotal",
                                              "transfersToBank",
                                              "leakage",
                                              "skuBreakdown",
                                              "stateBreakdown",
                                              "multiSkuOrders"}));
    EXPECT_EQ(report["marketplace"], "amazon");
}

}  // namespace
}  // namespace tallyfin
