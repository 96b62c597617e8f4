/*
 * Tests the call grant checks. is_call_granted allows a fixed set of plugin and command pairs only
 * for the window labelled "main", and matches every name exactly and case-sensitively.
 * is_openable_url lets the opener take only some address schemes.
 */
#include "shell/config/permissions.hpp"

#include <gtest/gtest.h>

namespace tallyfin::shell {
namespace {

// Each allowed pair is set beside refused neighbours from the same plugin, such as window title
// against close and opener open_url against open_path, so the grants cover single commands, not
// whole plugins.
TEST(Grants, WhatThePageUsesAndWhatItMayNot) {
    struct Case {
        const char* window;
        const char* plugin;
        const char* command;
        bool granted;
    } cases[] = {
        {"main", "app", "version", true},
        {"main", "event", "listen", true},
        {"main", "event", "unlisten", true},
        {"main", "dialog", "open", true},
        {"main", "dialog", "save", true},
        {"main", "dialog", "message", true},
        {"main", "sql", "load", true},
        {"main", "sql", "select", true},
        {"main", "sql", "execute", true},
        {"main", "sql", "close", true},
        {"main", "process", "restart", true},
        {"main", "updater", "check", true},
        {"main", "updater", "download_and_install", true},
        {"main", "opener", "open_url", true},
        {"main", "window", "title", true},
        // Outside the grants.
        {"main", "window", "close", false},
        {"main", "window", "set_size", false},
        {"main", "window", "destroy", false},
        {"main", "webview", "create_webview", false},
        {"main", "process", "exit", false},
        {"main", "opener", "open_path", false},
        {"main", "fs", "write_text_file", false},
        {"main", "shell", "execute", false},
        {"main", "SQL", "load", false},
        {"main", "sql", "Load", false},
        {"main", "", "", false},
        // Only the window "main" holds grants.
        {"other", "app", "version", false},
        {"Main", "app", "version", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_call_granted(c.window, c.plugin, c.command), c.granted)
            << c.window << " " << c.plugin << "." << c.command;
    }
}

TEST(Grants, OpenerAddressKinds) {
    EXPECT_TRUE(is_openable_url("https://example.org/help"));
    EXPECT_TRUE(is_openable_url("HTTP://example.org"));
    EXPECT_TRUE(is_openable_url("mailto:seller@example.org"));
    EXPECT_TRUE(is_openable_url("tel:+911234567890"));
    EXPECT_FALSE(is_openable_url("file:///etc/passwd"));
    EXPECT_FALSE(is_openable_url("javascript:alert(1)"));
    EXPECT_FALSE(is_openable_url("tallyfin://localhost/index.html"));
    EXPECT_FALSE(is_openable_url("/usr/bin/xterm"));
}

}  // namespace
}  // namespace tallyfin::shell
