// The Flipkart settlement workbooks: the payment rows of each workbook's
// "Orders" sheet added to one set of running totals, each row (its order item
// id, or its order id, with its NEFT id) taken once however many of the
// overlapping workbooks hold it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/string_map.hpp"
#include "analysis/text_store.hpp"
#include "reading/fields.hpp"
#include "reading/sheet_rows.hpp"
#include "report/result.hpp"

namespace tallyfin {

// One of the settlement sheet's fee columns, with the fee line it makes.
struct FlipkartFeeColumn {
    std::string_view column_title;  // normalised, as looked up
    std::string_view fee_key;
    std::string_view label;
};

// The fee columns, in the order of the report's Flipkart fee lines.
inline constexpr std::array<FlipkartFeeColumn, 13> kFlipkartFeeColumns = {{
    {"commission (rs.)", "commission", "Commission"},
    {"fixed fee (rs.)", "fixed_fee", "Fixed fee"},
    {"collection fee (rs.)", "collection_fee", "Collection fee"},
    {"pick and pack fee (rs.)", "pick_and_pack_fee", "Pick and pack fee"},
    {"shipping fee (rs.)", "shipping_fee", "Forward shipping"},
    {"reverse shipping fee (rs.)", "reverse_shipping_fee", "Return shipping"},
    {"installation fee (rs.)", "installation_fee", "Installation fee"},
    {"tech visit fee (rs.)", "tech_visit_fee", "Tech visit fee"},
    {"uninstallation & packaging fee (rs.)", "uninstallation_fee", "Uninstallation & packaging"},
    {"customer add-ons amount recovery (rs.)", "add_ons_recovery", "Customer add-ons recovery"},
    {"franchise fee (rs.)", "franchise_fee", "Franchise fee"},
    {"shopsy marketing fee (rs.)", "shopsy_marketing_fee", "Shopsy marketing fee"},
    {"product cancellation fee (rs.)", "product_cancellation_fee", "Product cancellation fee"},
}};

// The summed absolute amounts of one fee column. `present` once some counted
// row had a non-zero amount in it: a fee never charged makes no fee line.
struct FeeAmount {
    double amount = 0.0;
    bool present = false;
};

// Fee amounts by fee key, in the order of kFlipkartFeeColumns.
using FeeAmounts = std::array<FeeAmount, kFlipkartFeeColumns.size()>;

// The settlement figures of one seller SKU.
struct SkuSettlement {
    double sales = 0.0;               // signed sum of the sale amounts
    double fees = 0.0;                // sum of the rows' fee totals (absolute amounts)
    std::int64_t returned_units = 0;  // quantities of the returned rows, saturating
    double refund_amount = 0.0;       // absolute refunds of the returned rows
};

// The running totals of one analysis's settlement workbooks. Every text view
// in it points into `texts`, which outlives the sheets the rows came from.
struct SettlementTotals {
    TextStore texts;
    FeeAmounts fee_amounts;
    // Order id of the counted rows that have one -> signed sum of their bank
    // settlement values. Its keys are the settled order ids.
    StringMap<double> settlement_by_order;
    // The non-empty order ids of the counted rows that are returned.
    StringSet returned_order_ids;
    // Seller SKU -> its figures, for every non-empty SKU of a counted row.
    StringMap<SkuSettlement> sku_settlements;
    std::uint64_t counted_rows = 0;
    double sale_amount_total = 0.0;      // signed
    double my_share_total = 0.0;         // absolute values
    double protection_fund_total = 0.0;  // signed
    double refund_total = 0.0;           // signed
    double bank_settlement_total = 0.0;  // signed
    double marketplace_fee_total = 0.0;  // absolute values
    double tcs_total = 0.0;              // absolute values
    double tds_total = 0.0;              // absolute values
    double gst_on_fees_total = 0.0;      // absolute values
    std::optional<DateTime> earliest_row_date;
    std::optional<DateTime> latest_row_date;

    bool settled(std::string_view order_id) const { return settlement_by_order.contains(order_id); }
};

SettlementTotals new_settlement_totals();

// The keys of the rows taken so far: (order item id, or order id without one;
// NEFT id). Shared by all the workbooks of one analysis.
class SeenPairs {
  public:
    // True when the pair was not there before (and is now).
    bool insert(std::string_view id, std::string_view neft_id);
    std::size_t size() const { return pairs_.size(); }

  private:
    TextStore texts_;
    StringSet pairs_;
    std::string key_;
};

// The header-row search of a settlement sheet.
inline constexpr std::string_view kFlipkartSettlementRequired[] = {"order id", "seller sku"};
inline constexpr std::string_view kFlipkartSettlementReport = "Flipkart settlement report";

// Adds the rows of one workbook's "Orders" sheet below its header row to the
// totals, skipping rows without an order id and order item id and rows whose
// key is already seen. Fails, adding nothing, only when no row names the two
// required columns, with find_header_row's text.
Status parse_flipkart_settlement(const SheetRows& rows, SettlementTotals& totals, SeenPairs& seen);

}  // namespace tallyfin
