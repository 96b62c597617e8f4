/*
 * Pins down the application's migration list: its count, versions, descriptions and kind, the
 * exact length and SHA-384 digest of each SQL text, and the database URL. An already migrated
 * database compares the checksum it stored with each text and refuses one that differs, so any
 * byte change here breaks stores in use.
 */
#include "shell/store/migrations.hpp"

#include <gtest/gtest.h>

#include "shell/store/sql_plugin.hpp"
#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

using testing::hex;

// The checksums that databases in use already hold for the two texts.
TEST(Migrations, TwoUpStepsWithTheirExactTexts) {
    std::vector<Migration> list = app_migrations();
    ASSERT_EQ(list.size(), 2u);

    EXPECT_EQ(list[0].version, 1);
    EXPECT_EQ(list[0].description, "create_sku_costs_table");
    EXPECT_EQ(list[0].kind, MigrationKind::up);
    EXPECT_EQ(list[0].sql.size(), 144u);
    EXPECT_EQ(hex(sha384(list[0].sql)),
              "71a1d3260afbb903b6afbb0263f74db2e393c85066e784226c5bf816c4f1b5e2"
              "5b7fb634199fdf7da749c721652033f0");

    EXPECT_EQ(list[1].version, 2);
    EXPECT_EQ(list[1].description, "create_reports_table");
    EXPECT_EQ(list[1].kind, MigrationKind::up);
    EXPECT_EQ(list[1].sql.size(), 327u);
    EXPECT_EQ(hex(sha384(list[1].sql)),
              "0595835c18af909ae024904b4337b88c8322c5150c9c9b93b833dd9d4331eda2"
              "e9063c12b2c4b980e566d70560de98c8");
}

TEST(Migrations, TextsHaveNoCarriageReturnTabTrailingSpaceOrFinalLineFeed) {
    for (const Migration& migration : app_migrations()) {
        SCOPED_TRACE(migration.description);
        EXPECT_EQ(migration.sql.find('\r'), std::string::npos);
        EXPECT_EQ(migration.sql.find('\t'), std::string::npos);
        // A carriage return, tab, trailing space or final line feed would each change the digest.
        EXPECT_EQ(migration.sql.find(" \n"), std::string::npos);
        EXPECT_NE(migration.sql.back(), '\n');
        // Eleven characters: a line feed, eight spaces and ");", the indented close of the CREATE
        // TABLE.
        EXPECT_EQ(migration.sql.substr(migration.sql.size() - 11), "\n        );");
    }
}

TEST(Migrations, DatabaseUrl) {
    EXPECT_STREQ(kDatabaseUrl, "sqlite:sku_costs.db");
}

}  // namespace
}  // namespace tallyfin::shell
