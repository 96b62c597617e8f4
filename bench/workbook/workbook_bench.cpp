// Generates a settlement-like "Orders" sheet and times read_sheet_rows on it.
//   workbook_bench generate OUT.xlsx ROWS COLS
//   workbook_bench run FILE.xlsx [REPEATS]
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reading/workbook/workbook.hpp"

namespace {

// Writes a header row of "Column N (Rs.)" and then `rows` data rows on a sheet named "Orders";
// columns cycle through twelve kinds, so any width works. Returns 1 when closing the workbook
// fails.
int generate(const char* path, int rows, int cols) {
    lxw_workbook* wb = workbook_new(path);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Orders");
    const char* statuses[] = {"Delivered", "Returned", "Cancelled", "In Transit", "RTO"};
    const char* states[] = {"Karnataka", "Maharashtra", "Tamil Nadu",  "Delhi",
                            "Kerala",    "Gujarat",     "West Bengal", "Punjab"};
    char buffer[64];
    for (int c = 0; c < cols; ++c) {
        std::snprintf(buffer, sizeof buffer, "Column %d (Rs.)", c);
        worksheet_write_string(ws, 0, c, buffer, nullptr);
    }
    unsigned seed = 12345;
    // A fixed-seed linear congruential step; only bits 8 to 31 are returned, giving values below
    // 16,777,216.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            switch (c % 12) {
                case 0:
                    // Row r gets "OD" plus 400000000 + r zero-padded to twelve digits, so order
                    // ids are unique per row.
                    std::snprintf(buffer, sizeof buffer, "OD%012d", 400000000 + r);
                    worksheet_write_string(ws, r, c, buffer, nullptr);
                    break;
                case 1:
                    std::snprintf(buffer, sizeof buffer, "SKU-%03u", next() % 300);
                    worksheet_write_string(ws, r, c, buffer, nullptr);
                    break;
                case 2:
                    worksheet_write_string(ws, r, c, statuses[next() % 5], nullptr);
                    break;
                case 3:
                    worksheet_write_string(ws, r, c, states[next() % 8], nullptr);
                    break;
                case 4:
                    worksheet_write_number(ws, r, c, static_cast<double>(next() % 5 + 1), nullptr);
                    break;
                default:
                    // Amounts from -5000.00 to 14999.99: next() % 2000000 gives 0..1999999, less
                    // 500000, divided by 100.
                    worksheet_write_number(
                        ws, r, c, (static_cast<int>(next() % 2000000) - 500000) / 100.0, nullptr);
                    break;
            }
        }
    }
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

// User plus system processor time of the whole process so far, in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first call runs on fresh process memory (every page first touched);
// later calls reuse what the allocator kept, as a long-running program does.
// The first call's processor time is given beside its wall time: on a busy
// machine it is the steadier figure.
int run(const std::string& path, int repeats) {
    double first = 0;
    double first_cpu = 0;
    // Starts far above any real time so the first repeat always sets it.
    double best = 1e30;
    std::size_t cells = 0;
    std::size_t text = 0;
    double rss_first = 0;
    for (int i = 0; i < repeats; ++i) {
        // Processor time is taken around the same call as the wall clock so the two can be
        // compared.
        const double cpu_start = cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        auto rows = tallyfin::read_sheet_rows(path, "Orders");
        auto stop = std::chrono::steady_clock::now();
        const double cpu = cpu_seconds() - cpu_start;
        if (!rows.ok()) {
            std::fprintf(stderr, "%s\n", rows.error().c_str());
            return 1;
        }
        // Counts every cell of the grid, empty or not.
        cells = rows->size() * rows->width();
        text = 0;
        for (std::size_t r = 0; r < rows->size(); ++r) {
            for (std::string_view cell : rows->row(r))
                text += cell.size();
        }
        double seconds = std::chrono::duration<double>(stop - start).count();
        // Only the first repeat's time, processor time and memory are kept; later repeats only
        // compete for the best time.
        if (i == 0) {
            first = seconds;
            first_cpu = cpu;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            // ru_maxrss is the peak so far; divided by 1024 it is MiB where the kernel reports
            // KiB, as Linux does. Read right after the first call, it covers that call's peak.
            rss_first = usage.ru_maxrss / 1024.0;
        }
        if (seconds < best)
            best = seconds;
    }
    // 52,428,800 text bytes give 50.0 MiB; the RSS ratio divides peak memory by this.
    const double text_mib = text / 1048576.0;
    std::printf(
        "read_sheet_rows: %zu cells, %.1f MiB of text; first call %.3f s (%.3f s of processor "
        "time) = %.2f million cells/s; best of %d %.3f s = %.2f million cells/s; peak RSS %.0f "
        "MiB = %.1fx the text\n",
        cells, text_mib, first, first_cpu, cells / first / 1e6, repeats, best, cells / best / 1e6,
        rss_first, rss_first / text_mib);
    // The same figures again as key=value pairs on one line.
    std::printf("RESULT first=%.6f best=%.6f cpu=%.6f cells=%zu rss_mib=%.1f text_mib=%.1f\n",
                first, best, first_cpu, cells, rss_first, text_mib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5) {
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "run" && argc >= 3) {
        // Three repeats unless a count is given.
        return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    }
    std::fprintf(stderr, "usage: workbook_bench generate OUT ROWS COLS | run FILE [REPEATS]\n");
    return 2;
}
