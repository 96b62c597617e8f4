// SQLite databases opened by URL, with the registered migrations applied on
// first open: the store behind the SQL plugin.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/result.hpp"
#include "shell/store/migrations.hpp"

struct sqlite3;

namespace tallyfin::shell {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config.
std::string user_config_home();
// The per-user data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string user_data_home();

// SHA-384 of a text, as raw bytes.
std::string sha384(std::string_view text);

// Applies the migrations that the database lacks, each in its own
// transaction, recording them in the migrations ledger; refuses a database
// whose ledger holds a checksum that differs from the text of that version.
Status apply_migrations(sqlite3* db, const std::vector<Migration>& migrations);

// The file name of a database URL "sqlite:NAME": NAME when it is a plain
// file name (no folder part, not "." or ".."), else the refusal text; a URL
// that holds a NUL is refused with the text of refuse_nul_in_path.
Result<std::string> database_file_name(const std::string& url);

// The open databases, one connection each for the life of the plugin.
// Calls on different databases may run on different threads at once; calls
// on one database must come one at a time (the plugin gives each database
// a serial queue of its own).
class SqlDatabases {
  public:
    // `folder`: where "sqlite:NAME" files live (created when missing).
    explicit SqlDatabases(std::string folder,
                          std::map<std::string, std::vector<Migration>> migrations = {});
    ~SqlDatabases();
    SqlDatabases(const SqlDatabases&) = delete;
    SqlDatabases& operator=(const SqlDatabases&) = delete;

    // Opens (once) the database of a URL and answers the URL, the name that
    // later calls pass as `db`.
    Result<std::string> load(const std::string& url);
    // Rows of every statement as objects keyed by column name, in column order.
    Result<nlohmann::ordered_json> select(const std::string& db, const std::string& query,
                                          const nlohmann::json& values);
    // {rowsAffected, lastInsertId}
    Result<nlohmann::ordered_json> execute(const std::string& db, const std::string& query,
                                           const nlohmann::json& values);
    // Closes one database, or all when `db` is empty; answers whether any was open.
    bool close(const std::string& db);

    // The program is ending. A statement that finds a database locked by
    // another program waits for it only until `deadline` (instead of the
    // usual five seconds), and another copy of the program that starts
    // meanwhile waits to open its databases until these are closed (this
    // object is destroyed), however long that takes, so it never works
    // beside a copy still finishing its saves. A load from now on opens its
    // database without waiting for any copy. Any thread.
    void begin_closing(std::chrono::steady_clock::time_point deadline);

    // How long a statement waits for a database that another program holds
    // locked.
    static constexpr std::chrono::milliseconds kBusyWait{5000};

    const std::string& folder() const { return folder_; }

  private:
    Result<sqlite3*> connection(const std::string& db);
    bool closing() const;
    // Before a database opens: waits while another copy of the program that
    // shares the folder is closing.
    void wait_for_closing_copies() const;
    static int wait_while_busy(void* databases, int count);

    std::string folder_;
    // Nanoseconds of the steady clock after which a busy database is given
    // up at once; 0 while the program runs.
    std::atomic<std::int64_t> closing_deadline_{0};
    // The lock that tells a starting copy this one is still closing, held
    // shared from begin_closing on.
    int closing_lock_ = -1;
    std::map<std::string, std::vector<Migration>> migrations_;
    std::mutex mutex_;  // guards open_ and closing_lock_
    std::map<std::string, sqlite3*> open_;
};

}  // namespace tallyfin::shell
