/*
 * Starts the program: makes the builder with the command handler and the platform, then has
 * build_and_run build the context on its own thread and run the builder with it.
 */
#include "shell/run.hpp"

#include <memory>
#include <utility>

#include "commands/invoke.hpp"
#include "shell/core/context.hpp"
#include "shell/core/platform.hpp"
#include "shell/core/startup.hpp"

namespace tallyfin {

void run() {
    shell::Builder builder = shell::make_app_builder(&invoke_handler);
    std::unique_ptr<shell::Platform> platform = shell::make_platform();
    shell::build_and_run(&shell::build_context_thread,
                         [&builder, &platform](shell::AppContext context) {
                             return builder.run(std::move(context), *platform);
                         });
}

}  // namespace tallyfin
