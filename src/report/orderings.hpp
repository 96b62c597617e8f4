// The fixed orders of the report's lists.
//
// The analyses collect most lists from hash maps, whose order is not
// defined; each list is put in order by one of these stable sorts before it
// goes into the report. Texts compare byte-wise (unsigned bytes, a prefix
// first); numbers numerically with -0 equal to +0, and a NaN key after every
// number in ascending and descending lists alike, two NaN keys being equal.
// Every comparison is a strict weak order, so no content can break a sort.
#pragma once

#include <vector>

#include "report/analysis_report.hpp"

namespace tallyfin {

// sku ascending.
void sort_sku_rows(std::vector<SkuBreakdownRow>& rows);
// sku ascending.
void sort_multi_sku_lines(std::vector<MultiSkuLine>& lines);
// ordersTotal descending, then state ascending.
void sort_state_rows(std::vector<StateBreakdownRow>& rows);
// settlement descending (NaN last), then orderId ascending.
void sort_amazon_multi_sku_orders(std::vector<MultiSkuOrder>& orders);
// orderId ascending.
void sort_flipkart_multi_sku_orders(std::vector<MultiSkuOrder>& orders);
// itemPrice descending (NaN last); equal prices keep their input order.
void sort_amazon_unsettled_orders(std::vector<UnsettledOrder>& orders);
// orderId ascending.
void sort_flipkart_unsettled_orders(std::vector<UnsettledOrder>& orders);
// excess descending (NaN last); equal excesses keep their input order.
void sort_fee_outliers(std::vector<FeeOutlier>& outliers);
// ascending, NaN last.
void sort_fee_amounts(std::vector<double>& amounts);

// The comparisons themselves, for callers that order other sequences the
// same way. Each gives true when a comes before b.
bool text_before(std::string_view a, std::string_view b);
bool number_before_ascending(double a, double b);
bool number_before_descending(double a, double b);
// Equal in the sense of the number orderings: -0 == +0, NaN == NaN.
bool numbers_equivalent(double a, double b);

}  // namespace tallyfin
