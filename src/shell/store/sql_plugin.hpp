// The SQL plugin: SQLite databases that the page opens by URL, with the
// registered migrations applied on first open.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/plugin.hpp"
#include "shell/platform/work_queue.hpp"
#include "shell/store/migrations.hpp"
#include "shell/store/sql_store.hpp"

namespace tallyfin::shell {

class SqlPlugin final : public Plugin {
  public:
    // Migrations by database URL; the folder is resolved on first use from the
    // application identifier, under the per-user configuration folder.
    explicit SqlPlugin(std::map<std::string, std::vector<Migration>> migrations = {});
    ~SqlPlugin() override;
    std::string_view name() const override { return "sql"; }
    // Answers later, from the main thread, once the database's queue has
    // run the call.
    bool handle(PluginCall& call, Host& host) override;
    // Drops the selects still waiting; the statements that write still run,
    // each waiting for a database another program holds locked no longer
    // than kClosingWait after the close.
    void on_close() override;

    static constexpr std::chrono::milliseconds kClosingWait{1000};

  private:
    // The queue of a database (by the name that calls pass as `db`); made
    // by its first load. Used on the main thread only.
    SerialQueue* queue_for(const std::string& db, bool create);

    std::map<std::string, std::vector<Migration>> migrations_;
    std::unique_ptr<SqlDatabases> databases_;
    // After databases_, so that the queues finish their calls first.
    std::map<std::string, std::unique_ptr<SerialQueue>> queues_;
};

}  // namespace tallyfin::shell
