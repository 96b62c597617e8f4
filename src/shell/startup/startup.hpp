// Start-up: the builder with its plugins and command handler, the context
// built on a thread of its own, and the fatal start-up failures.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/result.hpp"
#include "shell/bridge/application.hpp"
#include "shell/config/context.hpp"

namespace tallyfin::shell {

inline constexpr std::size_t kContextThreadStack = 0x800000;  // 8 MiB
inline constexpr int kStartupFailureExit = 101;

// Steps 1 to 4: the migrations, the builder, the plugins in their order
// (updater, process, opener with link interception, dialog, SQL with the
// migrations under the database URL) and the program's command handler.
Builder make_app_builder(CommandHandler commands);

// How the context thread ended.
enum class ContextThreadOutcome { built, thread_not_created, build_failed };

struct ContextThreadResult {
    ContextThreadOutcome outcome = ContextThreadOutcome::built;
    std::optional<AppContext> context;
    // The reason the thread could not be created.
    std::string error;
};

// Runs `build` on a new thread with the given stack size and waits for it.
// A failure inside `build` is reported on standard error by the thread.
ContextThreadResult build_context_on_thread(const std::function<AppContext()>& build,
                                            std::size_t stack_size = kContextThreadStack);

// Writes the message to standard error and ends the process with 101.
[[noreturn]] void fatal_startup(std::string_view message);

// Steps 5 and 6: builds the context on the context thread and runs the
// application with it; every failure is fatal.
void build_and_run(const std::function<AppContext()>& build,
                   const std::function<Status(AppContext)>& run_application,
                   std::size_t stack_size = kContextThreadStack);

}  // namespace tallyfin::shell
