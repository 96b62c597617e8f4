#include "shell/store/migrations.hpp"

namespace tallyfin::shell {

std::vector<Migration> app_migrations() {
    // The texts are spelt out line by line: the indentation and the missing
    // final line feed are part of the checksummed bytes.
    std::string sku_costs =
        "CREATE TABLE IF NOT EXISTS sku_costs (\n"
        "            sku TEXT PRIMARY KEY,\n"
        "            cost_price REAL,\n"
        "            updated_at DATETIME\n"
        "        );";
    std::string reports =
        "CREATE TABLE IF NOT EXISTS reports (\n"
        "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "            marketplace TEXT NOT NULL,\n"
        "            period_key TEXT NOT NULL,\n"
        "            label TEXT NOT NULL,\n"
        "            payload TEXT NOT NULL,\n"
        "            saved_at DATETIME NOT NULL,\n"
        "            UNIQUE (marketplace, period_key)\n"
        "        );";
    std::vector<Migration> list;
    list.push_back({1, "create_sku_costs_table", std::move(sku_costs), MigrationKind::up});
    list.push_back({2, "create_reports_table", std::move(reports), MigrationKind::up});
    return list;
}

}  // namespace tallyfin::shell
