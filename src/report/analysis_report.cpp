/*
 * Builds the report's fee lines and fee breakdown, and turns a list of order status classes into
 * order counts. Fee lines are either ordinary or "of which" lines, and only the ordinary ones are
 * summed into a breakdown's total. The order tally counts each class, then derives the successful
 * count and the return rate from those counters.
 */
#include "report/analysis_report.hpp"

#include <utility>

namespace tallyfin {

FeeLine fee_line(std::string_view key, std::string_view label, double amount) {
    return FeeLine{std::string(key), std::string(label), amount, false};
}

FeeLine fee_line_of_which(std::string_view key, std::string_view label, double amount) {
    return FeeLine{std::string(key), std::string(label), amount, true};
}

// Example: ordinary lines of 100 and 30 plus an "of which" line of 20 give 130.
double fee_total(const std::vector<FeeLine>& lines) {
    double total = 0.0;
    for (const FeeLine& line : lines) {
        if (!line.of_which) {
            total += line.amount;
        }
    }
    return total;
}

FeeBreakdown make_fee_breakdown(std::vector<FeeLine> lines) {
    FeeBreakdown breakdown;
    // The total must be taken before the lines are moved out, since a moved-from vector holds no
    // lines to sum.
    breakdown.total = fee_total(lines);
    breakdown.lines = std::move(lines);
    return breakdown;
}

OrderCounts tally_order_counts(std::span<const OrderStatusClass> classes) {
    OrderCounts counts;
    // The total is the number of entries given, so each distinct order must appear exactly once.
    counts.total = classes.size();
    for (OrderStatusClass c : classes) {
        switch (c) {
            case OrderStatusClass::Cancelled:
                ++counts.cancelled;
                break;
            case OrderStatusClass::Rto:
                ++counts.rto;
                break;
            case OrderStatusClass::Returned:
                ++counts.returned;
                break;
            case OrderStatusClass::Delivered:
                ++counts.delivered;
                break;
            case OrderStatusClass::InTransit:
                ++counts.in_transit;
                break;
            case OrderStatusClass::Pending:
                ++counts.pending;
                break;
            case OrderStatusClass::Other:
            default:  // a value outside the numbering counts as Other, keeping total whole
                ++counts.other;
                break;
        }
    }
    counts.successful = counts.delivered + counts.in_transit + counts.pending;
    // Guards the division for an empty list. Example: 2 rto and 3 returned out of 50 orders give 5
    // / 50 * 100 = 10.0.
    if (counts.total > 0) {
        counts.return_rate = static_cast<double>(counts.rto + counts.returned) /
                             static_cast<double>(counts.total) * 100.0;
    }
    return counts;
}

}  // namespace tallyfin
