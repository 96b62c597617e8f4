// A report path that names a named pipe, a device or a folder: every command
// that reads reports answers at once that it is not a file the program can
// read, without waiting for a writer and without reading a device that
// never ends.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "command_test_support.hpp"

namespace tallyfin {
namespace {

using nlohmann::json;
using testing_support::invoke;

const std::string kFixtures = std::string(TALLYFIN_FIXTURES);

// Writes a short text into the named pipe each time a reader opens it, so
// that a reader that opens the pipe gets an answer instead of waiting for
// ever; stopped by the destructor, whether a reader came or not.
class PipeWriter {
  public:
    explicit PipeWriter(std::string path)
        : path_(std::move(path)), thread_([this] {
              // A reader that goes away unread makes the write fail here,
              // not end the program.
              sigset_t pipe_signal;
              sigemptyset(&pipe_signal);
              sigaddset(&pipe_signal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
              while (!done_) {
                  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                  if (fd < 0) {
                      return;
                  }
                  if (!done_) {
                      (void)!::write(fd, "a,b\n1,2\n", 8);
                  }
                  ::close(fd);
              }
          }) {}
    ~PipeWriter() {
        done_ = true;
        // A reader of our own lets a writer still waiting go on.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }

  private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(ReportFiles, APathThatIsNotARegularFileIsRefusedAtOnce) {
    testing_support::ScratchDir dir("report-files");
    const std::string pipe = (dir / "pipe.csv").string();
    const std::string zero = (dir / "zero.csv").string();
    const std::string folder = (dir / "folder.csv").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(folder);
    const std::string orders = kFixtures + "/amazon/realistic/orders.txt";
    const std::string transactions = kFixtures + "/amazon/realistic/transactions.csv";
    const std::string workbook = kFixtures + "/flipkart/orders.xlsx";
    const std::string settlement = kFixtures + "/flipkart/settlement_march.xlsx";

    struct Case {
        const char* command;
        std::function<json(const std::string&)> args;
        // The answer for the path, named as what it is.
        std::function<std::string(const std::string& path, const std::string& kind)> text;
    };
    auto report_text = [](const std::string& path, const std::string& kind) {
        return "The path " + path + " is a " + kind + ", not a file the program can read.";
    };
    auto workbook_text = [](const std::string& path, const std::string& kind) {
        return "Could not open " + path + " as a spreadsheet: it is a " + kind +
               ", not a file the program can read.";
    };
    const Case cases[] = {
        {"count_orders_rows",
         [](const std::string& p) {
             return json{{"path", p}};
         },
         report_text},
        {"count_transactions_rows",
         [](const std::string& p) {
             return json{{"path", p}};
         },
         report_text},
        {"parse_amazon_reports",
         [&](const std::string& p) {
             return json{{"ordersReportPath", p}, {"transactionsReportPath", transactions}};
         },
         [&](const std::string& p, const std::string& kind) {
             return "Failed to parse orders report: " + report_text(p, kind);
         }},
        {"parse_amazon_reports",
         [&](const std::string& p) {
             return json{{"ordersReportPath", orders}, {"transactionsReportPath", p}};
         },
         [&](const std::string& p, const std::string& kind) {
             return "Failed to parse transactions report: " + report_text(p, kind);
         }},
        {"count_flipkart_orders_rows",
         [](const std::string& p) {
             return json{{"path", p}};
         },
         workbook_text},
        {"count_flipkart_settlement_rows",
         [](const std::string& p) {
             return json{{"path", p}};
         },
         workbook_text},
        {"parse_flipkart_reports",
         [&](const std::string& p) {
             return json{{"ordersReportPath", p},
                         {"settlementReportPaths", json::array({settlement})}};
         },
         workbook_text},
        {"parse_flipkart_reports",
         [&](const std::string& p) {
             return json{{"ordersReportPath", workbook},
                         {"settlementReportPaths", json::array({settlement, p})}};
         },
         workbook_text},
        {"parse_flipkart_reports",
         [&](const std::string& p) {
             return json{{"ordersReportPath", workbook},
                         {"settlementReportPaths", json::array({settlement})},
                         {"adsReportPath", p}};
         },
         [&](const std::string& p, const std::string& kind) {
             return "Could not read the ads report: " + report_text(p, kind);
         }},
    };
    // The device comes last: a reader that reads it would not come back.
    const struct {
        std::string path;
        const char* kind;
    } paths[] = {{pipe, "named pipe"}, {folder, "folder"}, {zero, "device"}};
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        if (p.path == zero && HasFailure()) {
            GTEST_SKIP() << "not reading /dev/zero after the failures above";
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command + c.args(p.path).dump());
            testing_support::Answer answer;
            {
                const PipeWriter writer(pipe);
                answer = invoke(c.command, c.args(p.path));
            }
            EXPECT_EQ(answer.answers, 1);
            EXPECT_EQ(answer.rejection_text(), c.text(p.path, p.kind));
        }
    }
}

}  // namespace
}  // namespace tallyfin
