/*
 * Checks that the application context is built on its own thread, which has an 8 MiB stack and a
 * set name. A throwing builder and a thread that cannot be created are reported as separate
 * outcomes. build_and_run passes the built context to its run function, and for every failure it
 * exits with code 101 after writing a message.
 */
#include "shell/startup/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <stdexcept>

namespace tallyfin::shell {
namespace {

AppContext small_context() {
    AppContext context;
    context.identity.product_name = "Rivezezer Tallyfin";
    return context;
}

TEST(ContextThread, HasAnEightMebibyteStackAndItsName) {
    std::size_t stack = 0;
    char name[32] = {};
    ContextThreadResult result = build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof(name));
        return small_context();
    });
    ASSERT_EQ(result.outcome, ContextThreadOutcome::built);
    EXPECT_EQ(result.context->identity.product_name, "Rivezezer Tallyfin");
    // 0x800000 is 8,388,608 bytes (8 MiB). The upper bound allows up to 1 MiB of rounding.
    EXPECT_GE(stack, std::size_t{0x800000});
    EXPECT_LT(stack, std::size_t{0x800000} + 0x100000);
    EXPECT_STREQ(name, "build_context");
    EXPECT_EQ(kContextThreadStack, 0x800000u);
}

TEST(ContextThread, ReportsAFailedBuild) {
    ContextThreadResult result =
        build_context_on_thread([]() -> AppContext { throw std::runtime_error("out of memory"); });
    EXPECT_EQ(result.outcome, ContextThreadOutcome::build_failed);
    EXPECT_FALSE(result.context);
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
    // A stack of 2^62 bytes cannot be allocated, so creating the thread fails, and the error text
    // carries the OS error number.
    ContextThreadResult result = build_context_on_thread(small_context, std::size_t{1} << 62);
    EXPECT_EQ(result.outcome, ContextThreadOutcome::thread_not_created);
    EXPECT_NE(result.error.find("(os error "), std::string::npos);
}

TEST(StartupDeathTest, EveryFailureEndsWith101AndAMessage) {
    // The "threadsafe" style re-executes the binary for each death statement instead of forking a
    // process that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run_ok = [](AppContext) { return Status(); };
    EXPECT_EXIT(build_and_run(small_context, run_ok, std::size_t{1} << 62),
                ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+");
    EXPECT_EXIT(build_and_run([]() -> AppContext { throw std::runtime_error("boom"); }, run_ok),
                ::testing::ExitedWithCode(101),
                "context thread failed: boom\nthe generated application context failed during "
                "its creation\n");
    EXPECT_EXIT(
        build_and_run(small_context,
                      [](AppContext) -> Status { return make_error("cannot open the display"); }),
        ::testing::ExitedWithCode(101),
        "error while running the application: cannot open the display\n");
}

TEST(Startup, RunsTheApplicationWithTheBuiltContext) {
    std::string seen;
    build_and_run(small_context, [&](AppContext context) {
        seen = context.identity.product_name;
        return Status();
    });
    EXPECT_EQ(seen, "Rivezezer Tallyfin");
}

}  // namespace
}  // namespace tallyfin::shell
