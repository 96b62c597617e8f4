// Throughput of the delimited-text reader, measured against libcsv and a
// plain newline count (the floor) on the same bytes in the same run.
//
//   reader_bench generate-csv PATH MEGABYTES
//   reader_bench generate-tsv PATH MEGABYTES
//   reader_bench run PATH (,|tab)
//   reader_bench lines PATH        (prints the file's LF count: the floor of
//                                   a whole process reading the file)
#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "reading/delimited_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Small deterministic generator so the data is the same on every machine.
struct Rng {
    // Seeded state for the xorshift steps below; the fixed nonzero start makes every generated
    // file identical from run to run.
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    // Three shift-and-xor steps on the state, so the sequence repeats exactly from the same seed.
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Reduces a draw to 0..n-1 by remainder, so n must be nonzero; below(8), for example, picks
    // one of the eight city slots.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// Appends every piece to `s` (plain appends: no temporary strings).
template <class... Parts>
void put(std::string& s, const Parts&... parts) {
    (s.append(std::string_view(parts)), ...);
}

std::string num(std::uint64_t v) {
    return std::to_string(v);
}

// Builds an amount such as "-12,345.07": whole rupees below 25000 with at most one thousands
// comma, then exactly two digits of paise, with a leading minus when asked.
std::string money(Rng& r, bool negative) {
    const unsigned rupees = r.below(25000);
    const unsigned paise = r.below(100);
    std::string out = negative ? "-" : "";
    // For 12345 this gives "12," and then "345" from %03u; the zero padding keeps 1005 as "1,005"
    // rather than "1,5".
    if (rupees >= 1000) {
        put(out, num(rupees / 1000), ",");
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03u", rupees % 1000);
        out += buf;
    } else {
        out += std::to_string(rupees);
    }
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%02u", paise);
    out += frac;
    return out;
}

std::string order_id(Rng& r) {
    char buf[32];
    // Dash-joined random digits with the last two parts zero-padded to seven places, so every id
    // has the same shape.
    std::snprintf(buf, sizeof buf, "40%u-%07u-%07u", r.below(10), r.below(10000000),
                  r.below(10000000));
    return buf;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kTypes[] = {"Order", "Order", "Order", "Refund", "Service Fees", "Transfer"};
// Indexed by the same draw as kCities, so each row's city and state stay a matching pair.
const char* const kStates[] = {"MAHARASHTRA", "Karnataka",   "TAMIL NADU",    "Delhi",
                               "Telangana",   "West Bengal", "Uttar Pradesh", "Gujarat"};
const char* const kCities[] = {"Mumbai",    "Bengaluru", "Chennai", "New Delhi",
                               "Hyderabad", "Kolkata",   "Lucknow", "Ahmedabad"};

// Writes a byte-order mark, two quoted preamble lines and a 30-column quoted header, then random
// rows until at least `megabytes` million bytes of rows are written; returns 1 if the stream has
// failed by the end.
int generate_csv(const char* path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF\"Includes Amazon Marketplace, Fulfillment by Amazon (FBA), and Amazon "
           "Webstore transactions\"\n"
           "\"All amounts in INR, unless specified\"\n";
    out << "\"date/time\",\"settlement id\",\"type\",\"order id\",\"sku\",\"description\","
           "\"quantity\",\"marketplace\",\"account type\",\"fulfillment\",\"order city\","
           "\"order state\",\"order postal\",\"tax collection model\",\"product sales\","
           "\"product sales tax\",\"shipping credits\",\"shipping credits tax\","
           "\"gift wrap credits\",\"giftwrap credits tax\",\"Regulatory Fee\","
           "\"Tax On Regulatory Fee\",\"promotional rebates\",\"promotional rebates tax\","
           "\"marketplace withheld tax\",\"selling fees\",\"fba fees\","
           "\"other transaction fees\",\"other\",\"total\"\n";
    Rng r;
    std::string line;
    // Decimal megabytes, and the last row may overshoot, so 2 gives a little over 2,000,000 bytes
    // of rows plus the header.
    const std::size_t limit = megabytes * 1000 * 1000;
    std::size_t written = 0;
    while (written < limit) {
        line.clear();
        const unsigned city = r.below(8);
        put(line, "\"", num(1 + r.below(28)), " ", kMonths[r.below(12)], " 2025 ",
            num(1 + r.below(12)), ":", num(10 + r.below(50)), ":", num(10 + r.below(50)),
            r.below(2) ? " am" : " pm", " UTC\",");
        put(line, num(10000000000ULL + r.below(100000)), ",");
        put(line, "\"", kTypes[r.below(6)], "\",");
        put(line, "\"", order_id(r), "\",");
        put(line, "\"SKU-", num(r.below(5000)), "\",");
        // About one description in twenty carries a doubled-quote pair inside its quoted field, so
        // each parser's escaped-quote path is exercised.
        put(line, "\"Cotton kurta, blue, size ", num(30 + r.below(20)),
            r.below(20) == 0 ? " \"\"festive\"\" edition" : "", "\",");
        put(line, num(1 + r.below(3)), ",");
        put(line, "\"amazon.in\",\"Standard Orders\",\"Amazon\",");
        put(line, "\"", kCities[city], "\",\"", kStates[city], "\",");
        put(line, num(400000 + r.below(99999)), ",\"\",");
        // Fifteen amount columns, the last seven (i from 8) negative; the unsigned total then
        // closes the row with a newline instead of a comma.
        for (int i = 0; i < 15; ++i)
            put(line, "\"", money(r, i >= 8), "\",");
        put(line, "\"", money(r, false), "\"\n");
        out << line;
        written += line.size();
    }
    return out ? 0 : 1;
}

// Same scheme for a tab-separated order report: unquoted fields, several left empty by adjacent
// tabs, and the same stop rule on written row bytes.
int generate_tsv(const char* path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "amazon-order-id\tmerchant-order-id\tpurchase-date\tlast-updated-date\torder-status\t"
           "fulfillment-channel\tsales-channel\torder-channel\turl\tship-service-level\t"
           "product-name\tsku\tasin\titem-status\tquantity\tcurrency\titem-price\titem-tax\t"
           "shipping-price\tshipping-tax\tgift-wrap-price\tgift-wrap-tax\t"
           "item-promotion-discount\tship-promotion-discount\tship-city\tship-state\t"
           "ship-postal-code\tship-country\tpromotion-ids\tis-business-order\n";
    const char* const statuses[] = {"Shipped - Delivered to Buyer", "Shipped", "Cancelled",
                                    "Shipped - Returned to Seller", "Pending", "Unshipped"};
    Rng r;
    std::string line;
    const std::size_t limit = megabytes * 1000 * 1000;
    std::size_t written = 0;
    while (written < limit) {
        line.clear();
        const unsigned city = r.below(8);
        char date[64];
        std::snprintf(date, sizeof date, "2025-%02u-%02uT%02u:%02u:%02u+05:30", 1 + r.below(12),
                      1 + r.below(28), r.below(24), r.below(60), r.below(60));
        // The same date text fills both date columns, and the doubled tab leaves the merchant
        // order id empty.
        put(line, order_id(r), "\t\t", date, "\t", date, "\t", statuses[r.below(6)],
            "\tAmazon\tAmazon.in\t\t\tStandard\t");
        put(line, "Cotton kurta for women, blue, size ", num(30 + r.below(20)), "\t");
        put(line, "SKU-", num(r.below(5000)), "\tB0", num(10000000 + r.below(89999999)),
            "\tShipped\t", num(1 + r.below(3)), "\tINR\t");
        for (int i = 0; i < 8; ++i)
            put(line, num(r.below(2500)), ".00\t");
        put(line, kCities[city], "\t", kStates[city], "\t", num(400000 + r.below(99999)),
            "\tIN\t\tfalse\n");
        out << line;
        written += line.size();
    }
    return out ? 0 : 1;
}

// Reads the file in 1 MiB chunks, calling `chunk` for each.
void read_chunks(const char* path, const std::function<void(const char*, std::size_t)>& chunk) {
    // Exits the process when the file cannot be opened; a read that returns zero or an error ends
    // the loop, and each chunk pointer is valid only during its callback.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        std::perror(path);
        std::exit(1);
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        chunk(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
}

struct Figure {
    // Starts huge so that the first timed run of best_of always replaces it.
    double seconds = 1e300;
    std::uint64_t records = 0;
    std::uint64_t check = 0;  // keeps the work from being optimised away
};

// Runs `body` `runs` times and keeps the whole Figure of the fastest run, so its records and check
// come from the same run as its time.
template <class F>
Figure best_of(int runs, F body) {
    Figure best;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        Figure f = body();
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (f.seconds < best.seconds)
            best = f;
    }
    return best;
}

// Tallies filled by the libcsv callbacks through their context pointer.
struct CsvCounts {
    std::uint64_t fields = 0;
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

// Counts the field and adds its length; the field bytes themselves are not read.
void on_field(void* data, std::size_t len, void* ctx) {
    (void)data;
    auto* c = static_cast<CsvCounts*>(ctx);
    ++c->fields;
    c->bytes += len;
}

void on_record(int, void* ctx) {
    ++static_cast<CsvCounts*>(ctx)->records;
}

// Times six ways through the same file, each the best of three runs, then prints throughput and
// ratios; `size` from the first pass is the byte count every MB/s figure uses.
int run(const char* path, char delim) {
    std::uint64_t size = 0;
    read_chunks(path, [&](const char*, std::size_t n) { size += n; });  // warms the page cache

    const Figure lines = best_of(3, [&] {
        Figure f;
        read_chunks(path, [&](const char* p, std::size_t n) {
            const char* end = p + n;
            // A bare memchr scan for LF with no field work, giving the floor the parsers are
            // compared with.
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++f.records;
                ++p;
            }
        });
        return f;
    });

    const Figure libcsv = best_of(3, [&] {
        Figure f;
        csv_parser parser;
        csv_init(&parser, 0);
        csv_set_delim(&parser, static_cast<unsigned char>(delim));
        CsvCounts counts;
        read_chunks(path, [&](const char* p, std::size_t n) {
            csv_parse(&parser, p, n, on_field, on_record, &counts);
        });
        // csv_fini flushes a last field and record that had no trailing newline, so the counts
        // cover the whole file.
        csv_fini(&parser, on_field, on_record, &counts);
        csv_free(&parser);
        f.records = counts.records;
        // Fields plus field bytes, so the callbacks' work has an observable result.
        f.check = counts.fields + counts.bytes;
        return f;
    });

    const Figure ours = best_of(3, [&] {
        Figure f;
        auto reader = tallyfin::DelimitedReader::from_file(path, delim);
        if (!reader.ok()) {
            std::fprintf(stderr, "%s\n", reader.error().c_str());
            std::exit(1);
        }
        tallyfin::DelimitedRecord rec;
        // Starts at 1 so the header line is included, matching the skipping road's 1 +
        // count_rest().read for the MISMATCH check below.
        f.records = 1;
        while (reader->next(rec)) {
            ++f.records;
            for (std::string_view field : rec.fields)
                f.check += field.size();
            f.check += rec.fields.size();
        }
        return f;
    });

    // Records only delimited (the row counts' road).
    const Figure skipped = best_of(3, [&] {
        Figure f;
        // The third argument, 256 KiB, is the same buffer size the lines command uses.
        auto reader = tallyfin::DelimitedReader::from_file(path, delim, 256 << 10);
        if (!reader.ok()) {
            std::fprintf(stderr, "%s\n", reader.error().c_str());
            std::exit(1);
        }
        f.records = 1 + reader->count_rest().read;
        return f;
    });

    // The transaction report's road: the whole file read and checked as
    // UTF-8, then read from memory.
    std::string text;
    // `text` is overwritten on each of the three runs and keeps the last run's contents for the
    // memory road below.
    const Figure whole = best_of(3, [&] {
        Figure f;
        auto r = tallyfin::read_file(path);
        if (!r.ok()) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            std::exit(1);
        }
        text = std::move(*r);
        // No records are set, so show prints this road with MB/s and time only.
        f.check = text.size();
        return f;
    });
    const Figure memory = best_of(3, [&] {
        Figure f;
        // Parses bytes already in memory, separating parse cost from file reading; records and
        // check are counted as in the file road.
        auto reader = tallyfin::DelimitedReader::from_text(text, delim);
        tallyfin::DelimitedRecord rec;
        f.records = 1;
        while (reader.next(rec)) {
            ++f.records;
            for (std::string_view field : rec.fields) {
                f.check += field.size();
            }
            f.check += rec.fields.size();
        }
        return f;
    });

    // Decimal megabytes: 500,000,000 bytes read in 0.25 s show as 2000.0 MB/s.
    const double mb = static_cast<double>(size) / 1e6;
    auto show = [&](const char* name, const Figure& f) {
        // Figures with no records, such as the read_file road, print throughput and time only.
        if (f.records == 0) {
            std::printf("  %-24s %8.1f MB/s  (%.3f s)\n", name, mb / f.seconds, f.seconds);
            return;
        }
        std::printf("  %-24s %8.1f MB/s %12.0f records/s  (%llu records, %.3f s)\n", name,
                    mb / f.seconds, static_cast<double>(f.records) / f.seconds,
                    static_cast<unsigned long long>(f.records), f.seconds);
    };
    std::printf("%s: %.1f MB, delimiter %s\n", path, mb, delim == '\t' ? "TAB" : "','");
    show("newline count (floor)", lines);
    show("libcsv 3", libcsv);
    show("tallyfin reader", ours);
    show("reader, records skipped", skipped);
    show("read_file + UTF-8 check", whole);
    show("reader from memory", memory);
    // Each ratio divides the other road's time by the reader's, so a value above 1 means the
    // reader was faster; 0.9 s over 0.3 s prints 3.00x.
    std::printf("  ratio reader / libcsv: %.2fx; reader / newline count: %.2f\n",
                libcsv.seconds / ours.seconds, lines.seconds / ours.seconds);
    std::printf("  ratio skipping reader / newline count: %.2f\n", lines.seconds / skipped.seconds);
    // Both counts include the header and come from the same file, so any difference between them
    // is printed.
    if (skipped.records != ours.records)
        std::printf("  MISMATCH: %llu records skipped, %llu read\n",
                    static_cast<unsigned long long>(skipped.records),
                    static_cast<unsigned long long>(ours.records));
    // A zero check means the reader returned no fields and no field bytes.
    if (ours.check == 0)
        std::printf("  (no fields read)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "generate-csv") == 0) {
        // strtoull gives 0 for a non-number, so the generators then write only their header lines.
        return generate_csv(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (argc == 4 && std::strcmp(argv[1], "generate-tsv") == 0) {
        return generate_tsv(argv[2], std::strtoull(argv[3], nullptr, 10));
    }
    if (argc == 3 && std::strcmp(argv[1], "lines") == 0) {
        // The same buffer size as the row counts use.
        std::uint64_t lines = 0;
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[2]);
            return 1;
        }
        std::vector<char> buf(256 << 10);
        // The loop stops at end of file or on a read error, and the count is printed either way.
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
            const char* p = buf.data();
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++lines;
                ++p;
            }
        }
        ::close(fd);
        std::printf("%llu\n", static_cast<unsigned long long>(lines));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
        // "tab" selects a tab; any other word uses its first character, so "," and ",x" both give
        // a comma.
        const char delim = std::strcmp(argv[3], "tab") == 0 ? '\t' : argv[3][0];
        return run(argv[2], delim);
    }
    std::fprintf(stderr,
                 "usage: reader_bench generate-csv|generate-tsv PATH MEGABYTES\n"
                 "       reader_bench run PATH (,|tab)\n"
                 "       reader_bench lines PATH\n");
    return 2;
}
