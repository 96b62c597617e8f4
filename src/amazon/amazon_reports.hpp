// The Amazon analysis commands: row counts of the two reports and the full
// analysis of an orders report with its transaction report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "report/analysis_report.hpp"
#include "report/result.hpp"

namespace tallyfin {

// The read buffer of the two row counts: small enough to stay in the cache
// and to cost few page faults, large enough that refills are rare.
inline constexpr std::size_t kCountBufferSize = std::size_t{256} << 10;

// Number of data records of a tab-delimited Amazon orders report that read
// without error; the error text (bare) when the file cannot be opened or its
// header lacks a required column.
Result<std::uint64_t> count_orders_rows(const std::string& path);

// Number of data records of an Amazon transaction report (after its preamble)
// that read without error; the error text (bare) when the file cannot be read,
// is not UTF-8, has no header line or lacks a required column.
Result<std::uint64_t> count_transactions_rows(const std::string& path);

// The complete analysis of an Amazon orders report and transaction report.
// Failures carry "Failed to parse orders report: " or
// "Failed to parse transactions report: " before the reader's text.
Result<AnalysisReport> parse_amazon_reports(const std::string& orders_path,
                                            const std::string& transactions_path);

}  // namespace tallyfin
