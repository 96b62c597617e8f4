#include "shell/store/sql_plugin.hpp"

#include <functional>
#include <utility>

#include "report/os_text.hpp"

namespace tallyfin::shell {

SqlPlugin::SqlPlugin(std::map<std::string, std::vector<Migration>> migrations)
    : migrations_(std::move(migrations)) {}

SqlPlugin::~SqlPlugin() = default;

void SqlPlugin::on_close() {
    if (databases_) {
        databases_->begin_closing(std::chrono::steady_clock::now() + kClosingWait);
    }
    for (auto& [name, queue] : queues_) {
        queue->drop_reads();
    }
}

SerialQueue* SqlPlugin::queue_for(const std::string& db, bool create) {
    auto it = queues_.find(db);
    if (it != queues_.end()) {
        return it->second.get();
    }
    if (!create) {
        return nullptr;
    }
    return queues_.emplace(db, std::make_unique<SerialQueue>()).first->second.get();
}

// Every call runs on the queue of its database, so a database that another
// program holds locked delays only its own calls, never the window; the
// answer goes back to the page from the main thread.
bool SqlPlugin::handle(PluginCall& call, Host& host) {
    const std::string& command = call.command;
    if (command != "load" && command != "select" && command != "execute" && command != "close") {
        return false;
    }
    if (!databases_) {
        databases_ = std::make_unique<SqlDatabases>(
            user_config_home() + "/" + host.context().identity.identifier, migrations_);
    }
    const nlohmann::json& args = call.args;
    std::string db = text_arg(args, "db");
    // A database is named by a path inside the folder, refused as any path.
    if (Status usable = refuse_nul_in_path(db); !usable) {
        call.reply.reject(usable.error());
        return true;
    }
    Platform& platform = host.platform();
    auto post = [&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); };
    Reply reply = call.reply;
    auto answer = [reply](auto result) {
        if (result) {
            reply.resolve(*result);
        } else {
            reply.reject(result.error());
        }
    };
    SqlDatabases* databases = databases_.get();

    if (command == "close" && db.empty()) {
        // Closes every database, each on its own queue behind its calls.
        if (queues_.empty()) {
            reply.resolve(false);
            return true;
        }
        struct Pending {
            std::size_t left = 0;
            bool any = false;
        };
        auto pending = std::make_shared<Pending>();
        pending->left = queues_.size();
        for (auto& [name, queue] : queues_) {
            run_off_main(
                *queue, post, [databases, name = name] { return databases->close(name); },
                [pending, reply](bool closed) {
                    pending->any = pending->any || closed;
                    if (--pending->left == 0) {
                        reply.resolve(pending->any);
                    }
                });
        }
        return true;
    }

    if (command == "load") {
        // A refused name is answered at once and gets no queue.
        if (Result<std::string> name = database_file_name(db); !name) {
            reply.reject(name.error());
            return true;
        }
    }
    SerialQueue* queue = queue_for(db, command == "load");
    if (queue == nullptr) {
        if (command == "close") {
            reply.resolve(false);
        } else {
            reply.reject("database " + db + " not loaded");
        }
        return true;
    }
    if (command == "load") {
        run_off_main(
            *queue, post, [databases, db] { return databases->load(db); }, answer);
    } else if (command == "close") {
        run_off_main(
            *queue, post, [databases, db] { return databases->close(db); },
            [reply](bool closed) { reply.resolve(closed); });
    } else {
        std::string query = text_arg(args, "query");
        // Moved out, not copied: a value may be a whole saved report.
        nlohmann::json values = nlohmann::json::array();
        if (auto it = call.args.find("values");
            call.args.is_object() && it != call.args.end() && it->is_array()) {
            values = std::move(*it);
        }
        bool is_select = command == "select";
        if (is_select && reply.resolve_json) {
            // Rows are written out where they were read: a saved report is
            // tens of megabytes of text to escape.
            run_off_main(
                *queue, post,
                [databases, db, query = std::move(query),
                 values = std::move(values)]() -> Result<std::string> {
                    Result<nlohmann::ordered_json> rows = databases->select(db, query, values);
                    if (!rows) {
                        return rows.take_error();
                    }
                    return rows->dump(-1, ' ', false,
                                      nlohmann::ordered_json::error_handler_t::replace);
                },
                [reply](Result<std::string> json) {
                    if (json) {
                        reply.resolve_json(std::move(json).value());
                    } else {
                        reply.reject(json.error());
                    }
                },
                AtClose::drop);
            return true;
        }
        run_off_main(
            *queue, post,
            [databases, db, is_select, query = std::move(query), values = std::move(values)] {
                return is_select ? databases->select(db, query, values)
                                 : databases->execute(db, query, values);
            },
            answer, is_select ? AtClose::drop : AtClose::finish);
    }
    return true;
}

}  // namespace tallyfin::shell
