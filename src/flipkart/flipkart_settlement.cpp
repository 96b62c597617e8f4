/*
 * Adds the rows of one settlement sheet into a SettlementTotals that can span several workbooks.
 * The header row is found first and every needed column is located once. Rows with neither id are
 * skipped, and a row whose id and NEFT id were already recorded in the shared SeenPairs is
 * skipped. Each remaining row adds its amounts to the totals, its bank settlement to its order's
 * figure and its sales, fees and returns to its SKU's figures. It also widens the row date range.
 * count_flipkart_settlement_rows runs the same pass with fresh totals and reports how many rows
 * were counted.
 */
#include "flipkart/flipkart_settlement.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/report_fields.hpp"
#include "flipkart/flipkart_reports.hpp"
#include "flipkart/flipkart_sheet.hpp"
#include "reading/header_index.hpp"
#include "reading/text.hpp"
#include "reading/workbook/workbook.hpp"

namespace tallyfin {

SettlementTotals new_settlement_totals() {
    return {};
}

bool SeenPairs::insert(std::string_view id, std::string_view neft_id) {
    // The id's length first, so that no two pairs make the same key whatever
    // their texts hold.
    const auto id_size = static_cast<std::uint64_t>(id.size());
    // key_ is a reused buffer. Without the length prefix, id "12" with NEFT "3" and id "123" with
    // an empty NEFT would both give "123".
    key_.resize(sizeof id_size);
    std::memcpy(key_.data(), &id_size, sizeof id_size);
    key_.append(id);
    key_.append(neft_id);
    // The key is copied into texts_ only when the pair is new. insert returns false for a pair
    // already seen, and the caller skips that row.
    return pairs_.insert_new(key_, [&](std::string_view key) { return texts_.copy(key); });
}

namespace {

// The columns of a settlement sheet, found once for the whole sheet.
struct SettlementColumns {
    std::size_t order_id, seller_sku, order_item_id, neft_id, sale_amount, bank_settlement, refund,
        my_share, protection_fund, marketplace_fee, tcs, tds, gst_on_fees, quantity, return_status,
        payment_date, order_date;
    // Each entry is the column of the kFlipkartFeeColumns entry with the same index, matching
    // fee_amounts.
    std::array<std::size_t, kFlipkartFeeColumns.size()> fees{};

    explicit SettlementColumns(const HeaderIndex& index)
        : order_id(sheet_column(index, "order id")),
          seller_sku(sheet_column(index, "seller sku")),
          order_item_id(sheet_column(index, "order item id")),
          neft_id(sheet_column(index, "neft id")),
          sale_amount(sheet_column(index, "sale amount (rs.)")),
          bank_settlement(sheet_column(index, "bank settlement value")),
          refund(sheet_column(index, "refund (rs.)")),
          my_share(sheet_column(index, "my share (rs.)")),
          protection_fund(sheet_column(index, "protection fund (rs.)")),
          marketplace_fee(sheet_column(index, "marketplace fee (rs.)")),
          tcs(sheet_column(index, "tcs (rs.)")),
          tds(sheet_column(index, "tds (rs.)")),
          gst_on_fees(sheet_column(index, "gst on mp fees (rs.)")),
          quantity(sheet_column(index, "quantity")),
          return_status(sheet_column(index, "item return status")),
          payment_date(sheet_column(index, "payment date")),
          order_date(sheet_column(index, "order date")) {
        for (std::size_t i = 0; i < kFlipkartFeeColumns.size(); ++i) {
            fees[i] = sheet_column(index, kFlipkartFeeColumns[i].column_title);
        }
    }
};

// A date cell read once for a run of rows that repeat its text.
class DateCache {
  public:
    const std::optional<DateTime>& read(std::string_view text) {
        // valid_ makes the first call parse even when the text matches the empty text_. After
        // that, only a change of text parses again.
        if (!valid_ || text != text_) {
            text_.assign(text);
            date_ = parse_date(text);
            valid_ = true;
        }
        return date_;
    }

  private:
    std::string text_;
    std::optional<DateTime> date_;
    bool valid_ = false;
};

}  // namespace

Status parse_flipkart_settlement(const SheetRows& rows, SettlementTotals& totals, SeenPairs& seen) {
    auto header = find_header_row(rows, kFlipkartSettlementRequired, kFlipkartSettlementReport);
    if (!header) {
        return header.take_error();
    }
    const SettlementColumns col(normalized_header_index(rows.row(*header)));
    SettlementTotals& t = totals;
    // Rows of one order, and of one SKU, often stand together: the last
    // entry of each is tried first. It stays valid until an insertion into
    // its map, which happens only for a key other than the last.
    std::string_view last_order;
    double* last_order_settlement = nullptr;
    std::string_view last_sku;
    SkuSettlement* last_sku_figures = nullptr;
    DateCache payment_dates;
    DateCache order_dates;

    for (std::size_t r = *header + 1; r < rows.size(); ++r) {
        const std::string_view order_id = rows.cell(r, col.order_id);
        const std::string_view order_item_id = rows.cell(r, col.order_item_id);
        // Rows with no order id and no order item id are neither deduplicated nor counted.
        if (order_id.empty() && order_item_id.empty()) {
            continue;
        }
        // The order item id identifies the row, with the order id used when it is empty, paired
        // with the NEFT id. Duplicates are rejected before any amount is added.
        if (!seen.insert(order_item_id.empty() ? order_id : order_item_id,
                         rows.cell(r, col.neft_id))) {
            continue;
        }
        ++t.counted_rows;

        const double sale = read_amount(rows.cell(r, col.sale_amount));
        const double bank = read_amount(rows.cell(r, col.bank_settlement));
        const double refund = read_amount(rows.cell(r, col.refund));
        t.sale_amount_total += sale;
        // Sale, protection fund, refund and bank settlement are summed signed; my share, fees and
        // taxes are summed as absolute values.
        t.my_share_total += std::abs(read_amount(rows.cell(r, col.my_share)));
        t.protection_fund_total += read_amount(rows.cell(r, col.protection_fund));
        t.refund_total += refund;
        t.bank_settlement_total += bank;
        t.marketplace_fee_total += std::abs(read_amount(rows.cell(r, col.marketplace_fee)));
        t.tcs_total += std::abs(read_amount(rows.cell(r, col.tcs)));
        t.tds_total += std::abs(read_amount(rows.cell(r, col.tds)));
        t.gst_on_fees_total += std::abs(read_amount(rows.cell(r, col.gst_on_fees)));

        double row_fees = 0.0;
        for (std::size_t i = 0; i < kFlipkartFeeColumns.size(); ++i) {
            const double fee = read_amount(rows.cell(r, col.fees[i]));
            // -0 is 0; NaN is not.
            if (fee != 0.0) {
                FeeAmount& sum = t.fee_amounts[i];
                sum.amount += std::abs(fee);
                sum.present = true;
                // row_fees covers only the fee-table columns, not the marketplace fee column.
                row_fees += std::abs(fee);
            }
        }

        if (!order_id.empty()) {
            if (!last_order_settlement || order_id != last_order) {
                auto slot = t.settlement_by_order
                                .find_or_insert(
                                    order_id, [&](std::string_view id) { return t.texts.copy(id); })
                                .first;
                // The key kept is the map's own copy, made from t.texts, so it outlives the sheet.
                last_order = slot->first;
                last_order_settlement = &slot->second;
            }
            *last_order_settlement += bank;
        }

        const std::string_view sku = rows.cell(r, col.seller_sku);
        // A row counts as returned when it has a nonzero refund or its return status contains
        // "return".
        const bool returned =
            refund != 0.0 || lower_contains(rows.cell(r, col.return_status), "return");
        if (returned && !order_id.empty()) {
            // last_order was set for this row just above, since order_id is non-empty, so the set
            // receives the map's copy rather than sheet text.
            t.returned_order_ids.insert(last_order);
        }
        if (!sku.empty()) {
            if (!last_sku_figures || sku != last_sku) {
                auto slot =
                    t.sku_settlements
                        .find_or_insert(sku, [&](std::string_view s) { return t.texts.intern(s); })
                        .first;
                last_sku = slot->first;
                last_sku_figures = &slot->second;
            }
            SkuSettlement& figures = *last_sku_figures;
            figures.sales += sale;
            figures.fees += row_fees;
            if (returned) {
                // Returned units come from the row's quantity cell and are added only for returned
                // rows.
                add_saturating(figures.returned_units,
                               flipkart_quantity(rows.cell(r, col.quantity)));
                figures.refund_amount += std::abs(refund);
            }
        }

        // The payment date is preferred. The order date is read only when the payment date is
        // missing or cannot be parsed. Each column has its own cache, so runs in one column do not
        // reset the other.
        const std::optional<DateTime>* date = &payment_dates.read(rows.cell(r, col.payment_date));
        if (!*date) {
            date = &order_dates.read(rows.cell(r, col.order_date));
        }
        if (*date) {
            widen(t.earliest_row_date, t.latest_row_date, **date);
        }
    }
    return {};
}

Result<std::uint64_t> count_flipkart_settlement_rows(const std::string& path) {
    auto rows = read_orders_sheet(path);
    if (!rows) {
        return rows.take_error();
    }
    SettlementTotals totals = new_settlement_totals();
    SeenPairs seen;
    // With fresh totals and a fresh SeenPairs, only repeats within this workbook are dropped from
    // the count.
    if (auto added = parse_flipkart_settlement(*rows, totals, seen); !added) {
        return added.take_error();
    }
    return totals.counted_rows;
}

}  // namespace tallyfin
