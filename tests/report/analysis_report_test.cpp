/*
 * These tests pin the numeric values of the order-status classes and check how tally_order_counts
 * turns a list of classes into per-class counters, a successful count and a return rate. They also
 * check the fee-line constructors and the rule that lines marked "of which" stay out of a fee
 * breakdown's total.
 */
#include <vector>

#include <gtest/gtest.h>

#include "report/analysis_report.hpp"

namespace tallyfin {
namespace {

using C = OrderStatusClass;

// Each enumerator is tied to a fixed integer, so reordering or inserting a class fails here.
TEST(OrderStatusClass, FixedNumbering) {
    EXPECT_EQ(static_cast<int>(C::Cancelled), 0);
    EXPECT_EQ(static_cast<int>(C::Rto), 1);
    EXPECT_EQ(static_cast<int>(C::Returned), 2);
    EXPECT_EQ(static_cast<int>(C::Delivered), 3);
    EXPECT_EQ(static_cast<int>(C::InTransit), 4);
    EXPECT_EQ(static_cast<int>(C::Pending), 5);
    EXPECT_EQ(static_cast<int>(C::Other), 6);
}

// With no orders the return rate is exactly 0.0 rather than the result of dividing by zero.
TEST(TallyOrderCounts, NoOrdersAllZero) {
    OrderCounts counts = tally_order_counts({});
    EXPECT_EQ(counts.total, 0u);
    EXPECT_EQ(counts.successful, 0u);
    EXPECT_EQ(counts.return_rate, 0.0);
}

// The return rate counts RTO and returned orders together: (1 + 1) / 3 * 100.
TEST(TallyOrderCounts, ReturnRateDividesThenMultiplies) {
    std::vector<C> classes = {C::Rto, C::Returned, C::Delivered};
    OrderCounts counts = tally_order_counts(classes);
    EXPECT_EQ(counts.total, 3u);
    EXPECT_EQ(counts.rto, 1u);
    EXPECT_EQ(counts.returned, 1u);
    EXPECT_EQ(counts.delivered, 1u);
    EXPECT_EQ(counts.successful, 1u);
    // 2/3*100 and 200/3 differ in the last bit; the tally divides first.
    EXPECT_EQ(counts.return_rate, 2.0 / 3.0 * 100.0);
    EXPECT_NE(counts.return_rate, 200.0 / 3.0);
}

TEST(TallyOrderCounts, EveryClassHasItsCounter) {
    std::vector<C> classes = {C::Cancelled, C::Rto,     C::Returned, C::Delivered, C::Delivered,
                              C::InTransit, C::Pending, C::Other,    C::Other,     C::Other};
    OrderCounts c = tally_order_counts(classes);
    EXPECT_EQ(c.total, 10u);
    EXPECT_EQ(c.cancelled, 1u);
    EXPECT_EQ(c.rto, 1u);
    EXPECT_EQ(c.returned, 1u);
    EXPECT_EQ(c.delivered, 2u);
    EXPECT_EQ(c.in_transit, 1u);
    EXPECT_EQ(c.pending, 1u);
    EXPECT_EQ(c.other, 3u);
    // The value 4 matches delivered, in transit and pending (2 + 1 + 1); cancelled, RTO, returned
    // and other are not counted.
    EXPECT_EQ(c.successful, 4u);
    EXPECT_EQ(c.return_rate, 2.0 / 10.0 * 100.0);
    // Every class lands in exactly one counter, so the seven counters add up to the total.
    EXPECT_EQ(c.total,
              c.cancelled + c.rto + c.returned + c.delivered + c.in_transit + c.pending + c.other);
}

TEST(FeeLines, ConstructorsAndTotalRule) {
    FeeLine plain = fee_line("selling_fees", "Selling fees (referral + closing)", 12.5);
    EXPECT_EQ(plain.key, "selling_fees");
    EXPECT_EQ(plain.label, "Selling fees (referral + closing)");
    EXPECT_EQ(plain.amount, 12.5);
    EXPECT_FALSE(plain.of_which);
    EXPECT_TRUE(fee_line_of_which("cancellation_charges", "Cancellation", 1.0).of_which);

    // An empty list and a list holding only "of which" lines both total 0.0.
    EXPECT_EQ(fee_total({}), 0.0);
    EXPECT_EQ(fee_total({fee_line_of_which("a", "A", 5.0), fee_line_of_which("b", "B", 7.0)}), 0.0);

    // The Amazon six: the two "of which" lines stay outside the total.
    FeeBreakdown amazon = make_fee_breakdown({
        fee_line("selling_fees", "S", 100.0),
        fee_line("fba_fees", "F", 20.5),
        fee_line("other_transaction_fees", "O", 3.25),
        fee_line("other_adjustments", "A", -1.0),
        fee_line_of_which("weight_handling_fees", "W", 50.0),
        fee_line_of_which("cancellation_charges", "C", 9.0),
    });
    EXPECT_EQ(amazon.lines.size(), 6u);
    // Only the four plain lines are added, left to right in list order, giving 122.75. The
    // brackets fix the floating-point order of addition.
    EXPECT_EQ(amazon.total, ((100.0 + 20.5) + 3.25) + -1.0);
}

}  // namespace
}  // namespace tallyfin
