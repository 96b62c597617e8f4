#include "shell/startup/run.hpp"

#include <memory>
#include <utility>

#include "commands/invoke.hpp"
#include "shell/config/context.hpp"
#include "shell/platform/platform.hpp"
#include "shell/startup/startup.hpp"

#ifdef TALLYFIN_AUTOMATION
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace tallyfin {

namespace {

#ifdef TALLYFIN_AUTOMATION
// The test build takes its update host from the test's set-up: the
// endpoint, the public key and the certificate authority of a server the
// test runs. It also notes each start (version and process id) in the file
// named by TALLYFIN_E2E_STARTS, so a test can see a restart happen.
shell::AppContext test_context() {
    shell::AppContext context = shell::build_context_thread();
    auto from_env = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    if (std::string endpoint = from_env("TALLYFIN_E2E_UPDATE_ENDPOINT"); !endpoint.empty()) {
        context.updater.endpoints = {endpoint};
    }
    if (std::string key = from_env("TALLYFIN_E2E_UPDATE_PUBKEY"); !key.empty()) {
        context.updater.pubkey = key;
    }
    context.updater.ca_file = from_env("TALLYFIN_E2E_UPDATE_CA");
    if (std::string starts = from_env("TALLYFIN_E2E_STARTS"); !starts.empty()) {
        std::ofstream(starts, std::ios::app)
            << context.identity.version << ' ' << ::getpid() << '\n';
    }
    return context;
}
#endif

}  // namespace

void run() {
    shell::Builder builder = shell::make_app_builder(&invoke_handler);
    std::unique_ptr<shell::Platform> platform = shell::make_platform();
#ifdef TALLYFIN_AUTOMATION
    auto build_context = &test_context;
#else
    auto build_context = &shell::build_context_thread;
#endif
    shell::build_and_run(build_context, [&builder, &platform](shell::AppContext context) {
        return builder.run(std::move(context), *platform);
    });
}

}  // namespace tallyfin
