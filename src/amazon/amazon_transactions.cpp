#include "amazon/amazon_transactions.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "analysis/mapped_file.hpp"
#include "analysis/record_chunks.hpp"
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

Result<std::uint64_t> count_transactions_rows(const std::string& path, const ReadingPlan& plan) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    return unless_changed(path, *source, [&]() -> Result<std::uint64_t> {
        DelimitedReader reader =
            DelimitedReader::from_text(source->text, ',', header_reach(source->file));
        HeaderIndex index;
        if (Status checked = check_transactions_header(path, *source, reader, index); !checked) {
            return checked.take_error();
        }
        // Every record of a valid UTF-8 text reads, so a record that does not
        // makes the whole file invalid. Records are only delimited, not split.
        std::uint64_t count = 0;
        std::optional<std::string> failure;
        read_chunks_of<CountChunk>(
            source->text, reader.offset(), reader.line(), ',', plan, watch_of(source->file),
            [](DelimitedReader& chunk_reader, CountChunk& chunk) {
                DelimitedRecord record;
                while (chunk_reader.skip(record)) {
                    if (!record.ok()) {
                        chunk.stopped = true;
                        return;
                    }
                    ++chunk.read;
                }
            },
            [&](CountChunk& chunk) {
                count += chunk.read;
                if (chunk.stopped) {
                    failure = "the file is not valid UTF-8 text";
                }
                return !chunk.stopped;
            });
        if (failure) {
            return invalid_utf8_error(path, std::move(*failure));
        }
        return count;
    });
}

namespace {

// The columns the pass reads.
struct TransactionsColumns {
    ReportColumn date, type, order, sku, description, quantity, product_sales, shipping, promo, gst,
        tcs_cgst, tcs_sgst, tcs_igst, tds, selling, fba, other_fees, other, status, total;

    explicit TransactionsColumns(const HeaderIndex& index)
        : date(find_report_column(index, "date/time")),
          type(find_report_column(index, "type")),
          order(find_report_column(index, "order id")),
          sku(find_report_column(index, "sku")),
          description(find_report_column(index, "description")),
          quantity(find_report_column(index, "quantity")),
          product_sales(find_report_column(index, "product sales")),
          shipping(find_report_column(index, "shipping credits")),
          promo(find_report_column(index, "promotional rebates")),
          gst(find_report_column(index, "total sales tax liable(gst before adjusting tcs)")),
          tcs_cgst(find_report_column(index, "tcs-cgst")),
          tcs_sgst(find_report_column(index, "tcs-sgst")),
          tcs_igst(find_report_column(index, "tcs-igst")),
          tds(find_report_column(index, "tds (section 194-o)")),
          selling(find_report_column(index, "selling fees")),
          fba(find_report_column(index, "fba fees")),
          other_fees(find_report_column(index, "other transaction fees")),
          other(find_report_column(index, "other")),
          status(find_report_column(index, "transaction status")),
          total(find_report_column(index, "total")) {}
};

// One record's fields as the pass uses them, read on a chunk's thread. The
// order id and SKU are views into the report or into the chunk, in the form
// they have in the LF-joined text.
struct TransactionRecord {
    static constexpr std::uint8_t kTransfer = 1;
    static constexpr std::uint8_t kRefund = 2;
    static constexpr std::uint8_t kAdvertising = 4;
    static constexpr std::uint8_t kReimbursement = 8;
    static constexpr std::uint8_t kWeightHandling = 16;
    static constexpr std::uint8_t kCancellation = 32;
    static constexpr std::uint8_t kPending = 64;

    std::string_view order_text;
    std::string_view sku_text;
    double total = 0.0;
    // The rest is read for rows other than Transfer rows only.
    double product_sales = 0.0;
    double shipping = 0.0;
    double promo = 0.0;
    double gst = 0.0;
    double tcs = 0.0;  // TCS-CGST + TCS-SGST + TCS-IGST
    double tds = 0.0;
    double selling = 0.0;
    double fba = 0.0;
    double other_fees = 0.0;
    double other = 0.0;
    std::int64_t units_refunded = 0;  // for a Refund row with a SKU
    std::optional<DateTime> date;
    std::uint8_t flags = 0;

    bool is(std::uint8_t flag) const { return (flags & flag) != 0; }
};

struct TransactionsChunk : RecordChunk {
    std::vector<TransactionRecord> records;

    void clear() override {
        RecordChunk::clear();
        records.clear();
    }
};

// Splits and reads the records a chunk's reader gives, up to the first one
// that does not read.
void read_transactions_chunk(std::string_view text, const TransactionsColumns& col,
                             DelimitedReader& reader, TransactionsChunk& chunk) {
    std::string last_date_text;
    std::optional<DateTime> last_date = parse_date("");
    std::string description;
    std::string scratch;
    DelimitedRecord record;
    while (reader.next(record)) {
        if (!record.ok()) {
            chunk.stopped = true;
            return;
        }
        TransactionRecord& r = chunk.records.emplace_back();
        const std::string_view type = column_field(record, col.type);
        r.total = read_amount(column_field(record, col.total));
        r.order_text = chunk.keep(lf_form(column_field(record, col.order), scratch), text);
        r.sku_text = chunk.keep(lf_form(column_field(record, col.sku), scratch), text);
        if (equals_ascii_ignore_case(type, "transfer")) {
            r.flags = TransactionRecord::kTransfer;
            continue;
        }
        lower_case_into(column_field(record, col.description), description);
        r.product_sales = read_amount(column_field(record, col.product_sales));
        r.shipping = read_amount(column_field(record, col.shipping));
        r.promo = read_amount(column_field(record, col.promo));
        r.gst = read_amount(column_field(record, col.gst));
        const double tcs_cgst = read_amount(column_field(record, col.tcs_cgst));
        const double tcs_sgst = read_amount(column_field(record, col.tcs_sgst));
        const double tcs_igst = read_amount(column_field(record, col.tcs_igst));
        r.tcs = tcs_cgst + tcs_sgst + tcs_igst;
        r.tds = read_amount(column_field(record, col.tds));
        r.selling = read_amount(column_field(record, col.selling));
        r.fba = read_amount(column_field(record, col.fba));
        r.other_fees = read_amount(column_field(record, col.other_fees));
        r.other = read_amount(column_field(record, col.other));
        const bool advertising = contains(description, "cost of advertising");
        if (advertising) {
            r.flags |= TransactionRecord::kAdvertising;
        } else if (equals_ascii_ignore_case(type, "reimbursements")) {
            r.flags |= TransactionRecord::kReimbursement;
        }
        if (contains(description, "weight handling")) {
            r.flags |= TransactionRecord::kWeightHandling;
        }
        if (contains(description, "order cancellation charge")) {
            r.flags |= TransactionRecord::kCancellation;
        }
        const std::string_view status = column_field(record, col.status);
        if (!status.empty() && !equals_ascii_ignore_case(status, "released")) {
            r.flags |= TransactionRecord::kPending;
        }
        if (equals_ascii_ignore_case(type, "refund")) {
            r.flags |= TransactionRecord::kRefund;
            if (!r.sku_text.empty()) {
                r.units_refunded = magnitude(parse_quantity(column_field(record, col.quantity)));
            }
        }
        // Rows of one settlement often share a date-time text, so the last
        // one read is kept.
        const std::string_view date_text = column_field(record, col.date);
        if (date_text != last_date_text) {
            last_date_text.assign(date_text);
            last_date = parse_date(date_text);
        }
        r.date = last_date;
    }
}

// Adds the records to the data one by one in file order.
class TransactionsPass {
  public:
    TransactionsPass(AmazonTransactionsData& data, std::size_t text_size) : d(data) {
        // Most rows give a share: room for them is reserved once (pages that
        // stay unused are never touched), so the list is not copied as it
        // grows.
        shares_.reserve(std::min<std::size_t>(text_size / 128 + 16, 1 << 23));
    }

    void add(const TransactionRecord& r) {
        TextStore& texts = d.texts;
        // The order's entry (made for every row that names an order id) and
        // the first SKU named with it, over every row.
        std::string_view order_id;
        OrderMoney* money = nullptr;
        if (!r.order_text.empty()) {
            // The rows of one order usually stand together, so the last
            // order's entry is tried first. It stays valid until an insertion,
            // which happens only for an order id other than the last.
            if (!last_money_ || r.order_text != last_order_id_) {
                auto slot = d.orders
                                .find_or_insert(r.order_text,
                                                [&](std::string_view t) { return texts.copy(t); })
                                .first;
                last_order_id_ = slot->first;
                last_money_ = &slot->second;
            }
            order_id = last_order_id_;
            money = last_money_;
        }
        std::string_view sku;
        if (!r.sku_text.empty()) {
            if (r.sku_text != last_sku_) {
                last_sku_ = texts.intern(r.sku_text);
            }
            sku = last_sku_;
            if (money && money->sku.empty()) {
                money->sku = sku;
            }
        }

        // A Transfer row only lowers the transfers to the bank.
        if (r.is(TransactionRecord::kTransfer)) {
            d.transfers_to_bank -= r.total;
            return;
        }
        ++d.rows_processed;
        // Revenue, taxes and the net settlement.
        d.product_sales += r.product_sales;
        d.shipping_credits += r.shipping;
        d.promotional_rebates += r.promo;
        d.gst_on_sales += r.gst;
        d.tcs -= r.tcs;
        d.tds -= r.tds;
        d.net_settlement_total += r.total;
        // Transacted order ids and settlement by order.
        if (money) {
            money->transacted = true;
            money->settlement += r.total;
        }
        // Kind of charge: advertising, reimbursement or a fee.
        const double other_charges = r.other_fees + r.other;
        const bool advertising = r.is(TransactionRecord::kAdvertising);
        const bool reimbursement = r.is(TransactionRecord::kReimbursement);
        if (advertising) {
            d.ad_spend -= other_charges;
        } else if (reimbursement) {
            d.reimbursements_received += other_charges;
        } else {
            d.selling_fees -= r.selling;
            d.fba_fees -= r.fba;
            d.other_transaction_fees -= r.other_fees;
            d.other_adjustments -= r.other;
        }
        // Weight handling charges and their reversals.
        const bool weight_handling = r.is(TransactionRecord::kWeightHandling);
        if (weight_handling) {
            if (other_charges <= 0) {
                d.weight_handling_fees -= other_charges;
            } else {
                d.weight_handling_reversals += other_charges;
            }
        }
        // Cancellation charges.
        if (r.is(TransactionRecord::kCancellation)) {
            d.cancellation_charges -= other_charges;
        }
        // Money not yet released.
        if (r.is(TransactionRecord::kPending)) {
            d.pending_release += r.total;
        }
        // The SKU's share of sales and fees, settled once the whole file is read.
        if (!sku.empty() || !order_id.empty()) {
            SkuShare& share = shares_.emplace_back();
            const std::string_view known = !sku.empty() ? sku : money ? money->sku : sku;
            const std::string_view key = known.empty() ? order_id : known;
            share.key = key.data();
            share.key_size = static_cast<std::uint32_t>(key.size());
            share.product_sales = r.product_sales;
            share.attributed_fee = (reimbursement || advertising)
                                       ? 0.0
                                       : -(r.selling + r.fba + r.other_fees + r.other);
            if (!known.empty()) {
                share.flags |= SkuShare::kSkuKnown;
            }
            if (weight_handling && share.attributed_fee > 0 && !order_id.empty()) {
                share.flags |= SkuShare::kWeightHandlingCharge;
                if (!known.empty()) {
                    charge_orders_.push_back(order_id);
                }
            }
        }
        // Refunds; only a row's own SKU takes the refunded units.
        if (r.is(TransactionRecord::kRefund)) {
            ++d.refund_count;
            if (!order_id.empty()) {
                d.refunded_order_ids.insert(order_id);
            }
            d.refund_gross_amount += std::abs(r.product_sales);
            if (!sku.empty()) {
                SkuFigures& figures = d.sku_figures[sku];
                add_wrapping(figures.units_refunded, r.units_refunded);
                figures.refund_amount += std::abs(r.product_sales);
            }
        }
        // Date range.
        if (r.date) {
            widen(d.earliest_transaction, d.latest_transaction, *r.date);
        }
    }

    // The SKU shares in file order, now that every order id's SKU is known.
    void finish() {
        std::size_t next_charge_order = 0;
        for (const SkuShare& share : shares_) {
            const std::string_view key(share.key, share.key_size);
            std::string_view sku = key;
            std::string_view order_id;
            if (!(share.flags & SkuShare::kSkuKnown)) {
                order_id = key;
                auto found = d.orders.find(key);
                sku = found == d.orders.end() ? std::string_view{} : found->second.sku;
            } else if (share.flags & SkuShare::kWeightHandlingCharge) {
                order_id = charge_orders_[next_charge_order++];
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
    }

  private:
    AmazonTransactionsData& d;
    LargeVector<SkuShare> shares_;
    // The order ids of the weight-handling shares whose SKU is known.
    std::vector<std::string_view> charge_orders_;
    std::string_view last_order_id_;
    OrderMoney* last_money_ = nullptr;
    std::string_view last_sku_;
};

Result<AmazonTransactionsData> parse_source(const std::string& path,
                                            const TransactionsSource& source,
                                            const ReadingPlan& plan) {
    DelimitedReader reader =
        DelimitedReader::from_text(source.text, ',', header_reach(source.file));
    HeaderIndex index;
    if (Status checked = check_transactions_header(path, source, reader, index); !checked) {
        return checked.take_error();
    }
    const TransactionsColumns columns(index);
    AmazonTransactionsData data;
    TransactionsPass pass(data, source.text.size());
    bool failed = false;
    read_chunks_of<TransactionsChunk>(
        source.text, reader.offset(), reader.line(), ',', plan, watch_of(source.file),
        [&](DelimitedReader& chunk_reader, TransactionsChunk& chunk) {
            read_transactions_chunk(source.text, columns, chunk_reader, chunk);
        },
        [&](TransactionsChunk& chunk) {
            for (const TransactionRecord& record : chunk.records) {
                pass.add(record);
            }
            failed = chunk.stopped;
            return !failed;
        });
    // A pass that ended at a change of the file is not finished: nothing of
    // it is used (the caller answers the change).
    if (!source.file.unchanged()) {
        return make_error(file_changed_text(path));
    }
    if (failed) {
        return invalid_utf8_error(path, "the file is not valid UTF-8 text");
    }
    pass.finish();
    return data;
}

}  // namespace

Result<AmazonTransactionsData> parse_amazon_transactions(const std::string& path,
                                                         const ReadingPlan& plan) {
    auto source = open_transactions_source(path);
    if (!source) {
        return source.take_error();
    }
    return unless_changed(path, *source, [&] { return parse_source(path, *source, plan); });
}

}  // namespace tallyfin
