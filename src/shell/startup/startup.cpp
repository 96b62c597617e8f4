/*
 * Puts the application together and starts it. make_app_builder registers the plugins in a fixed
 * order, with the migrations under the database URL. build_and_run then has
 * build_context_on_thread build the context on a new thread with a set stack size, waits for it,
 * and hands the context to the caller's run function. Every failure on the way goes through
 * fatal_startup, which writes to standard error and ends the process at once.
 */
#include "shell/startup/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "shell/desktop/desktop_plugins.hpp"
#include "shell/desktop/plugins.hpp"
#include "shell/store/migrations.hpp"
#include "shell/store/sql_plugin.hpp"
#include "shell/updates/updater_plugin.hpp"

namespace tallyfin::shell {

namespace {

// Shared between the caller and the context thread; the caller joins before reading it, so no lock
// is needed, and context stays empty when build throws.
struct ThreadJob {
    const std::function<AppContext()>* build = nullptr;
    std::optional<AppContext> context;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), "build_context");
    // Catching every exception here turns any failure of build into an empty context, which the
    // joining caller reads as build_failed.
    try {
        job->context = (*job->build)();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "context thread failed: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "context thread failed\n");
    }
    return nullptr;
}

}  // namespace

Builder make_app_builder(CommandHandler commands) {
    std::vector<Migration> migrations = app_migrations();
    Builder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>());
    builder.plugin(std::make_unique<ProcessPlugin>());
    builder.plugin(std::make_unique<OpenerPlugin>(true));
    builder.plugin(std::make_unique<DialogPlugin>());
    std::map<std::string, std::vector<Migration>> by_url;
    by_url.emplace(kDatabaseUrl, std::move(migrations));
    builder.plugin(std::make_unique<SqlPlugin>(std::move(by_url)));
    builder.desktop_plugins(make_desktop_plugins());
    builder.invoke_handler(std::move(commands));
    return builder;
}

ContextThreadResult build_context_on_thread(const std::function<AppContext()>& build,
                                            std::size_t stack_size) {
    ContextThreadResult result;
    ThreadJob job;
    job.build = &build;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A refused stack size skips pthread_create, and rc carries that error into
    // thread_not_created.
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, context_thread_main, &job);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        result.outcome = ContextThreadOutcome::thread_not_created;
        result.error = std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
        return result;
    }
    // The join keeps job, which lives on this stack, alive for as long as the thread uses it.
    pthread_join(thread, nullptr);
    if (!job.context) {
        result.outcome = ContextThreadOutcome::build_failed;
        return result;
    }
    result.context = std::move(job.context);
    return result;
}

void fatal_startup(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // _Exit runs no atexit handlers and no static destructors, so standard error is flushed by
    // hand first to keep the message.
    std::_Exit(kStartupFailureExit);
}

void build_and_run(const std::function<AppContext()>& build,
                   const std::function<Status(AppContext)>& run_application,
                   std::size_t stack_size) {
    ContextThreadResult built = build_context_on_thread(build, stack_size);
    // fatal_startup never returns, so the first two cases cannot fall through.
    switch (built.outcome) {
        case ContextThreadOutcome::thread_not_created:
            fatal_startup("unable to create thread with 8MiB stack: " + built.error);
        case ContextThreadOutcome::build_failed:
            fatal_startup("the generated application context failed during its creation");
        case ContextThreadOutcome::built:
            break;
    }
    Status ran = run_application(std::move(*built.context));
    if (!ran) {
        fatal_startup("error while running the application: " + ran.error());
    }
}

}  // namespace tallyfin::shell
