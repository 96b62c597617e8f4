#include "amazon/amazon_transactions.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "amazon/mapped_file.hpp"
#include "amazon/report_fields.hpp"
#include "reading/delimited_reader.hpp"
#include "reading/header_index.hpp"
#include "reading/text.hpp"

namespace tallyfin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderStart = "\"date/time\",";

// Calls visit(line) for each line of the text as text_lines splits it, from
// `from` on, until visit returns false.
template <class Visit>
void for_each_line(std::string_view text, std::size_t from, Visit&& visit) {
    std::size_t pos = from;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t lf =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                  : text.size();
        std::size_t end = lf;
        if (found && end > pos && text[end - 1] == '\r') {
            --end;
        }
        if (!visit(pos, text.substr(pos, end - pos))) {
            return;
        }
        pos = lf + 1;
    }
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_line(text, 0, [&](std::size_t, std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

bool is_transactions_header_line(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    // ASCII fast path: when the first twelve bytes are ASCII, the start of the
    // lower-cased line is their ASCII lower case.
    if (trimmed.size() >= kHeaderStart.size()) {
        bool ascii = true;
        for (std::size_t i = 0; i < kHeaderStart.size(); ++i) {
            if (static_cast<unsigned char>(trimmed[i]) >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            return equals_ascii_ignore_case(trimmed.substr(0, kHeaderStart.size()), kHeaderStart);
        }
    } else {
        bool ascii = true;
        for (char c : trimmed) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii) {
            return false;
        }
    }
    return to_lower(trimmed).starts_with(kHeaderStart);
}

namespace {

// The report as mapped from its file, from the header line on. The reader
// works on these bytes directly: records read from them are the records of
// the LF-joined text, since a CR LF ends a record just as an LF does. Only
// inside a quoted field does a CR LF stay as written; the texts kept from a
// field (order ids and SKUs) are given the LF form with lf_form().
struct TransactionsSource {
    MappedFile file;
    std::string_view text;
};

Result<TransactionsSource> open_transactions_source(const std::string& path) {
    auto file = MappedFile::open_utf8(path);
    if (!file) {
        return file.take_error();
    }
    TransactionsSource source{std::move(file).value(), {}};
    const std::string_view all = source.file.text();
    const std::size_t start = all.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    std::size_t header = std::string_view::npos;
    for_each_line(all, start, [&](std::size_t pos, std::string_view line) {
        if (is_transactions_header_line(line)) {
            header = pos;
            return false;
        }
        return true;
    });
    if (header == std::string_view::npos) {
        return make_error(std::string(kTransactionsHeaderNotFound));
    }
    source.text = all.substr(header);
    return source;
}

// The field as it reads from the LF-joined text: each CR LF as one LF.
std::string_view lf_form(std::string_view field, std::string& scratch) {
    if (field.find('\r') == std::string_view::npos) {
        return field;
    }
    scratch.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (!(field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n')) {
            scratch.push_back(field[i]);
        }
    }
    return scratch;
}

}  // namespace

Result<std::string> read_transactions_text(const std::string& path) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    std::string text;
    text.reserve(source->text.size());
    bool first = true;
    for_each_line(source->text, 0, [&](std::size_t, std::string_view line) {
        if (!first) {
            text.push_back('\n');
        }
        first = false;
        text.append(line);
        return true;
    });
    return text;
}

namespace {

// The header record's index, or the bare error text when the header cannot
// be read or lacks a required column.
Status check_transactions_header(const DelimitedReader& reader, HeaderIndex& index) {
    const DelimitedRecord& header = reader.header();
    if (!header.ok()) {
        return make_error(header.error());
    }
    index = build_header_index(std::span<const std::string_view>(header.fields));
    if (auto missing = missing_columns_message(index, kTransactionsRequiredColumns, "an Amazon",
                                               "transaction report")) {
        return make_error(std::move(*missing));
    }
    return {};
}

// The part of a row's money that goes to its SKU, kept in file order until
// the order id -> SKU map of the whole file is known.
struct SkuShare {
    std::string_view sku;       // the row's own SKU, or empty
    std::string_view order_id;  // the row's order id, or empty
    double product_sales = 0.0;
    double attributed_fee = 0.0;
    bool weight_handling = false;
};

void widen(std::optional<DateTime>& earliest, std::optional<DateTime>& latest,
           const DateTime& value) {
    if (!earliest || value < *earliest) {
        earliest = value;
    }
    if (!latest || *latest < value) {
        latest = value;
    }
}

}  // namespace

Result<std::uint64_t> count_transactions_rows(const std::string& path) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    DelimitedReader reader = DelimitedReader::from_text(source->text, ',');
    HeaderIndex index;
    if (Status checked = check_transactions_header(reader, index); !checked) {
        return checked.take_error();
    }
    std::uint64_t count = 0;
    DelimitedRecord record;
    while (reader.next(record)) {
        if (record.ok()) {
            ++count;
        }
    }
    return count;
}

Result<AmazonTransactionsData> parse_amazon_transactions(const std::string& path) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    DelimitedReader reader = DelimitedReader::from_text(source->text, ',');
    HeaderIndex index;
    if (Status checked = check_transactions_header(reader, index); !checked) {
        return checked.take_error();
    }
    const ReportColumn date_col = find_report_column(index, "date/time");
    const ReportColumn type_col = find_report_column(index, "type");
    const ReportColumn order_col = find_report_column(index, "order id");
    const ReportColumn sku_col = find_report_column(index, "sku");
    const ReportColumn description_col = find_report_column(index, "description");
    const ReportColumn quantity_col = find_report_column(index, "quantity");
    const ReportColumn product_sales_col = find_report_column(index, "product sales");
    const ReportColumn shipping_col = find_report_column(index, "shipping credits");
    const ReportColumn promo_col = find_report_column(index, "promotional rebates");
    const ReportColumn gst_col =
        find_report_column(index, "total sales tax liable(gst before adjusting tcs)");
    const ReportColumn tcs_cgst_col = find_report_column(index, "tcs-cgst");
    const ReportColumn tcs_sgst_col = find_report_column(index, "tcs-sgst");
    const ReportColumn tcs_igst_col = find_report_column(index, "tcs-igst");
    const ReportColumn tds_col = find_report_column(index, "tds (section 194-o)");
    const ReportColumn selling_col = find_report_column(index, "selling fees");
    const ReportColumn fba_col = find_report_column(index, "fba fees");
    const ReportColumn other_fees_col = find_report_column(index, "other transaction fees");
    const ReportColumn other_col = find_report_column(index, "other");
    const ReportColumn status_col = find_report_column(index, "transaction status");
    const ReportColumn total_col = find_report_column(index, "total");

    AmazonTransactionsData data;
    AmazonTransactionsData& d = data;
    TextStore& texts = data.texts;
    // order id -> SKU of the first row (Transfer rows included) naming both.
    StringMap<std::string_view> sku_by_order;
    std::vector<SkuShare> shares;
    std::string description;
    std::string order_scratch;
    std::string sku_scratch;

    DelimitedRecord record;
    while (reader.next(record)) {
        if (!record.ok()) {
            return make_error(record.error());
        }
        // 1. Type and total.
        const std::string_view type = column_field(record, type_col);
        const double total = parse_amount(column_field(record, total_col));
        const std::string_view order_text = lf_form(column_field(record, order_col), order_scratch);
        const std::string_view sku_text = lf_form(column_field(record, sku_col), sku_scratch);
        const bool is_transfer = equals_ascii_ignore_case(type, "transfer");

        // The stored order id: the settlement entry's key for a row that
        // enters the sums, an interned copy for a Transfer row that names a SKU.
        std::string_view order_id;
        double* settlement = nullptr;
        if (!order_text.empty()) {
            if (!is_transfer) {
                auto slot = d.settlement_by_order
                                .find_or_insert(order_text,
                                                [&](std::string_view t) { return texts.copy(t); })
                                .first;
                order_id = slot->first;
                settlement = &slot->second;
            } else if (!sku_text.empty()) {
                order_id = texts.intern(order_text);
            }
        }
        // The order id -> SKU map, over every row.
        std::string_view sku;
        if (!sku_text.empty()) {
            sku = texts.intern(sku_text);
            if (!order_id.empty()) {
                sku_by_order.try_emplace(order_id, sku);
            }
        }

        // 2. A Transfer row only lowers the transfers to the bank.
        if (is_transfer) {
            d.transfers_to_bank -= total;
            continue;
        }
        // 3 and 4.
        ++d.rows_processed;
        lower_case_into(column_field(record, description_col), description);
        // 5. Amounts.
        const double product_sales = parse_amount(column_field(record, product_sales_col));
        const double shipping = parse_amount(column_field(record, shipping_col));
        const double promo = parse_amount(column_field(record, promo_col));
        const double gst = parse_amount(column_field(record, gst_col));
        const double tcs_cgst = parse_amount(column_field(record, tcs_cgst_col));
        const double tcs_sgst = parse_amount(column_field(record, tcs_sgst_col));
        const double tcs_igst = parse_amount(column_field(record, tcs_igst_col));
        const double tds = parse_amount(column_field(record, tds_col));
        const double selling = parse_amount(column_field(record, selling_col));
        const double fba = parse_amount(column_field(record, fba_col));
        const double other_fees = parse_amount(column_field(record, other_fees_col));
        const double other = parse_amount(column_field(record, other_col));
        const double other_charges = other_fees + other;
        // 6. Revenue, taxes and the net settlement.
        d.product_sales += product_sales;
        d.shipping_credits += shipping;
        d.promotional_rebates += promo;
        d.gst_on_sales += gst;
        d.tcs -= tcs_cgst + tcs_sgst + tcs_igst;
        d.tds -= tds;
        d.net_settlement_total += total;
        // 7. Settlement by order (the entry was made above).
        if (settlement) {
            *settlement += total;
        }
        // 8. Kind of charge.
        const bool advertising = contains(description, "cost of advertising");
        const bool reimbursement = !advertising && equals_ascii_ignore_case(type, "reimbursements");
        if (advertising) {
            d.ad_spend -= other_charges;
        } else if (reimbursement) {
            d.reimbursements_received += other_charges;
        } else {
            d.selling_fees -= selling;
            d.fba_fees -= fba;
            d.other_transaction_fees -= other_fees;
            d.other_adjustments -= other;
        }
        // 9. Weight handling.
        const bool weight_handling = contains(description, "weight handling");
        if (weight_handling) {
            if (other_charges <= 0) {
                d.weight_handling_fees -= other_charges;
            } else {
                d.weight_handling_reversals += other_charges;
            }
        }
        // 10. Cancellation charges.
        if (contains(description, "order cancellation charge")) {
            d.cancellation_charges -= other_charges;
        }
        // 11. Pending release.
        const std::string_view status = column_field(record, status_col);
        if (!status.empty() && !equals_ascii_ignore_case(status, "released")) {
            d.pending_release += total;
        }
        // 12 and 13. The SKU's share, settled once the whole file is read.
        if (!sku.empty() || !order_id.empty()) {
            SkuShare& share = shares.emplace_back();
            share.sku = sku;
            share.order_id = order_id;
            share.product_sales = product_sales;
            share.attributed_fee =
                (reimbursement || advertising) ? 0.0 : -(selling + fba + other_fees + other);
            share.weight_handling = weight_handling;
        }
        // 14. Refunds; only a row's own SKU takes the refunded units.
        if (equals_ascii_ignore_case(type, "refund")) {
            ++d.refund_count;
            if (!order_id.empty()) {
                d.refunded_order_ids.insert(order_id);
            }
            d.refund_gross_amount += std::abs(product_sales);
            if (!sku.empty()) {
                SkuFigures& figures = d.sku_figures[sku];
                add_wrapping(figures.units_refunded,
                             magnitude(parse_quantity(column_field(record, quantity_col))));
                figures.refund_amount += std::abs(product_sales);
            }
        }
        // 15. Date range.
        if (auto when = parse_date(column_field(record, date_col))) {
            widen(d.earliest_transaction, d.latest_transaction, *when);
        }
    }

    // Steps 12 and 13 in file order, now that every order id's SKU is known.
    for (const SkuShare& share : shares) {
        std::string_view sku = share.sku;
        if (sku.empty()) {
            auto mapped = sku_by_order.find(share.order_id);
            if (mapped == sku_by_order.end()) {
                continue;
            }
            sku = mapped->second;
        }
        SkuFigures& figures = d.sku_figures[sku];
        figures.net_product_sales += share.product_sales;
        figures.attributed_fees += share.attributed_fee;
        if (share.weight_handling && share.attributed_fee > 0 && !share.order_id.empty()) {
            d.weight_handling_charges.push_back({share.order_id, sku, share.attributed_fee});
        }
    }
    return data;
}

}  // namespace tallyfin
