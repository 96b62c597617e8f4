// The JSON form of the analysis report and of each of its records.
//
// Each writer appends its record as one JSON object whose keys are the
// record's fields in declaration order; every key is always written.
// report_to_json (analysis_report.hpp) writes the whole report with them.
#pragma once

#include "report/analysis_report.hpp"
#include "report/json_writer.hpp"

namespace tallyfin {

void order_counts_to_json(JsonWriter& w, const OrderCounts& v);
void date_span_to_json(JsonWriter& w, const DateSpan& v);
void coverage_to_json(JsonWriter& w, const Coverage& v);
void revenue_to_json(JsonWriter& w, const Revenue& v);
void fee_breakdown_to_json(JsonWriter& w, const FeeBreakdown& v);
void fee_line_to_json(JsonWriter& w, const FeeLine& v);
void taxes_to_json(JsonWriter& w, const Taxes& v);
void refunds_to_json(JsonWriter& w, const Refunds& v);
void leakage_to_json(JsonWriter& w, const Leakage& v);
void unsettled_order_to_json(JsonWriter& w, const UnsettledOrder& v);
void fee_outlier_to_json(JsonWriter& w, const FeeOutlier& v);
void sku_breakdown_row_to_json(JsonWriter& w, const SkuBreakdownRow& v);
void state_breakdown_row_to_json(JsonWriter& w, const StateBreakdownRow& v);
void multi_sku_order_to_json(JsonWriter& w, const MultiSkuOrder& v);
void multi_sku_line_to_json(JsonWriter& w, const MultiSkuLine& v);
void analysis_report_to_json(JsonWriter& w, const AnalysisReport& v);

}  // namespace tallyfin
