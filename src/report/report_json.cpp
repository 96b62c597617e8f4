#include "report/analysis_report.hpp"

namespace tallyfin {

Result<std::string> report_to_json(AnalysisReport report) {
    (void)report;
    return make_error("The analysis report could not be written as JSON.");
}

}  // namespace tallyfin
