#include "shell/store/sql_store.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "report/os_text.hpp"

namespace tallyfin::shell {

namespace {

// The ledger's table keeps the layout that databases written by earlier
// releases already carry, so those databases open unchanged.
constexpr const char* kLedgerDdl =
    "CREATE TABLE IF NOT EXISTS _sqlx_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ");";

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

std::string xdg_folder(const char* variable, const char* fallback_below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return home_folder() + "/" + fallback_below_home;
}

// A prepared statement that finalises itself.
class Statement {
  public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kRefusedAttach =
    "Statements that attach or write other database files are refused.";

Error sqlite_error(sqlite3* db) {
    if (sqlite3_errcode(db) == SQLITE_AUTH) {
        return make_error(kRefusedAttach);
    }
    return make_error(sqlite3_errmsg(db));
}

// A database reaches no file but its own: ATTACH and VACUUM INTO (which
// attaches its target) are refused. Plain VACUUM attaches a nameless
// temporary database and stays allowed.
int refuse_other_files(void*, int action, const char* file, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH && file != nullptr && file[0] != '\0') {
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

Status exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    return {};
}

// The position in the values list that a parameter takes: "$N" and "?N"
// name value N; a bare "?" takes the next position.
int value_position(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_bind_parameter_name(stmt, index);
    if (name == nullptr || (name[0] != '$' && name[0] != '?' && name[0] != ':' && name[0] != '@')) {
        return index;
    }
    int number = 0;
    const char* p = name + 1;
    if (*p == '\0') {
        return index;
    }
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || number > 100000) {
            return index;
        }
        number = number * 10 + (*p - '0');
    }
    return number;
}

Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const nlohmann::json& values) {
    int count = sqlite3_bind_parameter_count(stmt);
    for (int index = 1; index <= count; ++index) {
        int position = value_position(stmt, index);
        if (!values.is_array() || position < 1 ||
            static_cast<std::size_t>(position) > values.size()) {
            continue;  // left unbound: NULL
        }
        const nlohmann::json& value = values[static_cast<std::size_t>(position - 1)];
        int rc = SQLITE_OK;
        if (value.is_null()) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (value.is_boolean()) {
            rc = sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
        } else if (value.is_number()) {
            // Every JSON number is bound as a real, as the page's statements expect.
            rc = sqlite3_bind_double(stmt, index, value.get<double>());
        } else if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        } else {
            std::string text = value.dump();
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            return sqlite_error(db);
        }
    }
    return {};
}

nlohmann::ordered_json column_value(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return sqlite3_column_int64(stmt, column);
        case SQLITE_FLOAT: {
            double value = sqlite3_column_double(stmt, column);
            if (!std::isfinite(value)) {
                return nullptr;
            }
            return value;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        }
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
            int size = sqlite3_column_bytes(stmt, column);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (int i = 0; i < size; ++i) {
                list.push_back(bytes[i]);
            }
            return list;
        }
        default:
            return nullptr;
    }
}

// Runs every statement of `query` with the same values; calls `row` for
// each result row.
template <class RowFn>
Status run_statements(sqlite3* db, const std::string& query, const nlohmann::json& values,
                      RowFn&& row) {
    const char* tail = query.c_str();
    const char* end = query.c_str() + query.size();
    while (tail < end) {
        Statement stmt;
        const char* next = nullptr;
        if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), stmt.out(), &next) !=
            SQLITE_OK) {
            return sqlite_error(db);
        }
        tail = next;
        if (stmt.get() == nullptr) {
            continue;  // only white space or a comment was left
        }
        if (Status bound = bind_values(db, stmt.get(), values); !bound) {
            return bound;
        }
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) {
                row(stmt.get());
            } else if (rc == SQLITE_DONE) {
                break;
            } else {
                return sqlite_error(db);
            }
        }
    }
    return {};
}

struct AppliedMigration {
    std::int64_t version = 0;
    bool success = false;
    std::string checksum;
};

Result<std::vector<AppliedMigration>> applied_migrations(sqlite3* db) {
    Statement stmt;
    if (sqlite3_prepare_v2(db,
                           "SELECT version, success, checksum FROM _sqlx_migrations ORDER BY "
                           "version",
                           -1, stmt.out(), nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    std::vector<AppliedMigration> list;
    for (;;) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            return sqlite_error(db);
        }
        AppliedMigration applied;
        applied.version = sqlite3_column_int64(stmt.get(), 0);
        applied.success = sqlite3_column_int(stmt.get(), 1) != 0;
        const void* blob = sqlite3_column_blob(stmt.get(), 2);
        int size = sqlite3_column_bytes(stmt.get(), 2);
        if (blob != nullptr && size > 0) {
            applied.checksum.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
        }
        list.push_back(std::move(applied));
    }
    return list;
}

Status apply_one(sqlite3* db, const Migration& migration) {
    auto started = std::chrono::steady_clock::now();
    if (Status begun = exec(db, "BEGIN"); !begun) {
        return begun;
    }
    auto fail = [db](Error error) -> Status {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    };
    if (sqlite3_exec(db, migration.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(make_error("while executing migration " + std::to_string(migration.version) +
                               ": " + sqlite3_errmsg(db)));
    }
    std::string checksum = sha384(migration.sql);
    Statement insert;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO _sqlx_migrations (version, description, success, "
                           "checksum, execution_time) VALUES (?1, ?2, TRUE, ?3, -1)",
                           -1, insert.out(), nullptr) != SQLITE_OK) {
        return fail(sqlite_error(db));
    }
    sqlite3_bind_int64(insert.get(), 1, migration.version);
    sqlite3_bind_text(insert.get(), 2, migration.description.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert.get(), 3, checksum.data(), static_cast<int>(checksum.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        return fail(sqlite_error(db));
    }
    if (Status committed = exec(db, "COMMIT"); !committed) {
        return fail(committed.take_error());
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    Statement update;
    if (sqlite3_prepare_v2(db, "UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2",
                           -1, update.out(), nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    sqlite3_bind_int64(update.get(), 1, static_cast<sqlite3_int64>(elapsed));
    sqlite3_bind_int64(update.get(), 2, migration.version);
    if (sqlite3_step(update.get()) != SQLITE_DONE) {
        return sqlite_error(db);
    }
    return {};
}

// The file through which copies of the program that share the folder see
// one another close. A closing copy holds it locked shared until its
// databases are closed (several may close at once); a copy about to open a
// database takes it exclusively for a moment, which it gets only once no
// copy is closing. A lock dies with the process that holds it.
constexpr const char* kClosingLockFile = ".closing.lock";

std::int64_t steady_ns(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Opens (creating it) the closing lock of `folder` without waiting: a pipe
// in its place would hold the open until a writer came. Answers -1 when it
// cannot be opened or is not a regular file; there is no lock then.
int open_closing_lock(const std::string& folder) {
    std::string file = folder + "/" + kClosingLockFile;
    struct stat status = {};
    if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return -1;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string user_config_home() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}
std::string user_data_home() {
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::string sha384(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha384(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

Status apply_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
    if (Status ledger = exec(db, kLedgerDdl); !ledger) {
        return ledger;
    }
    Result<std::vector<AppliedMigration>> applied = applied_migrations(db);
    if (!applied) {
        return applied.take_error();
    }
    for (const AppliedMigration& done : *applied) {
        if (!done.success) {
            return make_error("migration " + std::to_string(done.version) +
                              " is partially applied; try fixing the database and run again");
        }
    }
    std::vector<const Migration*> ups;
    for (const Migration& migration : migrations) {
        if (migration.kind == MigrationKind::up) {
            ups.push_back(&migration);
        }
    }
    std::stable_sort(ups.begin(), ups.end(), [](const Migration* a, const Migration* b) {
        return a->version < b->version;
    });
    for (const AppliedMigration& done : *applied) {
        bool known = false;
        for (const Migration* migration : ups) {
            if (migration->version == done.version) {
                known = true;
                if (sha384(migration->sql) != done.checksum) {
                    return make_error("migration " + std::to_string(done.version) +
                                      " was previously applied but has been modified");
                }
            }
        }
        if (!known) {
            return make_error("migration " + std::to_string(done.version) +
                              " was previously applied but is missing in the resolved migrations");
        }
    }
    for (const Migration* migration : ups) {
        bool already = false;
        for (const AppliedMigration& done : *applied) {
            already = already || done.version == migration->version;
        }
        if (already) {
            continue;
        }
        if (Status step = apply_one(db, *migration); !step) {
            return step;
        }
    }
    return {};
}

SqlDatabases::SqlDatabases(std::string folder,
                           std::map<std::string, std::vector<Migration>> migrations)
    : folder_(std::move(folder)), migrations_(std::move(migrations)) {}

SqlDatabases::~SqlDatabases() {
    close("");
    if (closing_lock_ >= 0) {
        ::close(closing_lock_);
    }
}

void SqlDatabases::begin_closing(std::chrono::steady_clock::time_point deadline) {
    closing_deadline_.store(steady_ns(deadline));
    if (std::lock_guard lock(mutex_); closing_lock_ >= 0) {
        return;
    }
    int fd = open_closing_lock(folder_);
    // A starting copy holds the lock only for a moment. A copy of an earlier
    // release held it exclusively while it closed; this one then closes
    // beside it without the lock rather than wait.
    while (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            fd = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex_);
    if (closing_lock_ < 0) {
        closing_lock_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

bool SqlDatabases::closing() const {
    return closing_deadline_.load() != 0;
}

// A closing copy of the program finishes its saves before it ends, however
// many the page queued; a database opened beside it meanwhile would take its
// saves' locks from under them. So a start waits for as long as such a copy
// lives. A copy that is closing itself waits for no one: its own lock would
// hold it, and what it still opens only finishes what the page asked for.
void SqlDatabases::wait_for_closing_copies() const {
    if (closing()) {
        return;
    }
    int fd = open_closing_lock(folder_);
    if (fd < 0) {
        return;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && !closing()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);  // lets go of the lock too
}

// The busy handler of every connection: waits for a lock that another
// program holds, in growing steps, up to kBusyWait, and no longer than the
// closing deadline once the program is ending. Each database's statements
// run on one thread at a time, so the start of the current wait is the
// thread's.
int SqlDatabases::wait_while_busy(void* databases, int count) {
    thread_local std::chrono::steady_clock::time_point since;
    auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        since = now;
    }
    auto until = since + kBusyWait;
    std::int64_t closing = static_cast<SqlDatabases*>(databases)->closing_deadline_.load();
    if (closing != 0 && closing < steady_ns(until)) {
        until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(closing));
    }
    if (now >= until) {
        return 0;
    }
    auto step = std::chrono::milliseconds(count < 4 ? 1 << count : 10);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
    return 1;
}

Result<std::string> database_file_name(const std::string& url) {
    if (Status usable = refuse_nul_in_path(url); !usable) {
        return usable.take_error();
    }
    constexpr std::string_view kPrefix = "sqlite:";
    if (url.compare(0, kPrefix.size(), kPrefix) != 0 || url.size() == kPrefix.size()) {
        return make_error("The database URL " + url + " is not a sqlite: URL.");
    }
    std::string name = url.substr(kPrefix.size());
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return make_error("The database URL " + url +
                          " is refused: a database is named by a plain file name, kept in the "
                          "configuration folder.");
    }
    return name;
}

Result<std::string> SqlDatabases::load(const std::string& url) {
    if (std::lock_guard lock(mutex_); open_.count(url) != 0) {
        return url;
    }
    Result<std::string> file_name = database_file_name(url);
    if (!file_name) {
        return file_name.take_error();
    }
    const std::string& name = *file_name;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
        return make_error("Could not create " + folder_ + ": " + ec.message());
    }
    std::filesystem::path file = std::filesystem::path(folder_) / name;
    wait_for_closing_copies();

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return make_error(text);
    }
    sqlite3_busy_handler(db, wait_while_busy, this);
    auto fail = [db](Error error) -> Result<std::string> {
        sqlite3_close(db);
        return error;
    };
    sqlite3_set_authorizer(db, refuse_other_files, nullptr);
    if (Status fk = exec(db, "PRAGMA foreign_keys = ON"); !fk) {
        return fail(fk.take_error());
    }
    // Write-ahead logging with the synchronous level SQLite recommends for
    // it: a commit appends to the log without waiting for the disk, so each
    // saved price is cheap, and a crash of the program keeps every commit
    // (only a power loss can take the last few back; the file stays sound).
    // A database that another program holds locked keeps its journal mode.
    (void)exec(db, "PRAGMA journal_mode = WAL");
    if (Status sync = exec(db, "PRAGMA synchronous = NORMAL"); !sync) {
        return fail(sync.take_error());
    }
    if (auto it = migrations_.find(url); it != migrations_.end()) {
        if (Status migrated = apply_migrations(db, it->second); !migrated) {
            return fail(migrated.take_error());
        }
    }
    std::lock_guard lock(mutex_);
    open_[url] = db;
    return url;
}

Result<sqlite3*> SqlDatabases::connection(const std::string& db) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(db);
    if (it == open_.end()) {
        return make_error("database " + db + " not loaded");
    }
    return it->second;
}

Result<nlohmann::ordered_json> SqlDatabases::select(const std::string& db, const std::string& query,
                                                    const nlohmann::json& values) {
    Result<sqlite3*> conn = connection(db);
    if (!conn) {
        return conn.take_error();
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    Status status = run_statements(*conn, query, values, [&rows](sqlite3_stmt* stmt) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        int columns = sqlite3_column_count(stmt);
        for (int column = 0; column < columns; ++column) {
            row[sqlite3_column_name(stmt, column)] = column_value(stmt, column);
        }
        rows.push_back(std::move(row));
    });
    if (!status) {
        return status.take_error();
    }
    return rows;
}

Result<nlohmann::ordered_json> SqlDatabases::execute(const std::string& db,
                                                     const std::string& query,
                                                     const nlohmann::json& values) {
    Result<sqlite3*> conn = connection(db);
    if (!conn) {
        return conn.take_error();
    }
    sqlite3_int64 before = sqlite3_total_changes64(*conn);
    Status status = run_statements(*conn, query, values, [](sqlite3_stmt*) {});
    if (!status) {
        return status.take_error();
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["rowsAffected"] = sqlite3_total_changes64(*conn) - before;
    answer["lastInsertId"] = sqlite3_last_insert_rowid(*conn);
    return answer;
}

bool SqlDatabases::close(const std::string& db) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto it = open_.begin(); it != open_.end();) {
        if (db.empty() || it->first == db) {
            sqlite3_close(it->second);
            it = open_.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

}  // namespace tallyfin::shell
