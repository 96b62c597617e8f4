// Saving cost prices the way the page does: one execute of the page's upsert
// per price, each committed on its own, one after another. The same run saves
// the same prices with the commit setting the store used before (write-ahead
// log with synchronous FULL: the disk is flushed at every commit) and with
// the current one (synchronous NORMAL), and prints both and their ratio.
//   store_bench <folder> [prices]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/store/migrations.hpp"
#include "shell/store/sql_store.hpp"

namespace {

using tallyfin::shell::app_migrations;
using tallyfin::shell::kDatabaseUrl;
using tallyfin::shell::SqlDatabases;

constexpr const char* kSaveCost =
    "INSERT INTO sku_costs (sku, cost_price, updated_at)\n"
    "     VALUES ($1, $2, datetime('now'))\n"
    "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')";

// Seconds to save `prices` prices into a fresh store; -1 on a failure.
double save_prices(const std::filesystem::path& folder, int prices, const char* setting) {
    std::filesystem::remove_all(folder);
    SqlDatabases dbs(folder.string(), {{kDatabaseUrl, app_migrations()}});
    if (auto loaded = dbs.load(kDatabaseUrl); !loaded) {
        std::fprintf(stderr, "load: %s\n", loaded.error().c_str());
        return -1;
    }
    if (setting != nullptr) {
        if (auto set = dbs.execute(kDatabaseUrl, setting, nlohmann::json::array()); !set) {
            std::fprintf(stderr, "%s: %s\n", setting, set.error().c_str());
            return -1;
        }
    }
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < prices; ++i) {
        char sku[32];
        std::snprintf(sku, sizeof sku, "SKU-%05d", i);
        auto saved = dbs.execute(kDatabaseUrl, kSaveCost, {sku, 100 + i % 900});
        if (!saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().c_str());
            return -1;
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    auto kept =
        dbs.select(kDatabaseUrl, "SELECT count(*) AS n FROM sku_costs", nlohmann::json::array());
    if (!kept || (*kept)[0]["n"] != prices) {
        std::fprintf(stderr, "the store does not hold every price\n");
        return -1;
    }
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [prices]\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    int prices = argc > 2 ? std::atoi(argv[2]) : 3000;
    double before = save_prices(folder / "before", prices, "PRAGMA synchronous = FULL");
    double now = save_prices(folder / "now", prices, nullptr);
    std::filesystem::remove_all(folder);
    if (before < 0 || now < 0) {
        return 1;
    }
    std::printf("%d cost prices, one statement and commit each\n", prices);
    std::printf("before (WAL, synchronous FULL):  %8.3f s  %9.0f statements/s\n", before,
                prices / before);
    std::printf("now    (WAL, synchronous NORMAL): %8.3f s  %9.0f statements/s\n", now,
                prices / now);
    std::printf("now / before time: %.4f (%.0fx faster; goal: the save well under 1 s)\n",
                now / before, before / now);
    return 0;
}
