#include "amazon/amazon_transactions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "analysis/mapped_file.hpp"
#include "analysis/report_fields.hpp"
#include "reading/delimited_reader.hpp"
#include "reading/header_index.hpp"
#include "reading/large_allocator.hpp"
#include "reading/stop_reading.hpp"
#include "reading/text.hpp"

namespace tallyfin {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderStart = "\"date/time\",";

// Calls visit(position, line) for each line of the text as text_lines splits
// it, from `from` on, until visit returns false.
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

// The error of a file that is not valid UTF-8: read_file's own text.
Error invalid_utf8_error(const std::string& path, std::string fallback) {
    if (reading_stopped()) {
        return make_error(kReadingStoppedText);  // not a fault of the file
    }
    auto read = read_file(path);
    if (!read) {
        return read.take_error();
    }
    return make_error(std::move(fallback));  // the file changed meanwhile
}

// The report must be valid UTF-8 as a whole. The reader checks every record
// it reads, and the records with the line ends between them make up the
// whole text from the header line on, so only the lines before it are
// checked here; a record that fails the reader's check makes the file
// invalid (invalid_utf8_error). That spares a second pass over the bytes.
Result<TransactionsSource> open_transactions_source(const std::string& path) {
    auto file = MappedFile::open(path);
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
    const std::string_view unread = header == std::string_view::npos ? all : all.substr(0, header);
    const bool valid = source.file.checked_utf8() || utf8_error_offset(unread) == unread.size();
    if ((!valid || header == std::string_view::npos) && !source.file.unchanged()) {
        return make_error(file_changed_text(path));
    }
    if (!valid) {
        return invalid_utf8_error(path, "the file is not valid UTF-8 text");
    }
    if (header == std::string_view::npos) {
        return make_error(std::string(kTransactionsHeaderNotFound));
    }
    source.text = all.substr(header);
    return source;
}

// Whether the text from the header line on is valid UTF-8 (read_file has
// checked a file that was not mapped).
bool utf8_checked(const TransactionsSource& source) {
    return source.file.checked_utf8() || utf8_error_offset(source.text) == source.text.size();
}

// What a read of the report gives, unless another program changed the file
// while it was read: then that is the answer, whatever the read made of it.
template <class Read>
auto unless_changed(const std::string& path, const TransactionsSource& source, Read&& read)
    -> decltype(read()) {
    auto result = read();
    if (!source.file.unchanged()) {
        return make_error(file_changed_text(path));
    }
    return result;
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
    return unless_changed(path, *source, [&]() -> Result<std::string> {
        if (!utf8_checked(*source)) {
            return invalid_utf8_error(path, "the file is not valid UTF-8 text");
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
    });
}

namespace {

// The header record's index, or the bare error text when the header cannot
// be read or lacks a required column.
Status check_transactions_header(const std::string& path, const TransactionsSource& source,
                                 const DelimitedReader& reader, HeaderIndex& index) {
    const DelimitedRecord& header = reader.header();
    if (!header.ok()) {
        return invalid_utf8_error(path, header.error());
    }
    index = build_header_index(std::span<const std::string_view>(header.fields));
    if (auto missing = missing_columns_message(index, kTransactionsRequiredColumns, "an Amazon",
                                               "transaction report")) {
        // A file that is not UTF-8 is refused as such before its columns.
        if (!utf8_checked(source)) {
            return invalid_utf8_error(path, std::move(*missing));
        }
        return make_error(std::move(*missing));
    }
    return {};
}

// The part of a row's money that goes to its SKU, kept in file order until
// the SKU of every order id is known. `key` is the row's SKU when it is known
// already (its own, or the one an earlier row gave its order id: the first
// row wins, so that one is final), or else its order id.
struct SkuShare {
    static constexpr std::uint8_t kSkuKnown = 1;
    static constexpr std::uint8_t kWeightHandlingCharge = 2;

    const char* key = nullptr;
    std::uint32_t key_size = 0;
    std::uint8_t flags = 0;
    double product_sales = 0.0;
    double attributed_fee = 0.0;
};

}  // namespace

namespace {

// How much of the file's start is searched for the header line by the count.
constexpr std::size_t kHeaderSearchBytes = std::size_t{64} << 10;

// Where the header line starts, found by reading the start of the file
// (mapping the whole file costs more than counting its records): the
// header line's offset when a complete line in the first kHeaderSearchBytes
// passes the header test and the bytes before it are valid UTF-8; none in
// every other case (no header there, a file that cannot be read or is no
// regular file, a preamble that is not UTF-8), where the mapped road gives
// the answer.
std::optional<std::uint64_t> find_header_offset(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Only a regular file can be read twice (a pipe's bytes are gone once read).
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string head(kHeaderSearchBytes, '\0');
    std::size_t size = 0;
    bool whole = false;
    while (size < head.size()) {
        const ssize_t n = ::read(fd, head.data() + size, head.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            whole = true;
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(size);
    const std::size_t start = head.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    std::optional<std::uint64_t> found;
    for_each_line(head, start, [&](std::size_t pos, std::string_view line) {
        // A line cut off at the end of what was read is not tested.
        if (!whole && head.find('\n', pos) == std::string::npos) {
            return false;
        }
        if (is_transactions_header_line(line)) {
            found = pos;
            return false;
        }
        return true;
    });
    if (!found || utf8_error_offset(std::string_view(head).substr(0, *found)) != *found) {
        return std::nullopt;
    }
    return found;
}

}  // namespace

Result<std::uint64_t> count_transactions_rows(const std::string& path) {
    // The usual report: its records read straight from the file from the
    // header line on, each checked as UTF-8, so the whole file is checked.
    if (const std::optional<std::uint64_t> header = find_header_offset(path)) {
        auto reader = DelimitedReader::from_file(path, ',', kCountBufferSize, *header);
        if (reader && reader->header().ok()) {
            const HeaderIndex index =
                build_header_index(std::span<const std::string_view>(reader->header().fields));
            if (!missing_columns_message(index, kTransactionsRequiredColumns, "an Amazon",
                                         "transaction report")) {
                DelimitedReader::RecordCount count = reader->count_rest();
                if (count.failed == 0) {
                    return count.read;
                }
                // A record that does not read makes the whole file invalid.
                return invalid_utf8_error(path, std::move(count.first_error));
            }
        }
        // A refused header: the mapped road below gives its exact error.
    }
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    return unless_changed(path, *source, [&]() -> Result<std::uint64_t> {
        DelimitedReader reader = DelimitedReader::from_text(source->text, ',');
        HeaderIndex index;
        if (Status checked = check_transactions_header(path, *source, reader, index); !checked) {
            return checked.take_error();
        }
        // Every record of a valid UTF-8 text reads, so a record that does not
        // makes the whole file invalid.
        std::uint64_t count = 0;
        DelimitedRecord record;
        while (reader.skip(record)) {
            if (!record.ok()) {
                return invalid_utf8_error(path, record.error());
            }
            ++count;
        }
        return count;
    });
}

namespace {

Result<AmazonTransactionsData> parse_source(const std::string& path,
                                            const TransactionsSource* source) {
    DelimitedReader reader = DelimitedReader::from_text(source->text, ',');
    HeaderIndex index;
    if (Status checked = check_transactions_header(path, *source, reader, index); !checked) {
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
    LargeVector<SkuShare> shares;
    // Most rows give a share: room for them is reserved once (pages that
    // stay unused are never touched), so the list is not copied as it grows.
    shares.reserve(std::min<std::size_t>(source->text.size() / 128 + 16, 1 << 23));
    // The order ids of the weight-handling shares whose SKU is known.
    std::vector<std::string_view> charge_orders;
    std::string_view last_order_id;
    OrderMoney* last_money = nullptr;
    std::string_view last_sku;
    std::string last_date_text;
    std::optional<DateTime> last_date = parse_date("");
    std::string description;
    std::string order_scratch;
    std::string sku_scratch;

    DelimitedRecord record;
    while (reader.next(record)) {
        if (!record.ok()) {
            return invalid_utf8_error(path, record.error());
        }
        // Type, total, order id and SKU of the row.
        const std::string_view type = column_field(record, type_col);
        const double total = read_amount(column_field(record, total_col));
        const std::string_view order_text = lf_form(column_field(record, order_col), order_scratch);
        const std::string_view sku_text = lf_form(column_field(record, sku_col), sku_scratch);

        // The order's entry (made for every row that names an order id) and
        // the first SKU named with it, over every row.
        std::string_view order_id;
        OrderMoney* money = nullptr;
        if (!order_text.empty()) {
            // The rows of one order usually stand together, so the last
            // order's entry is tried first. It stays valid until an insertion,
            // which happens only for an order id other than the last.
            if (!last_money || order_text != last_order_id) {
                auto slot = d.orders
                                .find_or_insert(order_text,
                                                [&](std::string_view t) { return texts.copy(t); })
                                .first;
                last_order_id = slot->first;
                last_money = &slot->second;
            }
            order_id = last_order_id;
            money = last_money;
        }
        std::string_view sku;
        if (!sku_text.empty()) {
            if (sku_text != last_sku) {
                last_sku = texts.intern(sku_text);
            }
            sku = last_sku;
            if (money && money->sku.empty()) {
                money->sku = sku;
            }
        }

        // A Transfer row only lowers the transfers to the bank.
        if (equals_ascii_ignore_case(type, "transfer")) {
            d.transfers_to_bank -= total;
            continue;
        }
        // Every other row counts, and its description is matched lower-cased.
        ++d.rows_processed;
        lower_case_into(column_field(record, description_col), description);
        // The row's amounts.
        const double product_sales = read_amount(column_field(record, product_sales_col));
        const double shipping = read_amount(column_field(record, shipping_col));
        const double promo = read_amount(column_field(record, promo_col));
        const double gst = read_amount(column_field(record, gst_col));
        const double tcs_cgst = read_amount(column_field(record, tcs_cgst_col));
        const double tcs_sgst = read_amount(column_field(record, tcs_sgst_col));
        const double tcs_igst = read_amount(column_field(record, tcs_igst_col));
        const double tds = read_amount(column_field(record, tds_col));
        const double selling = read_amount(column_field(record, selling_col));
        const double fba = read_amount(column_field(record, fba_col));
        const double other_fees = read_amount(column_field(record, other_fees_col));
        const double other = read_amount(column_field(record, other_col));
        const double other_charges = other_fees + other;
        // Revenue, taxes and the net settlement.
        d.product_sales += product_sales;
        d.shipping_credits += shipping;
        d.promotional_rebates += promo;
        d.gst_on_sales += gst;
        d.tcs -= tcs_cgst + tcs_sgst + tcs_igst;
        d.tds -= tds;
        d.net_settlement_total += total;
        // Transacted order ids and settlement by order.
        if (money) {
            money->transacted = true;
            money->settlement += total;
        }
        // Kind of charge: advertising, reimbursement or a fee.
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
        // Weight handling charges and their reversals.
        const bool weight_handling = contains(description, "weight handling");
        if (weight_handling) {
            if (other_charges <= 0) {
                d.weight_handling_fees -= other_charges;
            } else {
                d.weight_handling_reversals += other_charges;
            }
        }
        // Cancellation charges.
        if (contains(description, "order cancellation charge")) {
            d.cancellation_charges -= other_charges;
        }
        // Money not yet released.
        const std::string_view status = column_field(record, status_col);
        if (!status.empty() && !equals_ascii_ignore_case(status, "released")) {
            d.pending_release += total;
        }
        // The SKU's share of sales and fees, settled once the whole file is read.
        if (!sku.empty() || !order_id.empty()) {
            SkuShare& share = shares.emplace_back();
            const std::string_view known = !sku.empty() ? sku : money ? money->sku : sku;
            const std::string_view key = known.empty() ? order_id : known;
            share.key = key.data();
            share.key_size = static_cast<std::uint32_t>(key.size());
            share.product_sales = product_sales;
            share.attributed_fee =
                (reimbursement || advertising) ? 0.0 : -(selling + fba + other_fees + other);
            if (!known.empty()) {
                share.flags |= SkuShare::kSkuKnown;
            }
            if (weight_handling && share.attributed_fee > 0 && !order_id.empty()) {
                share.flags |= SkuShare::kWeightHandlingCharge;
                if (!known.empty()) {
                    charge_orders.push_back(order_id);
                }
            }
        }
        // Refunds; only a row's own SKU takes the refunded units.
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
        // Date range. Rows of one settlement often share a date-time
        // text, so the last one read is kept.
        const std::string_view date_text = column_field(record, date_col);
        if (date_text != last_date_text) {
            last_date_text.assign(date_text);
            last_date = parse_date(date_text);
        }
        if (last_date) {
            widen(d.earliest_transaction, d.latest_transaction, *last_date);
        }
    }

    // Steps 12 and 13 in file order, now that every order id's SKU is known.
    std::size_t next_charge_order = 0;
    for (const SkuShare& share : shares) {
        const std::string_view key(share.key, share.key_size);
        std::string_view sku = key;
        std::string_view order_id;
        if (!(share.flags & SkuShare::kSkuKnown)) {
            order_id = key;
            auto found = d.orders.find(key);
            sku = found == d.orders.end() ? std::string_view{} : found->second.sku;
        } else if (share.flags & SkuShare::kWeightHandlingCharge) {
            order_id = charge_orders[next_charge_order++];
        }
        if (sku.empty()) {
            continue;
        }
        SkuFigures& figures = d.sku_figures[sku];
        figures.net_product_sales += share.product_sales;
        figures.attributed_fees += share.attributed_fee;
        if (share.flags & SkuShare::kWeightHandlingCharge) {
            d.weight_handling_charges.push_back({order_id, sku, share.attributed_fee});
        }
    }
    return data;
}

}  // namespace

Result<AmazonTransactionsData> parse_amazon_transactions(const std::string& path) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    return unless_changed(path, *source, [&] { return parse_source(path, &*source); });
}

}  // namespace tallyfin
