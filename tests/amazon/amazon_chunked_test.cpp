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
#include "analysis/record_chunks.hpp"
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

// A report that another program cuts or rewrites while it is read gives the
// full answer (it was read before), the answer of the file as it was when
// it was opened, or the changed-file text; never the figures of part of it.
// And the read stops at the cut: the zeros that the lost pages read as hold
// no line end, yet no chunk's reader runs on through them to the end.
class AmazonReportCut : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tallyfin-cut-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes a report of the fixture's header and `copies` copies of its
    // records, and gives its path.
    std::string write_big(const char* fixture, const char* name, int copies) {
        const std::string text = contents(amazon_fixture(fixture));
        const std::size_t header =
            text.starts_with("amazon-order-id") ? 0 : text.find("\"date/time\"");
        const std::size_t header_end = text.find('\n', header) + 1;
        std::string big = text.substr(0, header_end);
        const std::string body = text.substr(header_end);
        for (int i = 0; i < copies; ++i) {
            big += body;
        }
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << big;
        return path;
    }

    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path folder_;
};

TEST_F(AmazonReportCut, AnswersTheWholeFiguresOrTheChangedTextAndStopsAtTheCut) {
    // Hundreds of chunks of 16 KiB each.
    const std::string orders = write_big("realistic/orders.txt", "orders_whole.txt", 60);
    const std::string transactions =
        write_big("realistic/transactions.csv", "transactions_whole.csv", 16);
    const std::string cut = (folder_ / "cut").string();
    struct Read {
        const char* name;
        std::string whole;  // the report that is copied and cut
        std::function<std::string(const std::string&, const ReadingPlan&)> read;
    };
    const Read reads[] = {
        {"count_orders_rows", orders,
         [](const std::string& path, const ReadingPlan& plan) {
             return answer_text(count_orders_rows(path, plan));
         }},
        {"count_transactions_rows", transactions,
         [](const std::string& path, const ReadingPlan& plan) {
             return answer_text(count_transactions_rows(path, plan));
         }},
        {"parse_amazon_reports, orders cut", orders,
         [&](const std::string& path, const ReadingPlan& plan) {
             return answer_text(parse_amazon_reports(path, transactions, plan));
         }},
        {"parse_amazon_reports, transactions cut", transactions,
         [&](const std::string& path, const ReadingPlan& plan) {
             return answer_text(parse_amazon_reports(orders, path, plan));
         }},
    };
    struct Cut {
        const char* name;
        std::function<void(const std::string& path, const std::string& whole)> apply;
        bool empty_meanwhile;  // whether the file is empty for a moment
    };
    const Cut cuts[] = {
        {"cut to nothing",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(::truncate(path.c_str(), 0), 0);
         },
         false},
        {"cut to half",
         [](const std::string& path, const std::string& whole) {
             ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(whole.size() / 2)), 0);
         },
         false},
        // As a program that saves the report again does: emptied, then
        // written whole.
        {"written again",
         [](const std::string& path, const std::string& whole) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
         },
         true},
    };
    const ReadingPlan plans[] = {{true, 16 << 10}, {false, 16 << 10}};
    const std::uint64_t both_bytes = contents(orders).size() + contents(transactions).size();
    // A fresh copy of the whole report, dated well before any rewrite.
    auto copy_whole = [&](const std::string& whole_text) {
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole_text;
        std::filesystem::last_write_time(
            cut, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        const std::string whole_text = contents(r.whole);
        const std::string whole = r.read(r.whole, {});
        const std::string changed = file_changed_text(cut);
        std::ofstream(cut, std::ios::trunc).close();
        const std::string empty = r.read(cut, {});
        for (const Cut& c : cuts) {
            SCOPED_TRACE(c.name);
            // The answer of the file cut before it is opened.
            copy_whole(whole_text);
            c.apply(cut, whole_text);
            const std::string cut_before = r.read(cut, {});
            for (const ReadingPlan& plan : plans) {
                SCOPED_TRACE(plan_name(plan));
                copy_whole(whole_text);
                const auto started = std::chrono::steady_clock::now();
                EXPECT_TRUE(r.read(cut, plan) == whole);
                const auto read_time = std::chrono::steady_clock::now() - started;
                // Cuts spread over the time the whole read takes, until some
                // have fallen while the report was read.
                int changed_answers = 0;
                for (int cut_try = 0; cut_try < 40 && (cut_try < 6 || changed_answers == 0);
                     ++cut_try) {
                    const int eighths = 1 + cut_try % 7;
                    SCOPED_TRACE(std::to_string(eighths) + "/8 into the read");
                    copy_whole(whole_text);
                    const std::uint64_t looked_before = chunk_bytes_looked_at();
                    std::thread cutter([&] {
                        std::this_thread::sleep_for(read_time * eighths / 8);
                        c.apply(cut, whole_text);
                    });
                    const std::string answer = r.read(cut, plan);
                    cutter.join();
                    const std::uint64_t looked = chunk_bytes_looked_at() - looked_before;
                    if (answer.ends_with(changed)) {
                        ++changed_answers;
                    } else {
                        EXPECT_TRUE(answer == whole || answer == cut_before ||
                                    (c.empty_meanwhile && answer == empty))
                            << answer.substr(0, 300);
                    }
                    // The work stays linear in the reports wherever the cut
                    // falls.
                    EXPECT_LE(looked, 4 * both_bytes);
                }
                EXPECT_GT(changed_answers, 0);
            }
        }
    }
}

}  // namespace
}  // namespace tallyfin
