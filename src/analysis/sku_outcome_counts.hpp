// The order-outcome counters of a SKU row, as both marketplaces' analyses
// count them, and the return rate made from them.
#pragma once

#include <cstdint>

#include "report/analysis_report.hpp"

namespace tallyfin {

struct SkuOutcomeCounts {
    std::int64_t orders_total = 0;
    std::int64_t orders_delivered = 0;
    std::int64_t orders_returned = 0;
    std::int64_t orders_rto = 0;
    std::int64_t orders_cancelled = 0;
    std::int64_t units_kept = 0;
    std::int64_t units_returned = 0;
};

// (returned + rto) / total * 100 as doubles; 0 without orders.
double return_rate_of(std::int64_t returned, std::int64_t rto, std::int64_t total);

// The row's order and unit counters from the counts, and its return rate.
void fill_outcome_fields(SkuBreakdownRow& row, const SkuOutcomeCounts& counts);

}  // namespace tallyfin
