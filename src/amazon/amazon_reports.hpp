// The Amazon analysis commands: row counts of the two reports and the full
// analysis of an orders report with its transaction report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/core_pool.hpp"
#include "report/analysis_report.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Each of these reads its reports as the plan says (on the pool's cores by
// default); every plan gives the same answer. A report that another program
// changed while it was read answers file_changed_text.

// Number of data records of a tab-delimited Amazon orders report that read
// without error; the error text (bare) when the file cannot be opened or its
// header lacks a required column.
Result<std::uint64_t> count_orders_rows(const std::string& path, const ReadingPlan& plan = {});

// Number of data records of an Amazon transaction report (after its preamble)
// that read without error; the error text (bare) when the file cannot be read,
// is not UTF-8, has no header line or lacks a required column.
Result<std::uint64_t> count_transactions_rows(const std::string& path,
                                              const ReadingPlan& plan = {});

// The complete analysis of an Amazon orders report and transaction report,
// the two read at the same time when the plan is parallel.
// Failures carry "Failed to parse orders report: " or
// "Failed to parse transactions report: " before the reader's text (the
// orders report's failure when both fail).
Result<AnalysisReport> parse_amazon_reports(const std::string& orders_path,
                                            const std::string& transactions_path,
                                            const ReadingPlan& plan = {});

}  // namespace tallyfin
