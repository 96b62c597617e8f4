#include "amazon/amazon_orders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "analysis/report_fields.hpp"
#include "reading/text.hpp"

namespace tallyfin {

Result<OpenedOrdersReport> open_orders_report(const std::string& path, std::size_t buffer_size) {
    auto reader = DelimitedReader::from_file(path, '\t', buffer_size);
    if (!reader) {
        return reader.take_error();
    }
    const DelimitedRecord& header = reader->header();
    if (!header.ok()) {
        return make_error(header.error());
    }
    HeaderIndex index = build_header_index(std::span<const std::string_view>(header.fields));
    if (auto missing =
            missing_columns_message(index, kOrdersRequiredColumns, "an Amazon", "orders report")) {
        return make_error(std::move(*missing));
    }
    return OpenedOrdersReport{std::move(reader).value(), std::move(index)};
}

Result<std::uint64_t> count_orders_rows(const std::string& path) {
    // A buffer that stays in the cache: fresh memory costs more to fault in
    // than a count of the records takes, and no field is kept.
    auto opened = open_orders_report(path, kCountBufferSize);
    if (!opened) {
        return opened.take_error();
    }
    // Records are only delimited, not split; one that fails to read (not
    // valid UTF-8) is not counted.
    return opened->reader.count_rest().read;
}

namespace {

// A status text as stored, with its cancelled flag worked out once for all
// the rows that share the text.
struct StatusInfo {
    std::string_view stored;
    bool cancelled = false;
};

// Month counts keyed by year and month while reading; turned into "%Y-%m"
// texts once at the end.
std::int64_t month_key(const DateTime& date) {
    return static_cast<std::int64_t>(date.year()) * 16 + date.month();
}

std::size_t file_size_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<std::size_t>(st.st_size);
}

}  // namespace

Result<AmazonOrdersData> parse_amazon_orders(const std::string& path) {
    auto opened = open_orders_report(path);
    if (!opened) {
        return opened.take_error();
    }
    const HeaderIndex& index = opened->index;
    const ReportColumn order_col = find_report_column(index, "amazon-order-id");
    const ReportColumn date_col = find_report_column(index, "purchase-date");
    const ReportColumn status_col = find_report_column(index, "order-status");
    const ReportColumn sku_col = find_report_column(index, "sku");
    const ReportColumn quantity_col = find_report_column(index, "quantity");
    const ReportColumn price_col = find_report_column(index, "item-price");
    const ReportColumn tax_col = find_report_column(index, "item-tax");
    const ReportColumn state_col = find_report_column(index, "ship-state");
    const ReportColumn name_col = find_report_column(index, "product-name");
    const ReportColumn asin_col = find_report_column(index, "asin");

    AmazonOrdersData data;
    TextStore& texts = data.texts;
    StringMap<StatusInfo> statuses;
    // normalize_state is a pure function of the ship-state text, so each
    // distinct text is normalised once.
    StringMap<std::string_view> states;
    std::unordered_map<std::int64_t, std::pair<DateTime, std::uint64_t>> months;
    std::string lowered;
    std::vector<bool> non_cancelled;  // per order: has a non-cancelled line
    std::uint32_t last_order = 0;
    std::string last_date_text;
    std::optional<DateTime> last_date = parse_date("");
    // Room for the lines and orders up front (a row takes well over 64 bytes
    // of the file; pages never used are never touched), so that they are not
    // copied as the lists grow.
    const std::size_t most_rows = std::min<std::size_t>(file_size_of(path) / 64 + 16, 1 << 23);
    data.order_lines.reserve(most_rows);
    data.orders.reserve(most_rows);

    DelimitedRecord record;
    while (opened->reader.next(record)) {
        if (!record.ok()) {
            return make_error(record.error());
        }
        // Purchase date: month counts and the date range.
        // The lines of one order share their purchase date text.
        const std::string_view date_text = column_field(record, date_col);
        if (date_text != last_date_text) {
            last_date_text.assign(date_text);
            last_date = parse_date(date_text);
        }
        const std::optional<DateTime> purchase = last_date;
        if (purchase) {
            auto [slot, inserted] = months.try_emplace(month_key(*purchase), *purchase, 0);
            ++slot->second.second;
            widen(data.earliest_purchase, data.latest_purchase, *purchase);
        }
        // Status as written and its cancelled flag.
        const std::string_view status_text = column_field(record, status_col);
        auto status_slot = statuses.find(status_text);
        if (status_slot == statuses.end()) {
            StatusInfo info;
            info.stored = texts.intern(status_text);
            lower_case_into(status_text, lowered);
            info.cancelled = contains(lowered, "cancel");
            status_slot = statuses.emplace(info.stored, info).first;
        }
        const StatusInfo status = status_slot->second;
        // First status of the order id.
        const std::string_view order_text = column_field(record, order_col);
        std::string_view order_id;
        std::uint32_t order = 0;
        if (!order_text.empty()) {
            // The lines of one order usually stand together: the last order
            // id is tried first.
            if (data.orders.empty() || order_text != data.orders[last_order].order_id) {
                auto [slot, inserted] = data.order_positions.find_or_insert(
                    order_text, [&](std::string_view text) { return texts.copy(text); });
                if (inserted) {
                    slot->second = static_cast<std::uint32_t>(data.orders.size());
                    data.orders.push_back({slot->first, status.stored});
                    non_cancelled.push_back(false);
                }
                last_order = slot->second;
            }
            order_id = data.orders[last_order].order_id;
            order = last_order;
        }
        // Rows without a sku end here.
        const std::string_view sku_text = column_field(record, sku_col);
        if (sku_text.empty()) {
            continue;
        }
        // Quantity and amounts.
        const std::int64_t quantity = parse_quantity(column_field(record, quantity_col));
        const double item_price = read_amount(column_field(record, price_col));
        const double item_tax = read_amount(column_field(record, tax_col));
        const std::string_view sku = texts.intern(sku_text);
        // SKU sales of non-cancelled rows.
        if (!status.cancelled) {
            SkuSales& sales = data.sku_sales[sku];
            add_wrapping(sales.units, quantity);
            sales.item_sales += item_price - item_tax;
        }
        // Rows without an order id end here.
        if (order_id.empty()) {
            continue;
        }
        // Non-cancelled order ids.
        if (!status.cancelled && !non_cancelled[order]) {
            non_cancelled[order] = true;
            ++data.non_cancelled_orders;
        }
        // The order line.
        const std::string_view ship_state = column_field(record, state_col);
        auto state_slot = states.find(ship_state);
        if (state_slot == states.end()) {
            const std::string_view key = texts.intern(ship_state);
            state_slot = states.emplace(key, texts.intern(normalize_state(ship_state))).first;
        }
        AmazonOrderLine& line = data.order_lines.emplace_back();
        line.order = order;
        line.order_id = order_id;
        line.sku = sku;
        line.status = status.stored;
        line.state = state_slot->second;
        line.product_name = texts.intern(column_field(record, name_col));
        line.asin = texts.intern(column_field(record, asin_col));
        line.item_price = item_price;
        line.quantity = quantity;
        line.purchase_date = purchase;
        line.cancelled = status.cancelled;
    }

    data.month_counts.reserve(months.size());
    for (const auto& [key, entry] : months) {
        data.month_counts.emplace(entry.first.format_month(), entry.second);
    }
    return data;
}

}  // namespace tallyfin
