/*
 * Exercises SqlDatabases directly and SqlPlugin through PluginCall. Covered: creating a database
 * file in the configuration folder, applying migrations and keeping their ledger, binding and
 * returning values by type, refusing unsafe names and statements, and giving each database its own
 * call queue. SqlDatabases answers synchronously. SqlPlugin's handle returns at once and answers
 * through tasks posted to FakePlatform, which the test runs with pump_until or run_posted. Closing
 * is checked within one process, where saves still run and waiting selects are dropped within
 * kClosingWait, and across copies, where a new load waits while another copy is closing.
 */
#include "shell/store/sql_plugin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

using testing::hex;
using testing::TempFolder;

// The part after "sqlite:" is the file name inside the folder passed to SqlDatabases.
constexpr const char* kUrl = "sqlite:sku_costs.db";

// The page's own statements.
constexpr const char* kSaveCost =
    "INSERT INTO sku_costs (sku, cost_price, updated_at)\n"
    "     VALUES ($1, $2, datetime('now'))\n"
    "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')";
// The upsert key is (marketplace, period_key). $3 and $4 each appear twice, so one bound value
// fills both places.
constexpr const char* kSaveReport =
    "INSERT INTO reports (marketplace, period_key, label, payload, saved_at)\n"
    "     VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))\n"
    "     ON CONFLICT(marketplace, period_key)\n"
    "     DO UPDATE SET label = $3, payload = $4, saved_at = strftime('%Y-%m-%dT%H:%M:%SZ', "
    "'now')";

// Only kUrl gets migrations; any other URL opens with none.
std::map<std::string, std::vector<Migration>> registered(std::vector<Migration> list) {
    return {{kUrl, std::move(list)}};
}

class SqlPluginTest : public ::testing::Test {
  protected:
    // This subfolder does not exist until a load creates it.
    std::string folder() const { return (temp.path() / "com.example.app").string(); }
    std::filesystem::path file() const { return temp.path() / "com.example.app" / "sku_costs.db"; }

    nlohmann::ordered_json select(SqlDatabases& dbs, const std::string& query,
                                  nlohmann::json values = nlohmann::json::array()) {
        Result<nlohmann::ordered_json> rows = dbs.select(kUrl, query, values);
        // A failure is recorded as a non-fatal expectation, and a null json is returned so the
        // test carries on.
        EXPECT_TRUE(rows) << rows.error();
        return rows ? *rows : nlohmann::ordered_json();
    }

    nlohmann::ordered_json ledger(SqlDatabases& dbs) {
        // Rows are ordered by version so that row i lines up with app_migrations()[i].
        return select(dbs,
                      "SELECT version, description, success, checksum, execution_time, "
                      "installed_on FROM _sqlx_migrations ORDER BY version");
    }

    TempFolder temp;
};

TEST_F(SqlPluginTest, FirstOpenCreatesTheFileAndAppliesBothSteps) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    Result<std::string> loaded = dbs.load(kUrl);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, kUrl);
    EXPECT_TRUE(std::filesystem::exists(file()));

    nlohmann::ordered_json rows = ledger(dbs);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<Migration> migrations = app_migrations();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["version"], migrations[i].version);
        EXPECT_EQ(rows[i]["description"], migrations[i].description);
        EXPECT_EQ(rows[i]["success"], 1);
        EXPECT_GE(rows[i]["execution_time"].get<long long>(), 0);
        EXPECT_TRUE(rows[i]["installed_on"].is_string());
        std::string checksum;
        // The checksum is stored as a blob, and a blob comes back as an array of byte values
        // (x'0aff' gives [10,255]), so it is rebuilt into a string before comparing.
        for (const auto& byte : rows[i]["checksum"]) {
            checksum.push_back(static_cast<char>(byte.get<int>()));
        }
        EXPECT_EQ(checksum, sha384(migrations[i].sql));
    }
    // The mode is checked after load, so load must switch the journal to WAL and turn foreign keys
    // on.
    EXPECT_EQ(select(dbs, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
    EXPECT_EQ(select(dbs, "PRAGMA foreign_keys")[0]["foreign_keys"], 1);
    EXPECT_EQ(select(dbs,
                     "SELECT name FROM sqlite_master WHERE name IN ('sku_costs', 'reports') "
                     "ORDER BY name")
                  .size(),
              2u);
}

TEST_F(SqlPluginTest, ReopeningAppliesNothing) {
    nlohmann::ordered_json before;
    {
        SqlDatabases dbs(folder(), registered(app_migrations()));
        ASSERT_TRUE(dbs.load(kUrl));
        before = ledger(dbs);
    }
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    // The whole ledger, installed_on and execution_time included, is unchanged, so no step ran a
    // second time.
    EXPECT_EQ(ledger(dbs), before);
}

TEST_F(SqlPluginTest, ADatabaseAtVersionOneGetsVersionTwoAlone) {
    std::vector<Migration> all = app_migrations();
    nlohmann::ordered_json first;
    {
        // Built with step 1 only, holding one saved row, so the second open must add step 2 alone
        // and keep both the row and step 1's ledger entry.
        SqlDatabases dbs(folder(), registered({all[0]}));
        ASSERT_TRUE(dbs.load(kUrl));
        first = ledger(dbs);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_TRUE(dbs.execute(kUrl, kSaveCost, {"SKU-1", 12.5}));
    }
    SqlDatabases dbs(folder(), registered(all));
    ASSERT_TRUE(dbs.load(kUrl));
    nlohmann::ordered_json rows = ledger(dbs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], first[0]);
    EXPECT_EQ(rows[1]["version"], 2);
    EXPECT_EQ(select(dbs, "SELECT sku FROM sku_costs")[0]["sku"], "SKU-1");
}

TEST_F(SqlPluginTest, AChangedTextIsRefused) {
    {
        SqlDatabases dbs(folder(), registered(app_migrations()));
        ASSERT_TRUE(dbs.load(kUrl));
    }
    struct Change {
        const char* what;
        std::size_t step;
        std::string (*apply)(std::string);
    } changes[] = {
        {"an extra space", 0, [](std::string s) { return s + " "; }},
        {"a final line feed", 1, [](std::string s) { return s + "\n"; }},
        {"CR LF line ends", 1,
         [](std::string s) {
             std::string out;
             for (char c : s) {
                 if (c == '\n') {
                     // A CR is put before every LF, giving CR LF line ends.
                     out += '\r';
                 }
                 out += c;
             }
             return out;
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::vector<Migration> migrations = app_migrations();
        // Each change goes into a fresh copy of the list, opened against a database migrated with
        // the unchanged texts. The message names step + 1 because versions start at 1.
        migrations[change.step].sql = change.apply(migrations[change.step].sql);
        SqlDatabases dbs(folder(), registered(migrations));
        Result<std::string> loaded = dbs.load(kUrl);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "migration " + std::to_string(change.step + 1) +
                                      " was previously applied but has been modified");
        // The refused database is not kept open.
        EXPECT_FALSE(dbs.select(kUrl, "SELECT 1", nlohmann::json::array()));
    }
}

TEST_F(SqlPluginTest, AFailingStepIsRolledBackAndReported) {
    std::vector<Migration> migrations = app_migrations();
    // Step 3 creates a table that step 1 already made, so it must fail.
    migrations.push_back({3, "broken", "CREATE TABLE sku_costs (x);", MigrationKind::up});
    SqlDatabases dbs(folder(), registered(migrations));
    Result<std::string> loaded = dbs.load(kUrl);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "while executing migration 3: table sku_costs already exists");

    SqlDatabases again(folder(), registered(app_migrations()));
    ASSERT_TRUE(again.load(kUrl));
    // Exactly 2 ledger rows remain, so the failed step left no entry, and the store still opens
    // with the proper list.
    EXPECT_EQ(select(again, "SELECT count(*) AS n FROM _sqlx_migrations")[0]["n"], 2);
}

TEST_F(SqlPluginTest, PositionalParametersAndNumbersAsReals) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    // $N binds the Nth value and can be used again. Numbers are bound as reals (2 comes back 2.0,
    // typeof gives real), true comes back as 1 and null as null. The bare ? has no value, so it is
    // null.
    nlohmann::ordered_json rows =
        select(dbs,
               "SELECT $2 AS second, $1 AS first, $2 AS again, typeof($3) AS t3, $4 AS flag, "
               "$5 AS none, ? AS missing",
               {"one", 2, 7, true, nullptr});
    ASSERT_EQ(rows.size(), 1u);
    // ordered_json keeps insertion order, so the dump follows the column order of the SELECT.
    EXPECT_EQ(rows[0].dump(),
              "{\"second\":2.0,\"first\":\"one\",\"again\":2.0,\"t3\":\"real\",\"flag\":1,"
              "\"none\":null,\"missing\":null}");
}

TEST_F(SqlPluginTest, ValuesAnsweredByTheirStoredType) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    nlohmann::ordered_json rows =
        select(dbs,
               "SELECT 5 AS i, 2.5 AS r, 'text' AS t, NULL AS n, x'0aff' AS b, "
               "CAST(3 AS REAL) AS whole");
    ASSERT_EQ(rows.size(), 1u);
    // An integer stays an integer and a real stays a real even when whole (3.0); a blob becomes an
    // array of byte values.
    EXPECT_EQ(rows[0].dump(),
              "{\"i\":5,\"r\":2.5,\"t\":\"text\",\"n\":null,\"b\":[10,255],\"whole\":3.0}");

    // A cost stored from the page comes back as the number it was.
    ASSERT_TRUE(dbs.execute(kUrl, kSaveCost, {"SKU-A", 120}));
    nlohmann::ordered_json costs =
        select(dbs, "SELECT sku, cost_price, updated_at FROM sku_costs ORDER BY sku ASC");
    ASSERT_EQ(costs.size(), 1u);
    EXPECT_EQ(costs[0]["cost_price"], 120.0);
    // datetime('now') gives "YYYY-MM-DD HH:MM:SS", 19 characters.
    EXPECT_EQ(costs[0]["updated_at"].get<std::string>().size(), 19u);
}

TEST_F(SqlPluginTest, UpsertKeepsTheId) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    Result<nlohmann::ordered_json> first =
        dbs.execute(kUrl, kSaveReport, {"amazon", "2025-06", "June 2025", "{\"v\":1}"});
    ASSERT_TRUE(first) << first.error();
    // The first insert reports one row changed and rowid 1.
    EXPECT_EQ(first->dump(), "{\"rowsAffected\":1,\"lastInsertId\":1}");
    // The same (marketplace, period_key) pair updates payload in place, so id 1 is kept with
    // payload {"v":2}.
    ASSERT_TRUE(dbs.execute(kUrl, kSaveReport, {"amazon", "2025-06", "June 2025", "{\"v\":2}"}));
    ASSERT_TRUE(dbs.execute(kUrl, kSaveReport, {"flipkart", "2025-06", "June 2025", "{}"}));
    nlohmann::ordered_json rows =
        select(dbs, "SELECT id, marketplace, payload FROM reports ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[0]["payload"], "{\"v\":2}");
    // A new pair takes a new id (the conflicting insert used one up: ids are never reused).
    EXPECT_GT(rows[1]["id"].get<long long>(), 1);
    EXPECT_EQ(rows[1]["marketplace"], "flipkart");

    ASSERT_TRUE(dbs.execute(kUrl, kSaveCost, {"SKU-A", 10}));
    // The second save of SKU-A replaces the cost: one row, 11.0.
    ASSERT_TRUE(dbs.execute(kUrl, kSaveCost, {"SKU-A", 11}));
    nlohmann::ordered_json costs = select(dbs, "SELECT sku, cost_price FROM sku_costs");
    ASSERT_EQ(costs.size(), 1u);
    EXPECT_EQ(costs[0]["cost_price"], 11.0);

    Result<nlohmann::ordered_json> deleted =
        dbs.execute(kUrl, "DELETE FROM reports WHERE id = $1", {1});
    ASSERT_TRUE(deleted);
    EXPECT_EQ((*deleted)["rowsAffected"], 1);
}

TEST_F(SqlPluginTest, SqliteErrorsPassThrough) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    struct Case {
        const char* query;
        const char* error;
    } cases[] = {
        {"SELECT * FROM nope", "no such table: nope"},
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"INSERT INTO reports (marketplace) VALUES ('amazon')",
         "NOT NULL constraint failed: reports.period_key"},
    };
    for (const Case& c : cases) {
        Result<nlohmann::ordered_json> rows = dbs.execute(kUrl, c.query, nlohmann::json::array());
        ASSERT_FALSE(rows) << c.query;
        EXPECT_EQ(rows.error(), c.error);
    }
    EXPECT_EQ(dbs.select("sqlite:other.db", "SELECT 1", nlohmann::json::array()).error(),
              "database sqlite:other.db not loaded");
    EXPECT_EQ(dbs.load("postgres://x").error(),
              "The database URL postgres://x is not a sqlite: URL.");
}

TEST_F(SqlPluginTest, OneConnectionPerDatabaseUntilClosed) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    // A temporary table lives only in its connection: it is still there for
    // the next call, and after a second load.
    ASSERT_TRUE(dbs.execute(kUrl, "CREATE TEMP TABLE scratch (x)", nlohmann::json::array()));
    // A second load of a loaded URL keeps the open connection, as the temporary table still being
    // there shows.
    ASSERT_TRUE(dbs.load(kUrl));
    EXPECT_TRUE(dbs.select(kUrl, "SELECT * FROM scratch", nlohmann::json::array()));
    EXPECT_TRUE(dbs.close(kUrl));
    EXPECT_FALSE(dbs.select(kUrl, "SELECT 1", nlohmann::json::array()));
    // The first close answers true, and a close of an already closed URL answers false.
    EXPECT_FALSE(dbs.close(kUrl));
}

TEST_F(SqlPluginTest, DatabasesWithoutMigrationsOpenToo) {
    // Without a migration map, any database is opened as it is.
    SqlDatabases dbs(folder());
    ASSERT_TRUE(dbs.load("sqlite:plain.db"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "com.example.app" / "plain.db"));
}

// Each commit of the page's statements costs no wait for the disk: the log
// is written ahead with the synchronous level SQLite recommends for it, also
// for a database that an earlier release left in rollback-journal mode.
TEST_F(SqlPluginTest, WriteAheadLogWithNormalSync) {
    // Simulates an older store: created in rollback-journal mode (journal_mode DELETE), holding a
    // table of its own, before SqlDatabases opens it.
    std::filesystem::create_directories(folder());
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old, "PRAGMA journal_mode = DELETE; CREATE TABLE kept (x)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(old);

    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    EXPECT_EQ(select(dbs, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
    EXPECT_EQ(select(dbs, "PRAGMA synchronous")[0]["synchronous"], 1);  // NORMAL
    // The table made before the switch to WAL is still there, empty.
    EXPECT_EQ(select(dbs, "SELECT count(*) AS n FROM kept")[0]["n"], 0);
}

TEST_F(SqlPluginTest, DatabaseNamesArePlainFileNamesInTheFolder) {
    SqlDatabases dbs(folder());
    const std::string absolute = (temp.path() / "absolute.db").string();
    const std::string refusal =
        " is refused: a database is named by a plain file name, kept in the configuration "
        "folder.";
    // Parent references, absolute paths, subfolders, "." and "..", and a backslash all get the
    // same refusal.
    for (std::string url :
         std::vector<std::string>{"sqlite:../../x.db", "sqlite:../x.db", "sqlite:" + absolute,
                                  "sqlite:sub/x.db", "sqlite:..", "sqlite:.", "sqlite:a\\b.db"}) {
        SCOPED_TRACE(url);
        Result<std::string> loaded = dbs.load(url);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "The database URL " + url + refusal);
    }
    // A NUL is refused as in every path, shown where it stands.
    Result<std::string> cut = dbs.load(std::string("sqlite:a\0b.db", 13));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "The path sqlite:a\\0b.db cannot be used: it holds a NUL character.");
    // Nothing was created outside the folder by the refused names.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "x.db"));
    EXPECT_FALSE(std::filesystem::exists(absolute));
    // A space in a plain file name is accepted.
    EXPECT_TRUE(dbs.load("sqlite:plain name.db"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "com.example.app" / "plain name.db"));
    // No file was made from the text before the NUL.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "com.example.app" / "a"));
}

TEST_F(SqlPluginTest, StatementsThatReachOtherFilesAreRefused) {
    SqlDatabases dbs(folder(), registered(app_migrations()));
    ASSERT_TRUE(dbs.load(kUrl));
    const std::string outside = (temp.path() / "outside.db").string();
    for (const std::string& query :
         {"ATTACH DATABASE '" + outside + "' AS other", "ATTACH '" + outside + "' AS other",
          "VACUUM INTO '" + outside + "'", "SELECT 1; ATTACH '" + outside + "' AS other"}) {
        SCOPED_TRACE(query);
        Result<nlohmann::ordered_json> run = dbs.execute(kUrl, query, nlohmann::json::array());
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), "Statements that attach or write other database files are refused.");
        EXPECT_FALSE(std::filesystem::exists(outside));
    }
    // The database's own upkeep still runs.
    EXPECT_TRUE(dbs.execute(kUrl, "VACUUM", nlohmann::json::array()));
    EXPECT_TRUE(dbs.execute(kUrl, kSaveCost, {"SKU-1", 5}));
}

TEST(UserFolders, XdgVariablesOrTheHomeFolder) {
    const char* saved_config = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    std::string keep_config = saved_config ? saved_config : "";
    std::string keep_home = saved_home ? saved_home : "";

    // XDG_CONFIG_HOME is used only when it is absolute; a relative or unset value falls back to
    // $HOME/.config, and an unset XDG_DATA_HOME gives $HOME/.local/share.
    setenv("HOME", "/home/seller", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(user_config_home(), "/tmp/cfg");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(user_config_home(), "/home/seller/.config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(user_config_home(), "/home/seller/.config");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_home(), "/home/seller/.local/share");

    // The environment is restored, or unset again, so later tests see it as it was.
    saved_config ? setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    saved_home ? setenv("HOME", keep_home.c_str(), 1) : unsetenv("HOME");
}

// A minimal Host: emitted events are dropped, and the context comes from generate_context, whose
// identifier names the configuration folder SqlPlugin uses.
class TestHost final : public Host {
  public:
    const AppContext& context() const override { return context_; }
    Platform& platform() override { return platform_; }
    void emit(std::string_view, const nlohmann::json&) override {}
    ResourceTable& resources() override { return resources_; }
    AppContext context_ = generate_context();
    ResourceTable resources_;
    testing::FakePlatform platform_;
};

// The configuration folder under a temporary folder for one test.
class ConfigHome {
  public:
    // Points XDG_CONFIG_HOME at a temporary folder; the destructor puts back the earlier value, or
    // unsets it if there was none.
    ConfigHome() {
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        had_ = saved != nullptr;
        keep_ = saved ? saved : "";
        setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
    }
    ~ConfigHome() {
        had_ ? setenv("XDG_CONFIG_HOME", keep_.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    }
    // The configuration folder that the generated context's identifier names, where SqlPlugin
    // keeps its databases.
    std::filesystem::path folder() const { return temp_.path() / "com.vadiduveredovaver.app"; }

  private:
    TempFolder temp_;
    bool had_ = false;
    std::string keep_;
};

struct Answer {
    bool failed = false;
    nlohmann::ordered_json value;
    // The defaulted operator== lets EXPECT_EQ compare both the failed flag and the value.
    bool operator==(const Answer&) const = default;
};

// Lets gtest print a mismatched Answer as "rejected" or "resolved" followed by its JSON.
void PrintTo(const Answer& answer, std::ostream* out) {
    *out << (answer.failed ? "rejected " : "resolved ") << answer.value.dump();
}

// Sends calls to a plugin as the page does; an answer lands in `answers`
// when the main thread runs what the database's queue posted.
class SqlPluginCallsTest : public ::testing::Test {
  protected:
    // handle must accept the call (return true) at once. The answer comes later, when the posted
    // task runs, through resolve or reject.
    void send(const char* command, nlohmann::json args) {
        PluginCall c;
        c.plugin = "sql";
        c.command = command;
        c.args = std::move(args);
        c.reply.resolve = [this](const nlohmann::ordered_json& v) {
            answers.push_back({false, v});
        };
        c.reply.reject = [this](const nlohmann::ordered_json& e) { answers.push_back({true, e}); };
        EXPECT_TRUE(plugin.handle(c, host));
    }
    bool answered(std::size_t count) {
        // Runs posted tasks until `count` answers exist; false if the 20 s default passes first.
        return host.platform_.pump_until([&] { return answers.size() >= count; });
    }

    ConfigHome home;
    TestHost host;
    std::vector<Answer> answers;
    // Members are built in declaration order, so XDG_CONFIG_HOME is set before the host and plugin
    // exist, and they are destroyed in reverse order, so the plugin goes first.
    SqlPlugin plugin{registered(app_migrations())};
};

// A store that another program holds locked delays only its own calls: the
// plugin hands them to the database's queue and returns at once; another
// database and the window carry on; the call answers once the lock is gone.
TEST_F(SqlPluginCallsTest, ALockedStoreHoldsUpOnlyItsOwnCalls) {
    send("load", {{"db", kUrl}});
    ASSERT_TRUE(answered(1));
    ASSERT_FALSE(answers[0].failed) << answers[0].value;

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home.folder() / "sku_costs.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the store's write lock on a separate connection and holds it until the
    // ROLLBACK.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO sku_costs (sku) VALUES ('held')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    auto started = std::chrono::steady_clock::now();
    send("execute", {{"db", kUrl}, {"query", kSaveCost}, {"values", {"SKU-1", 10}}});
    send("select", {{"db", kUrl}, {"query", "SELECT sku FROM sku_costs"}});
    send("load", {{"db", "sqlite:other.db"}});
    send("select", {{"db", "sqlite:other.db"}, {"query", "SELECT 7 AS n"}});
    // All four sends return within 100 ms, because handle only queues the work.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // answers[0] is the first load; the next two are other.db's load and select, which arrive
    // within 1 s while the store's calls still wait.
    ASSERT_TRUE(answered(3));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(answers[1], (Answer{false, "sqlite:other.db"}));
    EXPECT_EQ(answers[2].value.dump(), "[{\"n\":7}]");

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The store's calls answer in the order they were sent.
    ASSERT_TRUE(answered(5));
    // The held insert was rolled back, so SKU-1 is the table's first row and gets id 1.
    EXPECT_EQ(answers[3].value.dump(), "{\"rowsAffected\":1,\"lastInsertId\":1}");
    EXPECT_EQ(answers[4].value.dump(), "[{\"sku\":\"SKU-1\"}]");
}

TEST_F(SqlPluginCallsTest, CallsOfOneDatabaseAnswerInOrder) {
    send("load", {{"db", kUrl}});
    for (int i = 0; i < 50; ++i) {
        send("execute",
             {{"db", kUrl}, {"query", kSaveCost}, {"values", {"SKU-" + std::to_string(i), i}}});
        // After the i-th save, the select counts i + 1 rows. With the load at answers[0], select i
        // lands at answers[2 + 2i]; for example, i = 0 gives answers[2] with n = 1.
        send("select", {{"db", kUrl}, {"query", "SELECT count(*) AS n FROM sku_costs"}});
    }
    // A close with no db argument resolves true here; the total is 1 load + 100 calls + 1 close =
    // 102 answers.
    send("close", nlohmann::json::object());
    ASSERT_TRUE(answered(102));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(answers[2 + 2 * i].value.dump(), "[{\"n\":" + std::to_string(i + 1) + "}]");
    }
    EXPECT_EQ(answers.back(), (Answer{false, true}));
}

TEST_F(SqlPluginCallsTest, RefusedNamesAndUnloadedDatabases) {
    // The explicit length 21 keeps the NUL and the "x" after it.
    const std::string cut("sqlite:sku_costs.db\0x", 21);
    const std::string nul_refusal =
        "The path sqlite:sku_costs.db\\0x cannot be used: it holds a NUL character.";
    send("load", {{"db", "sqlite:../../x.db"}});
    // Nothing is loaded in this test, so the select is rejected, and both closes resolve false.
    send("select", {{"db", "sqlite:x.db"}, {"query", "SELECT 1"}});
    send("close", {{"db", "sqlite:x.db"}});
    send("close", nlohmann::json::object());
    send("load", {{"db", cut}});
    // The execute gets the NUL refusal rather than "not loaded", so the name is checked before the
    // loaded state.
    send("execute", {{"db", cut}, {"query", kSaveCost}, {"values", {"SKU-1", 1}}});
    ASSERT_TRUE(answered(6));
    EXPECT_EQ(answers[0],
              (Answer{true,
                      "The database URL sqlite:../../x.db is refused: a database is named by a "
                      "plain file name, kept in the configuration folder."}));
    EXPECT_EQ(answers[1], (Answer{true, "database sqlite:x.db not loaded"}));
    EXPECT_EQ(answers[2], (Answer{false, false}));
    EXPECT_EQ(answers[3], (Answer{false, false}));
    EXPECT_EQ(answers[4], (Answer{true, nul_refusal}));
    EXPECT_EQ(answers[5], (Answer{true, nul_refusal}));
}

// When the window closes, the selects still waiting are dropped and the
// saves still run: all of them when the store is free, and, when another
// program holds it locked, each waits no longer than the closing bound.
TEST(SqlPluginClosing, SavesStillRunWithinTheBoundAndReadsAreDropped) {
    // Run once with the store free and once with another connection holding its write lock.
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        ConfigHome home;
        TestHost host;
        std::vector<Answer> answers;
        auto plugin = std::make_unique<SqlPlugin>(registered(app_migrations()));
        auto send = [&](const char* command, nlohmann::json args) {
            PluginCall c;
            c.plugin = "sql";
            c.command = command;
            c.args = std::move(args);
            c.reply.resolve = [&answers](const nlohmann::ordered_json& v) {
                answers.push_back({false, v});
            };
            c.reply.reject = [&answers](const nlohmann::ordered_json& e) {
                answers.push_back({true, e});
            };
            EXPECT_TRUE(plugin->handle(c, host));
        };
        send("load", {{"db", kUrl}});
        ASSERT_TRUE(host.platform_.pump_until([&] { return answers.size() == 1; }));
        ASSERT_FALSE(answers[0].failed) << answers[0].value;

        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open((home.folder() / "sku_costs.db").c_str(), &other), SQLITE_OK);
        if (locked) {
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        // 200 saves and 200 selects are queued without running any posted task, so they are still
        // waiting when on_close comes.
        for (int i = 0; i < 200; ++i) {
            send("execute",
                 {{"db", kUrl}, {"query", kSaveCost}, {"values", {"SKU-" + std::to_string(i), i}}});
            send("select", {{"db", kUrl}, {"query", "SELECT count(*) AS n FROM sku_costs"}});
        }
        auto closed = std::chrono::steady_clock::now();
        plugin->on_close();
        plugin.reset();
        // on_close plus destroying the plugin must finish within kClosingWait plus 500 ms, even
        // when locked.
        EXPECT_LT(std::chrono::steady_clock::now() - closed,
                  SqlPlugin::kClosingWait + std::chrono::milliseconds(500));
        // Runs the answers posted during closing; at_least is 0, so it does not wait.
        host.platform_.run_posted();
        // The answers of the saves; the store's selects that ran before the
        // close answered too, and when it is locked none did: they waited
        // behind the first save, and were dropped.
        std::size_t saves = 0;
        for (std::size_t i = 1; i < answers.size(); ++i) {
            // A save answers with an object such as {"rowsAffected":…} or is rejected, while a
            // select answers with an array, so this counts only saves. Locked saves fail, free
            // ones succeed.
            if (answers[i].value.is_object() || answers[i].failed) {
                ++saves;
                EXPECT_EQ(answers[i].failed, locked) << answers[i].value;
            }
        }
        EXPECT_EQ(saves, 200u);
        if (locked) {
            // When locked, only the load and the 200 saves answered; every select was dropped.
            EXPECT_EQ(answers.size(), 1u + 200u);
        }
        if (locked) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM sku_costs", -1, &count, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        // Free: all 200 rows were committed. Locked: none, since every save failed and the outside
        // transaction was rolled back.
        EXPECT_EQ(sqlite3_column_int(count, 0), locked ? 0 : 200);
        sqlite3_finalize(count);
        sqlite3_close(other);
    }
}

// A copy of the program that starts while others are closing waits to open
// the store until every closing copy has let go of it, however long their
// saves take (here longer than a statement waits for a lock), so that none
// of their saves is lost; without one it opens at once.
TEST_F(SqlPluginTest, AStartWaitsForEveryCopyThatIsClosing) {
    auto closing = std::make_unique<SqlDatabases>(folder(), registered(app_migrations()));
    auto also_closing = std::make_unique<SqlDatabases>(folder(), registered(app_migrations()));
    ASSERT_TRUE(closing->load(kUrl));
    ASSERT_TRUE(also_closing->load(kUrl));
    const auto closed = std::chrono::steady_clock::now();
    // Both copies start closing with the same deadline, as a closing window would set it.
    closing->begin_closing(closed + SqlPlugin::kClosingWait);
    also_closing->begin_closing(closed + SqlPlugin::kClosingWait);

    std::atomic<bool> opened{false};
    std::chrono::steady_clock::time_point opened_at;
    // The new copy loads on another thread, so the test can see whether it blocks.
    std::thread start([&] {
        SqlDatabases later(folder(), registered(app_migrations()));
        EXPECT_TRUE(later.load(kUrl));
        opened_at = std::chrono::steady_clock::now();
        opened = true;
    });
    // The closing copy's saves go on past the time a statement waits.
    int saves = 0;
    // Saves go on for longer than kBusyWait plus 500 ms, to show that the start waits beyond a
    // statement's lock wait.
    while (std::chrono::steady_clock::now() - closed <
           SqlDatabases::kBusyWait + std::chrono::milliseconds(500)) {
        ASSERT_TRUE(closing->execute(kUrl, kSaveCost, {"SKU-" + std::to_string(saves), saves}));
        ++saves;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(opened) << "the start opened the store beside a closing copy";
    // Dropping one closing copy is not enough: the start must stay blocked while also_closing is
    // still closing.
    closing.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened) << "the start opened the store beside a closing copy";
    const auto last_gone = std::chrono::steady_clock::now();
    also_closing.reset();
    start.join();
    // The start must open within 500 ms of the last closing copy going away.
    EXPECT_LT(opened_at - last_gone, std::chrono::milliseconds(500));

    const auto started = std::chrono::steady_clock::now();
    SqlDatabases again(folder(), registered(app_migrations()));
    ASSERT_TRUE(again.load(kUrl));
    // With no copy closing, a load finishes within 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // Every save made by the closing copy is in the store.
    EXPECT_EQ(select(again, "SELECT count(*) AS n FROM sku_costs")[0]["n"], saves);
}

// A load that comes while its own copy is closing (the page asked before the
// close) waits for no copy: not for its own lock, not for another closing
// copy; nor does a closing lock that is not a file (a pipe) hold a start.
TEST_F(SqlPluginTest, ALoadWhileClosingOrBesideAPipeWaitsForNoOne) {
    const auto quickly = std::chrono::milliseconds(1000);
    auto timed_load = [&](SqlDatabases& dbs, const std::string& url) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(dbs.load(url));
        return std::chrono::steady_clock::now() - started;
    };
    {
        SqlDatabases own(folder(), registered(app_migrations()));
        ASSERT_TRUE(own.load("sqlite:other.db"));
        own.begin_closing(std::chrono::steady_clock::now() + SqlPlugin::kClosingWait);
        // Its own begin_closing does not block a load in the same copy.
        EXPECT_LT(timed_load(own, kUrl), quickly) << "a load behind its own close";
    }
    {
        SqlDatabases other(folder(), registered(app_migrations()));
        ASSERT_TRUE(other.load(kUrl));
        other.begin_closing(std::chrono::steady_clock::now() + SqlPlugin::kClosingWait);
        // A start still waiting when its own window closes stops waiting.
        SqlDatabases waiting(folder(), registered(app_migrations()));
        std::chrono::steady_clock::duration took{};
        // This load blocks behind `other`'s close until its own begin_closing, called 200 ms
        // later, releases it.
        std::thread start([&] { took = timed_load(waiting, kUrl); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waiting.begin_closing(std::chrono::steady_clock::now() + SqlPlugin::kClosingWait);
        start.join();
        EXPECT_LT(took, quickly) << "a start whose window closed while it waited";
    }

    TempFolder piped;
    const std::string piped_folder = (piped.path() / "com.example.app").string();
    std::filesystem::create_directories(piped_folder);
    const std::string lock = piped_folder + "/.closing.lock";
    // The folder's .closing.lock is made a named pipe; opening a FIFO for reading blocks until
    // there is a writer.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    SqlDatabases beside_pipe(piped_folder, registered(app_migrations()));
    auto load = std::async(std::launch::async, [&] { return timed_load(beside_pipe, kUrl); });
    // If the load is still running after 3 s, it is stuck on the pipe.
    if (load.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // The start waits for a writer of the pipe: be one, so it ends.
        const int writer = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
        load.wait();
        ::close(writer);
        ADD_FAILURE() << "a start waited on a pipe as its closing lock";
    } else {
        EXPECT_LT(load.get(), quickly);
    }
    beside_pipe.begin_closing(std::chrono::steady_clock::now() + SqlPlugin::kClosingWait);
    // begin_closing leaves the pipe in place as a FIFO rather than replacing it.
    EXPECT_TRUE(std::filesystem::is_fifo(lock));
}

// The plugin as the page reaches it: folder named after the identifier.
TEST(SqlPluginCalls, LoadSelectExecuteClose) {
    ConfigHome home;
    TestHost host;

    SqlPlugin plugin(registered(app_migrations()));
    // Wraps one call synchronously: it pumps until an answer comes and checks that exactly one
    // reply was given.
    auto call = [&](const char* command, nlohmann::json args) {
        nlohmann::ordered_json answer;
        bool failed = false;
        int answers = 0;
        PluginCall c;
        c.plugin = "sql";
        c.command = command;
        c.args = std::move(args);
        c.reply.resolve = [&](const nlohmann::ordered_json& v) {
            answer = v;
            ++answers;
        };
        c.reply.reject = [&](const nlohmann::ordered_json& e) {
            answer = e;
            failed = true;
            ++answers;
        };
        EXPECT_TRUE(plugin.handle(c, host));
        EXPECT_TRUE(host.platform_.pump_until([&] { return answers > 0; }));
        EXPECT_EQ(answers, 1);
        return std::make_pair(failed, answer);
    };
    EXPECT_EQ(call("load", {{"db", kUrl}}), std::make_pair(false, nlohmann::ordered_json(kUrl)));
    // The file lands in the configuration folder under the XDG_CONFIG_HOME that ConfigHome set.
    EXPECT_TRUE(std::filesystem::exists(home.folder() / "sku_costs.db"));
    auto executed = call("execute", {{"db", kUrl}, {"query", kSaveCost}, {"values", {"S", 1}}});
    EXPECT_EQ(executed.second.dump(), "{\"rowsAffected\":1,\"lastInsertId\":1}");
    auto selected = call("select", {{"db", kUrl}, {"query", "SELECT sku FROM sku_costs"}});
    EXPECT_EQ(selected.second.dump(), "[{\"sku\":\"S\"}]");
    auto failed = call("select", {{"db", kUrl}, {"query", "SELECT * FROM nope"}, {"values", {}}});
    EXPECT_EQ(failed, std::make_pair(true, nlohmann::ordered_json("no such table: nope")));
    // A close of a loaded database resolves true.
    EXPECT_EQ(call("close", {{"db", kUrl}}).second, true);
}

}  // namespace
}  // namespace tallyfin::shell
