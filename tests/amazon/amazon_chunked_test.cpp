// The Amazon analysis and row counts read on many threads in tiny chunks,
// so that the cuts fall inside quoted fields, inside multi-byte characters,
// between CR and LF, on the byte-order mark, on blank lines and on an
// unreadable record: every answer is byte for byte the one-thread answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "amazon/amazon_reports.hpp"
#include "analysis/mapped_file.hpp"
#include "fixture_path.hpp"
#include "report/report_json.hpp"

namespace tallyfin {
namespace {

using testing::amazon_fixture;

// The answer as the page gets it: the JSON text, or the error text.
template <class T>
std::string answer_text(Result<T> result) {
    if (!result) {
        return "error: " + result.error();
    }
    if constexpr (std::is_same_v<T, AnalysisReport>) {
        auto json = report_to_json(std::move(result).value());
        return json ? *json : "error: " + json.error();
    } else {
        return std::to_string(*result);
    }
}

// One thread with chunks of every size, many threads with chunks of one
// byte (a chunk per line) and up.
const ReadingPlan kPlans[] = {{false, 1},  {false, 7},      {true, 1},      {true, 2},
                              {true, 3},   {true, 5},       {true, 11},     {true, 64},
                              {true, 977}, {true, 1 << 20}, {true, 1 << 30}};

std::string plan_name(const ReadingPlan& plan) {
    return std::string(plan.parallel ? "many threads" : "one thread") + ", chunks of " +
           std::to_string(plan.chunk_bytes) + " bytes";
}

TEST(AmazonChunkedReading, GivesTheOneThreadAnswerByteForByte) {
    struct Case {
        const char* orders;
        const char* transactions;
    };
    const Case cases[] = {
        // Byte-order marks, CR LF with bare CR and LF, blank lines, Hindi and
        // emoji texts, inch marks in unquoted fields, quoted fields holding
        // tabs, commas, doubled quotes and line ends.
        {"chunks_orders.txt", "chunks_transactions.csv"},
        {"orders_quoted_line_ends.txt", "transactions_quoted_line_ends.csv"},
        {"realistic/orders.txt", "realistic/transactions.csv"},
        {"leakage_orders.txt", "leakage_transactions.csv"},
        // Unreadable records: the first one is the one reported.
        {"orders_invalid_utf8.txt", "chunks_transactions.csv"},
        {"chunks_orders.txt", "transactions_invalid_record.csv"},
        {"orders_header_only.txt", "transactions_header_only.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.orders) + " + " + c.transactions);
        const std::string orders = amazon_fixture(c.orders);
        const std::string transactions = amazon_fixture(c.transactions);
        const std::string report =
            answer_text(parse_amazon_reports(orders, transactions, kOneThread));
        const std::string orders_count = answer_text(count_orders_rows(orders, kOneThread));
        const std::string transactions_count =
            answer_text(count_transactions_rows(transactions, kOneThread));
        for (const ReadingPlan& plan : kPlans) {
            SCOPED_TRACE(plan_name(plan));
            EXPECT_EQ(answer_text(parse_amazon_reports(orders, transactions, plan)), report);
            EXPECT_EQ(answer_text(count_orders_rows(orders, plan)), orders_count);
            EXPECT_EQ(answer_text(count_transactions_rows(transactions, plan)), transactions_count);
        }
    }
}

TEST(AmazonChunkedReading, TheFirstUnreadableRecordIsTheOneReported) {
    const std::string orders = amazon_fixture("orders_invalid_utf8.txt");
    for (const ReadingPlan& plan : kPlans) {
        SCOPED_TRACE(plan_name(plan));
        EXPECT_EQ(answer_text(parse_amazon_reports(
                      orders, amazon_fixture("leakage_transactions.csv"), plan)),
                  "error: Failed to parse orders report: the file is not a text report: line 3 "
                  "holds bytes that are not UTF-8 text");
        // The record that does not read is left out of the count.
        EXPECT_EQ(answer_text(count_orders_rows(orders, plan)), "2");
    }
}

// A report cut to nothing by another program while it is read gives the
// full answer (it was read before the cut) or the changed-file text, never
// the figures of part of it.
class AmazonReportCut : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tallyfin-cut-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes a report of `rows` copies of the fixture's records.
    std::string write_big(const char* fixture, const char* name, int copies) {
        std::ifstream in(amazon_fixture(fixture), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t header_end = text.find('\n') + 1;
        const std::string header = text.substr(0, header_end);
        const std::string body = text.substr(header_end);
        const std::string path = (folder_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out << header;
        for (int i = 0; i < copies; ++i) {
            out << body;
        }
        return path;
    }

    // The answer of `read` on a fresh copy of the report at `whole` while
    // another thread cuts the copy after `delay`.
    template <class Read>
    std::string answer_while_cut(const std::string& whole, const std::string& path,
                                 std::chrono::microseconds delay, Read&& read) {
        std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing);
        std::thread cutter([&] {
            std::this_thread::sleep_for(delay);
            (void)::truncate(path.c_str(), 0);
        });
        std::string answer = read();
        cutter.join();
        return answer;
    }

    std::filesystem::path folder_;
};

TEST_F(AmazonReportCut, AnswersTheWholeFiguresOrTheChangedText) {
    const std::string orders = write_big("realistic/orders.txt", "orders_whole.txt", 100);
    const std::string transactions =
        write_big("realistic/transactions.csv", "transactions_whole.csv", 30);
    const std::string cut = (folder_ / "cut").string();
    struct Case {
        const char* name;
        std::string whole;  // the report that is copied and cut
        std::function<std::string(const std::string&)> read;
    };
    const Case cases[] = {
        {"count_orders_rows", orders,
         [](const std::string& path) { return answer_text(count_orders_rows(path)); }},
        {"count_transactions_rows", transactions,
         [](const std::string& path) { return answer_text(count_transactions_rows(path)); }},
        {"parse_amazon_reports, orders cut", orders,
         [&](const std::string& path) {
             return answer_text(parse_amazon_reports(path, transactions));
         }},
        {"parse_amazon_reports, transactions cut", transactions,
         [&](const std::string& path) { return answer_text(parse_amazon_reports(orders, path)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = c.read(c.whole);
        std::ofstream(cut, std::ios::trunc).close();
        const std::string empty = c.read(cut);  // cut before it was opened
        const std::string changed = "error: " + file_changed_text(cut);
        for (int delay : {0, 200, 1000, 3000, 10000, 30000}) {
            SCOPED_TRACE(delay);
            const std::string answer = answer_while_cut(
                c.whole, cut, std::chrono::microseconds(delay), [&] { return c.read(cut); });
            if (answer != whole && answer != empty) {
                EXPECT_TRUE(answer.ends_with(changed.substr(7))) << answer.substr(0, 200);
            }
        }
    }
}

}  // namespace
}  // namespace tallyfin
