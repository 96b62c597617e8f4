/*
 * Copies a SKU's outcome counters into its breakdown row and derives its return rate: returned and
 * rto orders as a percentage of all orders.
 */
#include "analysis/sku_outcome_counts.hpp"

#include "analysis/report_fields.hpp"

namespace tallyfin {

double return_rate_of(std::int64_t returned, std::int64_t rto, std::int64_t total) {
    if (total <= 0) {
        return 0.0;
    }
    std::int64_t back = returned;
    // The sum wraps instead of overflowing; 3 returned and 2 rto of 20 orders give 25.0.
    add_wrapping(back, rto);
    return static_cast<double>(back) / static_cast<double>(total) * 100.0;
}

void fill_outcome_fields(SkuBreakdownRow& row, const SkuOutcomeCounts& counts) {
    row.orders_total = counts.orders_total;
    row.orders_delivered = counts.orders_delivered;
    row.orders_returned = counts.orders_returned;
    row.orders_rto = counts.orders_rto;
    row.orders_cancelled = counts.orders_cancelled;
    row.units_kept = counts.units_kept;
    row.units_returned = counts.units_returned;
    row.return_rate =
        return_rate_of(counts.orders_returned, counts.orders_rto, counts.orders_total);
}

}  // namespace tallyfin
