// The Flipkart analysis commands: row counts of an orders workbook and of a
// settlement workbook, and the full analysis of an orders workbook with one
// or more settlement workbooks and an optional ads report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core_pool.hpp"
#include "flipkart/flipkart_settlement.hpp"
#include "reading/delimited_reader.hpp"
#include "report/analysis_report.hpp"
#include "report/result.hpp"

namespace tallyfin {

// Number of order lines of the workbook's "Orders" sheet (rows below the
// header row with an order id, cancelled ones included); the error text bare
// when the workbook cannot be read or has no header row.
Result<std::uint64_t> count_flipkart_orders_rows(const std::string& path);

// Number of settlement rows the workbook's "Orders" sheet adds by itself
// (a row repeated within it counted once); the error text bare when the
// workbook cannot be read or has no header row.
Result<std::uint64_t> count_flipkart_settlement_rows(const std::string& path);

// The complete analysis. Reads the orders workbook, every settlement
// workbook and the ads report when a path is given (all at the same time
// when the plan is parallel), and adds the settlement workbooks into one set
// of totals in list order; the first failure in that order (orders,
// settlements, ads) is answered with its text, and a workbook that another
// program changed while it was read with file_changed_text.
Result<AnalysisReport> parse_flipkart_reports(const std::string& orders_path,
                                              const std::vector<std::string>& settlement_paths,
                                              const std::optional<std::string>& ads_path,
                                              const ReadingPlan& plan = {});

// The total ad spend of an ads report's text: the absolute amounts of its
// "ad spends" column (else its "ad spend" column) summed over the records.
Result<double> parse_flipkart_ads(std::string_view text);

// The field texts of a record, copied, in order.
std::vector<std::string> record_to_texts(const DelimitedRecord& record);

std::string ads_read_error_text(std::string_view error);
std::string ads_parse_error_text(std::string_view error);

// The fee line of one fee column, when some counted row charged it.
std::optional<FeeLine> flipkart_fee_line(const FeeAmounts& amounts, std::size_t entry);

// The fee lines of the charged fee columns, in table order.
std::vector<FeeLine> collect_flipkart_fee_lines(const FeeAmounts& amounts);

// The charged fee columns' lines, and an "other_fees" line for what the
// marketplace fee total holds beyond them when that differs by more than
// 0.01 either way.
FeeBreakdown build_flipkart_fee_lines(const FeeAmounts& amounts, double marketplace_fee_total);

}  // namespace tallyfin
