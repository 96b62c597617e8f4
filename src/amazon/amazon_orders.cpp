#include "amazon/amazon_orders.hpp"

#include <algorithm>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "analysis/mapped_file.hpp"
#include "analysis/record_chunks.hpp"
#include "analysis/report_fields.hpp"
#include "reading/text.hpp"

namespace tallyfin {

namespace {

// The report's header, read and checked: its index, and where the records
// after it start.
struct OrdersHeader {
    HeaderIndex index;
    std::size_t body = 0;
    std::uint64_t body_line = 1;
};

// The bare error text when the header cannot be read or a required column
// is missing. Records are checked as UTF-8 one by one as they are read, so
// the file is not checked as a whole.
Result<OrdersHeader> read_orders_header(const MappedFile& file) {
    const std::string_view text = file.text();
    DelimitedReader reader = DelimitedReader::from_text(text, '\t', header_reach(file));
    const DelimitedRecord& header = reader.header();
    if (!header.ok()) {
        return make_error(header.error());
    }
    OrdersHeader read;
    read.index = build_header_index(std::span<const std::string_view>(header.fields));
    if (auto missing = missing_columns_message(read.index, kOrdersRequiredColumns, "an Amazon",
                                               "orders report")) {
        return make_error(std::move(*missing));
    }
    read.body = reader.offset();
    read.body_line = reader.line();
    return read;
}

// What a read of the report gives, unless another program changed the file
// while it was read: then that is the answer, whatever the read made of it.
template <class T>
Result<T> unless_changed(const std::string& path, const MappedFile& file, Result<T> result) {
    if (!file.unchanged()) {
        return make_error(file_changed_text(path));
    }
    return result;
}

}  // namespace

Result<std::uint64_t> count_orders_rows(const std::string& path, const ReadingPlan& plan) {
    auto file = MappedFile::open(path, false);
    if (!file) {
        return file.take_error();
    }
    const std::string_view text = file->text();
    auto header = read_orders_header(*file);
    if (!header) {
        return unless_changed<std::uint64_t>(path, *file, header.take_error());
    }
    std::uint64_t count = 0;
    // Records are only delimited, not split; one that fails to read (not
    // valid UTF-8) is not counted.
    read_chunks_of<CountChunk>(
        text, header->body, header->body_line, '\t', plan, watch_of(*file),
        [](DelimitedReader& reader, CountChunk& chunk) { chunk.read = reader.count_rest().read; },
        [&](CountChunk& chunk) {
            count += chunk.read;
            return true;
        });
    return unless_changed<std::uint64_t>(path, *file, count);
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

// The columns the pass reads.
struct OrdersColumns {
    ReportColumn order, date, status, sku, quantity, price, tax, state, name, asin;

    explicit OrdersColumns(const HeaderIndex& index)
        : order(find_report_column(index, "amazon-order-id")),
          date(find_report_column(index, "purchase-date")),
          status(find_report_column(index, "order-status")),
          sku(find_report_column(index, "sku")),
          quantity(find_report_column(index, "quantity")),
          price(find_report_column(index, "item-price")),
          tax(find_report_column(index, "item-tax")),
          state(find_report_column(index, "ship-state")),
          name(find_report_column(index, "product-name")),
          asin(find_report_column(index, "asin")) {}
};

// One record's fields as the pass uses them, read on a chunk's thread; the
// texts are views into the report or into the chunk.
struct OrderRecord {
    std::string_view order_text;
    std::string_view status_text;
    std::string_view sku_text;  // the fields below are read only with a sku
    std::string_view ship_state;
    std::string_view product_name;
    std::string_view asin;
    std::optional<DateTime> purchase;
    std::int64_t quantity = 0;
    double item_price = 0.0;
    double item_tax = 0.0;
};

struct OrdersChunk : RecordChunk {
    std::vector<OrderRecord> records;
    // The chunk's line of the record that did not read, when one did not.
    std::uint64_t failed_line = 0;

    void clear() override {
        RecordChunk::clear();
        records.clear();
        failed_line = 0;
    }
};

// Splits and reads the records a chunk's reader gives, up to the first one
// that does not read.
void read_orders_chunk(std::string_view text, const OrdersColumns& col, DelimitedReader& reader,
                       OrdersChunk& chunk) {
    std::string last_date_text;
    std::optional<DateTime> last_date = parse_date("");
    DelimitedRecord record;
    while (reader.next(record)) {
        if (!record.ok()) {
            chunk.failed_line = record.line;
            chunk.stopped = true;
            return;
        }
        OrderRecord& r = chunk.records.emplace_back();
        // The lines of one order share their purchase date text.
        const std::string_view date_text = column_field(record, col.date);
        if (date_text != last_date_text) {
            last_date_text.assign(date_text);
            last_date = parse_date(date_text);
        }
        r.purchase = last_date;
        r.status_text = chunk.keep(column_field(record, col.status), text);
        r.order_text = chunk.keep(column_field(record, col.order), text);
        r.sku_text = chunk.keep(column_field(record, col.sku), text);
        if (r.sku_text.empty()) {
            continue;
        }
        r.quantity = parse_quantity(column_field(record, col.quantity));
        r.item_price = read_amount(column_field(record, col.price));
        r.item_tax = read_amount(column_field(record, col.tax));
        r.ship_state = chunk.keep(column_field(record, col.state), text);
        r.product_name = chunk.keep(column_field(record, col.name), text);
        r.asin = chunk.keep(column_field(record, col.asin), text);
    }
}

// Adds the records to the data one by one in file order.
class OrdersPass {
  public:
    OrdersPass(AmazonOrdersData& data, std::size_t most_rows) : data_(data) {
        // Room for the lines and orders up front (a row takes well over 64
        // bytes of the file; pages never used are never touched), so that
        // they are not copied as the lists grow.
        data.order_lines.reserve(most_rows);
        data.orders.reserve(most_rows);
    }

    void add(const OrderRecord& r) {
        AmazonOrdersData& data = data_;
        TextStore& texts = data.texts;
        // Purchase date: month counts and the date range.
        const std::optional<DateTime>& purchase = r.purchase;
        if (purchase) {
            auto [slot, inserted] = months_.try_emplace(month_key(*purchase), *purchase, 0);
            ++slot->second.second;
            widen(data.earliest_purchase, data.latest_purchase, *purchase);
        }
        // Status as written and its cancelled flag.
        auto status_slot = statuses_.find(r.status_text);
        if (status_slot == statuses_.end()) {
            StatusInfo info;
            info.stored = texts.intern(r.status_text);
            lower_case_into(r.status_text, lowered_);
            info.cancelled = contains(lowered_, "cancel");
            status_slot = statuses_.emplace(info.stored, info).first;
        }
        const StatusInfo status = status_slot->second;
        // First status of the order id.
        std::string_view order_id;
        std::uint32_t order = 0;
        if (!r.order_text.empty()) {
            // The lines of one order usually stand together: the last order
            // id is tried first.
            if (data.orders.empty() || r.order_text != data.orders[last_order_].order_id) {
                auto [slot, inserted] = data.order_positions.find_or_insert(
                    r.order_text, [&](std::string_view text) { return texts.copy(text); });
                if (inserted) {
                    slot->second = static_cast<std::uint32_t>(data.orders.size());
                    data.orders.push_back({slot->first, status.stored});
                    non_cancelled_.push_back(false);
                }
                last_order_ = slot->second;
            }
            order_id = data.orders[last_order_].order_id;
            order = last_order_;
        }
        // Rows without a sku end here.
        if (r.sku_text.empty()) {
            return;
        }
        const std::string_view sku = texts.intern(r.sku_text);
        // SKU sales of non-cancelled rows.
        if (!status.cancelled) {
            SkuSales& sales = data.sku_sales[sku];
            add_wrapping(sales.units, r.quantity);
            sales.item_sales += r.item_price - r.item_tax;
        }
        // Rows without an order id end here.
        if (order_id.empty()) {
            return;
        }
        // Non-cancelled order ids.
        if (!status.cancelled && !non_cancelled_[order]) {
            non_cancelled_[order] = true;
            ++data.non_cancelled_orders;
        }
        // The order line.
        auto state_slot = states_.find(r.ship_state);
        if (state_slot == states_.end()) {
            const std::string_view key = texts.intern(r.ship_state);
            state_slot = states_.emplace(key, texts.intern(normalize_state(r.ship_state))).first;
        }
        AmazonOrderLine& line = data.order_lines.emplace_back();
        line.order = order;
        line.order_id = order_id;
        line.sku = sku;
        line.status = status.stored;
        line.state = state_slot->second;
        line.product_name = texts.intern(r.product_name);
        line.asin = texts.intern(r.asin);
        line.item_price = r.item_price;
        line.quantity = r.quantity;
        line.purchase_date = purchase;
        line.cancelled = status.cancelled;
    }

    // The month counts as "%Y-%m" texts, once every record is added.
    void finish() {
        data_.month_counts.reserve(months_.size());
        for (const auto& [key, entry] : months_) {
            data_.month_counts.emplace(entry.first.format_month(), entry.second);
        }
    }

  private:
    AmazonOrdersData& data_;
    StringMap<StatusInfo> statuses_;
    // normalize_state is a pure function of the ship-state text, so each
    // distinct text is normalised once.
    StringMap<std::string_view> states_;
    std::unordered_map<std::int64_t, std::pair<DateTime, std::uint64_t>> months_;
    std::string lowered_;
    std::vector<bool> non_cancelled_;  // per order: has a non-cancelled line
    std::uint32_t last_order_ = 0;
};

Result<AmazonOrdersData> read_orders(const MappedFile& file, const ReadingPlan& plan) {
    const std::string_view text = file.text();
    auto header = read_orders_header(file);
    if (!header) {
        return header.take_error();
    }
    const OrdersColumns columns(header->index);
    AmazonOrdersData data;
    OrdersPass pass(data, std::min<std::size_t>(text.size() / 64 + 16, 1 << 23));
    std::optional<std::string> failure;
    read_chunks_of<OrdersChunk>(
        text, header->body, header->body_line, '\t', plan, watch_of(file),
        [&](DelimitedReader& reader, OrdersChunk& chunk) {
            read_orders_chunk(text, columns, reader, chunk);
        },
        [&](OrdersChunk& chunk) {
            for (const OrderRecord& record : chunk.records) {
                pass.add(record);
            }
            if (chunk.stopped) {
                failure = not_text_error(chunk.line_in_text(chunk.failed_line));
            }
            return !chunk.stopped;
        });
    if (failure) {
        return make_error(std::move(*failure));
    }
    pass.finish();
    return data;
}

}  // namespace

Result<AmazonOrdersData> parse_amazon_orders(const std::string& path, const ReadingPlan& plan) {
    auto file = MappedFile::open(path, false);
    if (!file) {
        return file.take_error();
    }
    return unless_changed(path, *file, read_orders(*file, plan));
}

}  // namespace tallyfin
