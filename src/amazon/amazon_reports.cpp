#include "amazon/amazon_reports.hpp"

namespace tallyfin {

Result<std::uint64_t> count_orders_rows(const std::string& /*path*/) {
    return make_error("Counting orders rows is not available yet.");
}

Result<std::uint64_t> count_transactions_rows(const std::string& /*path*/) {
    return make_error("Counting transaction rows is not available yet.");
}

Result<AnalysisReport> parse_amazon_reports(const std::string& /*orders_path*/,
                                            const std::string& /*transactions_path*/) {
    return make_error("The Amazon analysis is not available yet.");
}

}  // namespace tallyfin
