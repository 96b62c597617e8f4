/*
 * Reduces the Flipkart orders sheet to FlipkartOrdersData in one pass. It finds the header row,
 * resolves the column indices once, and then, for each row with an order id, interns its texts
 * into data.texts and records status, cancellation, date and quantity. Cancellation is worked out
 * once per distinct status, a date is parsed again only when its text changes, and months are
 * counted by number and turned into text at the end. count_flipkart_orders_rows repeats the header
 * search and the empty-id test without building lines, so its count equals the parsed lines' size.
 */
#include "flipkart/flipkart_orders.hpp"

#include <map>
#include <string>
#include <utility>

#include "analysis/report_fields.hpp"
#include "flipkart/flipkart_reports.hpp"
#include "flipkart/flipkart_sheet.hpp"
#include "reading/header_index.hpp"
#include "reading/text.hpp"
#include "reading/workbook/workbook.hpp"

namespace tallyfin {

namespace {

// The columns of the orders sheet, found once for the whole sheet.
struct OrdersColumns {
    std::size_t order_id, status, sku, fsn, product_title, quantity, order_date;

    explicit OrdersColumns(const HeaderIndex& index)
        : order_id(sheet_column(index, "order_id")),
          status(sheet_column(index, "order_item_status")),
          sku(sheet_column(index, "sku")),
          fsn(sheet_column(index, "fsn")),
          product_title(sheet_column(index, "product_title")),
          quantity(sheet_column(index, "quantity")),
          order_date(sheet_column(index, "order_date")) {}
};

Result<std::size_t> find_orders_header(const SheetRows& rows) {
    return find_header_row(rows, kFlipkartOrdersRequired, kFlipkartOrdersReport);
}

}  // namespace

Result<FlipkartOrdersData> parse_flipkart_orders(const SheetRows& rows) {
    auto header = find_orders_header(rows);
    if (!header) {
        return make_error(header.error());
    }
    // Every later cell lookup uses these indices, so the row loop never searches the header again.
    const OrdersColumns col(normalized_header_index(rows.row(*header)));

    FlipkartOrdersData data;
    // A sheet holds few distinct statuses: each is stored and tested for
    // "cancel" once.
    StringMap<bool> cancelled_statuses;
    std::string lowered;
    // Months counted by year and month, written as "%Y-%m" at the end.
    std::map<std::pair<int, unsigned>, std::uint64_t> months;
    // The lines of one order share their order date text.
    std::string last_date_text;
    std::optional<DateTime> last_date;

    for (std::size_t r = *header + 1; r < rows.size(); ++r) {
        const std::string_view order_id = rows.cell(r, col.order_id);
        if (order_id.empty()) {
            continue;
        }
        // The line is appended before its fields are filled, and only this reference is used until
        // the next row.
        FlipkartOrderLine& line = data.lines.emplace_back();
        line.order_id = data.texts.intern(order_id);

        const std::string_view status = rows.cell(r, col.status);
        // A new status is interned into data.texts as its key, so slot->first is a view that stays
        // valid after the sheet rows are gone.
        auto [slot, fresh] = cancelled_statuses.find_or_insert(
            status, [&](std::string_view text) { return data.texts.intern(text); });
        if (fresh) {
            // The lowered buffer is reused across statuses. For example, "CANCELLED" becomes
            // "cancelled" and is marked cancelled, while "Delivered" is not.
            to_lower_into(status, lowered);
            slot->second = contains(lowered, "cancel");
        }
        line.status = slot->first;
        line.cancelled = slot->second;

        const std::string_view date_text = rows.cell(r, col.order_date);
        // Consecutive lines of one order repeat the date text, so the parse is skipped while the
        // text is unchanged, and the cached result is reused even when it is none.
        if (date_text != last_date_text) {
            last_date_text.assign(date_text);
            last_date = parse_date(date_text);
        }
        if (last_date) {
            line.order_date = last_date;
            widen(data.earliest_order_date, data.latest_order_date, *last_date);
            // The year and month key keeps the map in calendar order. For example, two lines in
            // one month and one in an earlier month give two entries, the earlier first, with
            // counts 1 and 2.
            ++months[{last_date->year(), last_date->month()}];
        }

        // Cancelled lines are still kept in lines and in the month counts; only this set leaves
        // them out. A repeated id is stored once.
        if (!line.cancelled) {
            data.non_cancelled_order_ids.insert(line.order_id);
        }
        line.sku = data.texts.intern(rows.cell(r, col.sku));
        line.fsn = data.texts.intern(rows.cell(r, col.fsn));
        line.product_title = data.texts.intern(rows.cell(r, col.product_title));
        line.quantity = flipkart_quantity(rows.cell(r, col.quantity));
    }
    for (const auto& [month, count] : months) {
        // The year and month come from a date that parsed, so the first of that month is taken to
        // exist.
        const auto first_day = DateTime::from_parts(month.first, month.second, 1);
        data.month_counts.emplace(first_day->format_month(), count);
    }
    return data;
}

Result<std::uint64_t> count_flipkart_orders_rows(const std::string& path) {
    auto rows = read_orders_sheet(path);
    if (!rows) {
        return make_error(rows.error());
    }
    // The lines that parse_flipkart_orders would give, without copying them.
    auto header = find_orders_header(*rows);
    if (!header) {
        return make_error(header.error());
    }
    const std::size_t order_id =
        sheet_column(normalized_header_index(rows->row(*header)), "order_id");
    std::uint64_t count = 0;
    for (std::size_t r = *header + 1; r < rows->size(); ++r) {
        // The bool adds 1 or 0, the same skip rule parse_flipkart_orders applies.
        count += !rows->cell(r, order_id).empty();
    }
    return count;
}

}  // namespace tallyfin
