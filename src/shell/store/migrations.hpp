// The database migrations that start-up hands to the SQL plugin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallyfin::shell {

enum class MigrationKind { up, down };

// One versioned schema step. The SQL plugin applies each once per database,
// in rising version order, and records a SHA-384 checksum of `sql`.
struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;
    MigrationKind kind = MigrationKind::up;
};

// The URL under which the page opens the local database.
inline constexpr const char* kDatabaseUrl = "sqlite:sku_costs.db";

// The two steps of the local database, version 1 first. Databases already in
// use carry checksums of these exact texts, so not a byte of them may change.
std::vector<Migration> app_migrations();

}  // namespace tallyfin::shell
