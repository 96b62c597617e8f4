/*
 * Drives an Application through FakePlatform by posting page messages and checking the JSON
 * envelopes sent back. Each test may swap the CommandHandler with make, which rebuilds app against
 * the same platform. Commands and store calls are answered later from the main thread, so post
 * runs platform.pump_until until exactly one reply has come. The tests cover the origin and grant
 * checks, the one command thread with its order and its shutdown, answers held for a later call,
 * big answers sent in parts, navigation verdicts, dialogs and drag-and-drop delivery.
 */
#include "shell/bridge/application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "reading/stop_reading.hpp"
#include "shell/desktop/plugins.hpp"
#include "shell/startup/startup.hpp"
#include "shell_test_support.hpp"

namespace tallyfin::shell {
namespace {

using testing::FakePlatform;

// Sends page messages to an application and keeps the answers.
class ApplicationTest : public ::testing::Test {
  protected:
    // Every test starts with fake_commands as its handler; a test that needs another handler calls
    // make again, which replaces app.
    void SetUp() override { make(nullptr); }

    void make(CommandHandler commands) {
        // A null handler selects fake_commands through a lambda that captures this, so that
        // handler only works while the fixture is alive.
        Builder builder =
            make_app_builder(commands ? std::move(commands)
                                      : [this](CommandCall& call) { return fake_commands(call); });
        // The same platform member is used on every rebuild, so what it recorded earlier (scripts,
        // opened links, dialogs) carries over to the rebuilt app.
        app = builder.build(generate_context(), platform);
    }

    // Answers are raw JSON text: resolve("12") arrives as the number 12, and the quoted reject
    // text arrives as a string error. Returning false makes the application answer "Command ...
    // not found".
    bool fake_commands(CommandCall& call) {
        if (call.name == "count_orders_rows") {
            call.resolve("12");
            return true;
        }
        if (call.name == "write_text_file") {
            call.reject("\"Could not write /x: denied\"");
            return true;
        }
        return false;
    }

    // Posts a message as the page in window "main" does; answers the envelope.
    nlohmann::json post(const nlohmann::json& body, std::string origin = kPageOrigin,
                        std::string page = "tallyfin://localhost/index.html",
                        std::string window = "main") {
        // The count lets the check below catch both a missing reply and a doubled one.
        std::string answer;
        int answers = 0;
        PageMessage message;
        message.window_label = std::move(window);
        message.origin = std::move(origin);
        message.page_uri = std::move(page);
        // A JSON string is sent as its own text rather than dumped with quotes, so tests can post
        // bodies that are not valid JSON or are built by hand.
        message.body = body.is_string() ? body.get<std::string>() : body.dump();
        // The reply writes into this call's locals by reference; post must not return before the
        // pump below has delivered it.
        message.reply = [&](std::string envelope) {
            answer = std::move(envelope);
            ++answers;
        };
        app->on_page_message(std::move(message));
        // Commands and store calls are answered later, from the main thread.
        platform.pump_until([&] { return answers > 0; });
        EXPECT_EQ(answers, 1);
        // With no reply, answer is empty and parse throws, which fails the test.
        return nlohmann::json::parse(answer);
    }

    nlohmann::json plugin(const std::string& name, const std::string& command,
                          nlohmann::json args = nlohmann::json::object()) {
        // Plugin calls carry the plugin name beside the command, and args default to an empty
        // object.
        return post({{"kind", "plugin"}, {"plugin", name}, {"command", command}, {"args", args}});
    }

    // The two envelope shapes a reply takes: {"ok":true,"value":...} or {"ok":false,"error":...}.
    static nlohmann::json ok(nlohmann::json value) { return {{"ok", true}, {"value", value}}; }
    static nlohmann::json error(nlohmann::json value) { return {{"ok", false}, {"error", value}}; }

    // Members are destroyed in reverse order, so app is destroyed before platform.
    FakePlatform platform;
    std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, PluginsInRegistrationOrder) {
    // Only the plugins added through make_app_builder are listed, in the order they were added.
    EXPECT_EQ(app->plugin_names(),
              (std::vector<std::string>{"updater", "process", "opener", "dialog", "sql"}));
}

// Commands are sent with kind "command" and need no plugin grant; fake_commands decides which
// names exist.
TEST_F(ApplicationTest, CommandsNeedNoGrantAndPassTheirAnswers) {
    EXPECT_EQ(
        post({{"kind", "command"}, {"command", "count_orders_rows"}, {"args", {{"path", "/a"}}}}),
        ok(12));
    EXPECT_EQ(post({{"kind", "command"},
                    {"command", "write_text_file"},
                    {"args", nlohmann::json::object()}}),
              error("Could not write /x: denied"));
    // Names match exactly: the differently cased name reaches fake_commands, which returns false.
    EXPECT_EQ(post({{"kind", "command"}, {"command", "Count_Orders_Rows"}}),
              error("Command Count_Orders_Rows not found"));
    EXPECT_EQ(post({{"kind", "command"}, {"command", "delete_everything"}}),
              error("Command delete_everything not found"));
}

// A command that runs long holds up neither the window nor the page's other
// calls: it runs on the command thread, and commands still run one at a
// time, in the order they came, each answered from the main thread.
TEST_F(ApplicationTest, CommandsRunInOrderOffTheMainThread) {
    // Shared with the command thread: ran and threads are written under mutex, and released wakes
    // the blocked first command.
    std::mutex mutex;
    std::condition_variable released_wake;
    bool released = false;
    std::vector<std::string> ran;
    std::set<std::thread::id> threads;
    // Records each call's "n" and thread before deciding anything, so the not-found call still
    // shows up in ran.
    make([&](CommandCall& call) {
        {
            std::unique_lock lock(mutex);
            ran.push_back(call.args.value("n", std::string()));
            threads.insert(std::this_thread::get_id());
            // Only the first command blocks, so the other two show up in ran only after it if the
            // thread takes commands in arrival order.
            if (call.name == "parse_amazon_reports") {
                released_wake.wait(lock, [&] { return released; });
            }
        }
        if (call.name == "no_such_command") {
            return false;
        }
        // Wrapping n in quotes makes it a JSON string, so the value for n "1" is "1".
        call.resolve("\"" + call.args.value("n", std::string()) + "\"");
        return true;
    });
    std::vector<std::string> answers;
    auto send = [&](const char* name, const char* n) {
        PageMessage message = testing::page_message(
            nlohmann::json({{"kind", "command"}, {"command", name}, {"args", {{"n", n}}}}).dump(),
            [&](std::string envelope) { answers.push_back(envelope); });
        // Each send must come back within 100 ms even while the first command is blocked, so
        // on_page_message only queues commands.
        auto started = std::chrono::steady_clock::now();
        app->on_page_message(std::move(message));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    };
    send("parse_amazon_reports", "1");
    send("count_orders_rows", "2");
    send("no_such_command", "3");
    // The window's own calls are answered while the analysis runs.
    EXPECT_EQ(plugin("app", "version"), ok("1.0.0"));
    // Nothing from the command thread has come back: the first command blocks and the other two
    // wait behind it.
    EXPECT_TRUE(answers.empty());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_wake.notify_all();
    // Once released, the three answers come back in the order sent, the failed lookup as an error
    // envelope.
    ASSERT_TRUE(platform.pump_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "{\"ok\":true,\"value\":\"1\"}", "{\"ok\":true,\"value\":\"2\"}",
                           "{\"ok\":false,\"error\":\"Command no_such_command not found\"}"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
    // All three ran on one thread, and it is not the test's own thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// A command's object answer is kept, under the token its envelope carries,
// for one later call that names it beside its arguments; the text arrives
// byte for byte as the command wrote it. A newer answer replaces it.
TEST_F(ApplicationTest, AnObjectAnswerIsHeldForOneLaterCall) {
    // Each report gets a new n, so the text that fills a later call shows which answer was held.
    int reports = 0;
    make([&](CommandCall& call) {
        if (call.name == "parse_amazon_reports") {
            call.resolve("{\"n\":" + std::to_string(++reports) + ",\"adSpend\":1.50}");
        } else if (call.name == "echo") {
            // echo answers with its own arguments as a JSON string, exposing what the application
            // put into them.
            call.resolve(nlohmann::json(call.args.dump()).dump());
        } else if (call.name == "count_orders_rows") {
            call.resolve("12");
        } else {
            return false;
        }
        return true;
    });
    auto echo = [&](const std::string& token) {
        // Names token and the place to fill: path ["values",1]. With args {"values":[token,null]},
        // echo later sees values[1] replaced by the held text as a string, not as a parsed object.
        nlohmann::json refs = {{{"answer", token}, {"path", {"values", 1}}}};
        return post({{"kind", "command"},
                     {"command", "echo"},
                     {"args", {{"values", {token, nullptr}}}},
                     {"heldAnswers", refs}});
    };
    // Compared as raw text so the number 1.50 is seen exactly as the command wrote it; parsing
    // would read it as 1.5.
    std::string raw;
    PageMessage message =
        testing::page_message(R"({"kind":"command","command":"parse_amazon_reports"})",
                              [&](std::string envelope) { raw = std::move(envelope); });
    app->on_page_message(std::move(message));
    ASSERT_TRUE(platform.pump_until([&] { return !raw.empty(); }));
    // The envelope carries the value and also the token "1" under which the text is held.
    EXPECT_EQ(raw, R"({"ok":true,"value":{"n":1,"adSpend":1.50},"held":"1"})");
    // Answers that are no objects are not held and leave the held one be.
    EXPECT_EQ(post({{"kind", "command"}, {"command", "count_orders_rows"}}), ok(12));

    // The first use fills values[1] with the held text, byte for byte.
    nlohmann::json filled = echo("1");
    ASSERT_TRUE(filled["ok"].get<bool>()) << filled;
    EXPECT_EQ(nlohmann::json::parse(filled["value"].get<std::string>())["values"],
              nlohmann::json({"1", R"({"n":1,"adSpend":1.50})"}));
    // The text is given out once; a second call naming the same token is refused.
    EXPECT_EQ(echo("1"), error(kHeldAnswerGoneText));

    // Only the newest answer is held.
    post({{"kind", "command"}, {"command", "parse_amazon_reports"}});
    // Tokens count up: these two answers get 2 and 3, and the second replaces the first, so 2 is
    // gone while 3 still fills a call.
    post({{"kind", "command"}, {"command", "parse_amazon_reports"}});
    EXPECT_EQ(echo("2"), error(kHeldAnswerGoneText));
    filled = echo("3");
    EXPECT_EQ(nlohmann::json::parse(filled["value"].get<std::string>())["values"][1],
              R"({"n":3,"adSpend":1.50})");
}

// A call that is refused (outside the grants, to no plugin or command that
// takes it) leaves the held text for the call that runs.
TEST_F(ApplicationTest, ARefusedCallLeavesTheHeldAnswer) {
    // Only the report command and echo exist; any other name returns false and is not found.
    make([&](CommandCall& call) {
        if (call.name == "parse_amazon_reports") {
            call.resolve(R"({"n":1})");
        } else if (call.name == "echo") {
            call.resolve(nlohmann::json(call.args.dump()).dump());
        } else {
            return false;
        }
        return true;
    });
    // The first held answer always gets token "1" in a freshly built app.
    ASSERT_EQ(post({{"kind", "command"}, {"command", "parse_amazon_reports"}})["held"], "1");
    // Path ["values",0] points at the null placeholder that with_held puts in args.
    const nlohmann::json refs = {{{"answer", "1"}, {"path", {"values", 0}}}};
    auto with_held = [&](nlohmann::json message) {
        // Every call sent through with_held carries the same arguments and the same reference, so
        // only its kind and name differ.
        message["args"] = {{"values", {nullptr}}};
        message["heldAnswers"] = refs;
        return post(message);
    };
    // The refusal comes from the grant check, before anything runs, and the held text stays.
    EXPECT_EQ(with_held({{"kind", "plugin"}, {"plugin", "fs"}, {"command", "write_file"}}),
              error("fs.write_file not allowed on window main"));
    // An unknown command also leaves the text for the next call that runs.
    EXPECT_EQ(with_held({{"kind", "command"}, {"command", "no_such_command"}}),
              error("Command no_such_command not found"));
    // The command thread put the text back before it answered the refusal.
    EXPECT_EQ(with_held({{"kind", "answerPart"}, {"held", "1"}, {"part", 0}}),
              error(kHeldAnswerGoneText));
    // The first call that actually runs takes the text; values[0] comes back as the stored
    // object's text.
    nlohmann::json filled = with_held({{"kind", "command"}, {"command", "echo"}});
    ASSERT_TRUE(filled["ok"].get<bool>()) << filled;
    EXPECT_EQ(nlohmann::json::parse(filled["value"].get<std::string>())["values"][0], R"({"n":1})");
}

// A big object answer comes without its value: the envelope gives the
// plan, and the page asks for each part as a call of its own.
TEST_F(ApplicationTest, ABigAnswerComesInParts) {
    // Thirty thousand rows of about a hundred bytes each make the text at least
    // kAnswerInPartsFrom, which the assert below checks before anything else relies on it.
    nlohmann::ordered_json report = {{"marketplace", "amazon"}, {"rows", nlohmann::json::array()}};
    for (int i = 0; i < 30000; ++i) {
        report["rows"].push_back(
            {{"sku", "SKU-" + std::to_string(i)}, {"note", std::string(80, 'x')}});
    }
    const std::string text = report.dump();
    ASSERT_GE(text.size(), kAnswerInPartsFrom);
    // Every command, whatever its name, answers with the same big text.
    make([&](CommandCall& call) {
        call.resolve(text);
        return true;
    });
    // A big answer is held under a token and described by its size and part plan, with no value
    // inline.
    nlohmann::json envelope = post({{"kind", "command"}, {"command", "parse_amazon_reports"}});
    EXPECT_EQ(envelope["held"], "1");
    EXPECT_EQ(envelope["size"], text.size());
    EXPECT_FALSE(envelope.contains("value"));
    const nlohmann::json& plan = envelope["parts"];
    // The plan keeps members in the text's order: {"o":[[name, plan], ...]}, so member 1 is
    // "rows".
    ASSERT_EQ(plan["o"][1][0], "rows");
    // Rebuilt by hand the way the page would, filling each member from the parts the plan names.
    nlohmann::json rebuilt = {{"marketplace", nullptr}, {"rows", nlohmann::json::array()}};
    auto part = [&](nlohmann::json held, nlohmann::json n) {
        return post({{"kind", "answerPart"}, {"held", held}, {"part", n}});
    };
    // A part number past the end is no part of the answer.
    EXPECT_EQ(part("1", 1000), error(kMalformedMessageText));
    // The plan for a small member is a bare part number, and that part's value is the member's own
    // value.
    nlohmann::json first = part("1", plan["o"][0][1]);
    rebuilt["marketplace"] = first["value"];
    // The rows array is cut into several runs; each run's part is an array whose elements are
    // appended in plan order.
    ASSERT_GT(plan["o"][1][1]["a"].size(), 1u);
    for (const nlohmann::json& run : plan["o"][1][1]["a"]) {
        nlohmann::json answered = part("1", run);
        for (const auto& row : answered["value"]) {
            rebuilt["rows"].push_back(row);
        }
    }
    // Joined together, the parts give back the whole text's value.
    EXPECT_EQ(rebuilt, nlohmann::json::parse(text));

    // Token "2" was never handed out, so nothing is held under it.
    EXPECT_EQ(part("2", 0), error(kHeldAnswerGoneText));
    // The token must be a JSON string and the part number must not be negative; either mistake
    // makes the whole message malformed.
    EXPECT_EQ(part(1, 0), error("The call is not a valid message."));
    EXPECT_EQ(part("1", -1), error("The call is not a valid message."));
    // Each part is sent once.
    EXPECT_EQ(part("1", plan["o"][0][1]), error(kHeldAnswerGoneText));
}

// The page may save a big answer before it has all its parts: the text goes
// to that call whole, and the parts still come; once both are done the
// shell holds nothing of it.
TEST_F(ApplicationTest, ABigAnswerIsUsedWhileItsPartsAreOnTheirWay) {
    // Same shape as the previous test, big enough that the answer is sent in parts.
    nlohmann::ordered_json report = {{"ordersMonth", "2025-06"}, {"rows", nlohmann::json::array()}};
    for (int i = 0; i < 30000; ++i) {
        report["rows"].push_back(
            {{"sku", "SKU-" + std::to_string(i)}, {"note", std::string(80, 'y')}});
    }
    const std::string text = report.dump();
    make([&](CommandCall& call) {
        // echo answers with its arguments; every other command answers with the big text.
        call.resolve(call.name == "echo" ? nlohmann::json(call.args.dump()).dump() : text);
        return true;
    });
    // Each echo names held token "1" and fills values[0] with it.
    auto echo = [&] {
        return post({{"kind", "command"},
                     {"command", "echo"},
                     {"args", {{"values", {nullptr}}}},
                     {"heldAnswers", {{{"answer", "1"}, {"path", {"values", 0}}}}}});
    };
    // Parts are taken from the plan below, and the echo in the middle uses the whole text while
    // later parts are still held.
    nlohmann::json envelope = post({{"kind", "command"}, {"command", "parse_amazon_reports"}});
    const nlohmann::json& plan = envelope["parts"];
    auto part = [&](const nlohmann::json& n) {
        return post({{"kind", "answerPart"}, {"held", "1"}, {"part", n}});
    };
    // The first member comes back on its own as a string.
    EXPECT_EQ(part(plan["o"][0][1])["value"], "2025-06");
    nlohmann::json saved = echo();
    // Only the first 200 characters are printed on failure, so a failing check does not dump the
    // whole text.
    ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump().substr(0, 200);
    // EXPECT_TRUE on == prints no operands when it fails, keeping the big text out of the test
    // output.
    EXPECT_TRUE(nlohmann::json::parse(saved["value"].get<std::string>())["values"][0] == text);
    // The whole text went to one call only; a second echo finds nothing.
    EXPECT_EQ(echo(), error(kHeldAnswerGoneText));
    nlohmann::json rows = nlohmann::json::array();
    // The rows parts are still handed out after the whole text was used.
    for (const nlohmann::json& run : plan["o"][1][1]["a"]) {
        nlohmann::json answered = part(run);
        for (const auto& row : answered["value"]) {
            rows.push_back(row);
        }
    }
    EXPECT_TRUE(rows == nlohmann::json::parse(text)["rows"]);
    // Once every part has been handed out and the text was used, even a part already sent is gone.
    EXPECT_EQ(part(plan["o"][1][1]["a"][0]), error(kHeldAnswerGoneText));
}

// A saved report read back from the store comes in parts as well, its long
// payload text cut into pieces; once the page has had every part, the shell
// lets the text go.
TEST_F(ApplicationTest, ABigStoreAnswerComesInPartsOnce) {
    // XDG_CONFIG_HOME is pointed at a temporary folder and the app is rebuilt, so what the rebuilt
    // app reads and writes under that variable lands in the temporary folder; the old value is
    // kept to put back.
    testing::TempFolder config;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string kept = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    make(nullptr);
    // Each row text holds non-ASCII characters and escaped quotes, so the cut pieces must fall
    // between characters; forty thousand rows make the payload big enough to be sent in parts.
    std::string payload = "{\"rows\":[";
    for (int i = 0; i < 40000; ++i) {
        payload +=
            (i ? ",\"" : "\"") + std::to_string(i) + " é \\\"₹\\\" " + std::string(60, 'x') + "\"";
    }
    payload += "]}";
    // load answers with the database value that every later sql call passes back as "db".
    nlohmann::json db = plugin("sql", "load", {{"db", "sqlite:sku_costs.db"}})["value"];
    // The payload is bound to $1 rather than spliced into the query, so its quotes and backslashes
    // are stored as they are.
    ASSERT_TRUE(plugin("sql", "execute",
                       {{"db", db},
                        {"query",
                         "INSERT INTO reports (marketplace, period_key, label, payload, "
                         "saved_at) VALUES ('amazon', 'k', 'l', $1, 'now')"},
                        {"values", {payload}}})["ok"]);
    // Two reads of the saved report overlap (a double click): each answer is
    // held under its own token, and both read whole.
    auto select = [&] {
        return plugin("sql", "select",
                      {{"db", db},
                       {"query", "SELECT payload FROM reports"},
                       {"values", nlohmann::json::array()}});
    };
    // Both reads are sent before any part is asked for, so two answers are held at once.
    nlohmann::json first = select();
    nlohmann::json second = select();
    // The variable is put back as soon as the reads are done, or removed if it was unset.
    saved ? setenv("XDG_CONFIG_HOME", kept.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    for (const nlohmann::json* envelope : {&first, &second}) {
        ASSERT_TRUE(envelope->contains("parts")) << envelope->dump().substr(0, 200);
    }
    // Each overlapping read is held under its own token.
    ASSERT_NE(first["held"], second["held"]);
    auto part = [&](const nlohmann::json& envelope, const nlohmann::json& n) {
        return post({{"kind", "answerPart"}, {"held", envelope["held"]}, {"part", n}});
    };
    // parts.a[0] is the first row object, its member 0 is payload, and that member's plan lists
    // under "s" the parts whose texts join into the payload string.
    const nlohmann::json& text_plan = first["parts"]["a"][0]["o"][0][1];
    ASSERT_GT(text_plan["s"].size(), 1u);
    // Both answers have the same text, so their plans match and one plan serves both.
    ASSERT_EQ(second["parts"], first["parts"]);
    std::string texts[2];
    // Parts of the two answers are asked for in turns, and each token still gives its own full
    // text.
    for (const nlohmann::json& n : text_plan["s"]) {
        texts[0] += part(first, n)["value"].get<std::string>();
        texts[1] += part(second, n)["value"].get<std::string>();
    }
    EXPECT_EQ(texts[0], payload);
    EXPECT_EQ(texts[1], payload);
    // After the last part has been handed out, the first answer's text is let go.
    EXPECT_EQ(part(first, text_plan["s"][0]), error(kHeldAnswerGoneText));
}

// A call is accepted only when the origin, the page address and the window label all match the
// application's own page in window "main".
TEST_F(ApplicationTest, OnlyTheEmbeddedPageInWindowMainMayCall) {
    const nlohmann::json version = {{"kind", "plugin"}, {"plugin", "app"}, {"command", "version"}};
    const nlohmann::json refused =
        error("Calls are accepted only from the application's own page.");
    // Each case gives the origin, page address and window label of one call, and whether it is
    // accepted.
    struct Case {
        const char* origin;
        const char* page;
        const char* window;
        bool accepted;
    } cases[] = {
        {"tallyfin://localhost", "tallyfin://localhost/index.html", "main", true},
        {"tallyfin://localhost", "tallyfin://localhost/skuManager?x=1", "main", true},
        {"null", "tallyfin://localhost/index.html", "main", false},
        {"https://example.org", "tallyfin://localhost/index.html", "main", false},
        {"tallyfin://localhost.example.org", "tallyfin://localhost/index.html", "main", false},
        {"tallyfin://evil", "tallyfin://localhost/index.html", "main", false},
        {"", "tallyfin://localhost/index.html", "main", false},
        {"tallyfin://localhost", "https://example.org/", "main", false},
        {"tallyfin://localhost", "tallyfin://localhost.evil/", "main", false},
        {"tallyfin://localhost", "tallyfin://localhost/index.html", "second", false},
    };
    // The same version call is sent for every case; only the envelope's metadata changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.page + " " + c.window);
        nlohmann::json answer = post(version, c.origin, c.page, c.window);
        EXPECT_EQ(answer, c.accepted ? ok("1.0.0") : refused);
    }
    // Commands are refused the same way.
    EXPECT_EQ(post({{"kind", "command"}, {"command", "count_orders_rows"}}, "null"), refused);
}

TEST_F(ApplicationTest, MalformedMessagesAreRefused) {
    // Covers text that is not JSON, JSON that is not an object, an object with no kind, a kind
    // that is not a string, and an unknown kind.
    for (const char* body : {"not json", "[]", "{}", "{\"kind\":5}", "{\"kind\":\"other\"}"}) {
        SCOPED_TRACE(body);
        // Wrapping the body in a JSON string makes post send it as raw text, unparsed.
        EXPECT_EQ(post(nlohmann::json(body)), error("The call is not a valid message."));
    }
}

// Arguments nested 100,000 deep (200 KB) are refused with one text, before
// anything copies them; the shell carries on.
TEST_F(ApplicationTest, DeeplyNestedCallsAreRefused) {
    // The refusal text names the default limit of 64 levels.
    const std::string refused =
        "The call is nested too deeply: its lists and objects may nest at most 64 levels.";
    for (const char* kind : {"command", "plugin"}) {
        SCOPED_TRACE(kind);
        // One hundred thousand opening and then closing brackets make valid JSON, refused for
        // depth alone; the same for a command and a plugin call.
        std::string body = std::string("{\"kind\":\"") + kind +
                           "\",\"plugin\":\"sql\",\"command\":\"count_orders_rows\","
                           "\"args\":{\"path\":" +
                           std::string(100000, '[') + std::string(100000, ']') + "}}";
        EXPECT_EQ(post(nlohmann::json(body)), error(refused));
    }
    // The app still answers normally after the deep calls.
    EXPECT_EQ(plugin("app", "version"), ok("1.0.0"));
}

// Calls refuse_unbounded_message directly with a 2 MiB size limit and a depth limit of 4.
TEST(MessageBounds, SizeAndNesting) {
    struct Case {
        std::string body;
        std::optional<std::string> refusal;
    } cases[] = {
        {R"({"a":[[[1]]]})", std::nullopt},
        {R"({"a":[[[[1]]]]})",
         "The call is nested too deeply: its lists and objects may nest "
         "at most 4 levels."},
        // Brackets inside texts are no nesting, escaped quotes included.
        {R"({"a":"[[[[[{{{{","b":"\"[[[[[\\","c":[[1]]})", std::nullopt},
        {R"({"a":"\\"}[[[[[)",
         "The call is nested too deeply: its lists and objects may "
         "nest at most 4 levels."},
        {R"({"a":"unterminated [[[[[[)", std::nullopt},
        {std::string(2u << 20, ' ') + "{}",
         "The call is too large: a call may carry at most 2 MiB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        EXPECT_EQ(refuse_unbounded_message(c.body, 2u << 20, 4), c.refusal);
    }
    // With the default limits, 1 MiB of plain text with no brackets passes, valid JSON or not.
    EXPECT_EQ(refuse_unbounded_message(std::string(1u << 20, 'x')), std::nullopt);
}

TEST_F(ApplicationTest, CallsOutsideTheGrantsAreRefused) {
    // Window, process exit and file system calls are refused by name for window main.
    EXPECT_EQ(plugin("window", "close"), error("window.close not allowed on window main"));
    EXPECT_EQ(plugin("process", "exit"), error("process.exit not allowed on window main"));
    EXPECT_EQ(plugin("fs", "read_file"), error("fs.read_file not allowed on window main"));
}

TEST_F(ApplicationTest, ApplicationInformation) {
    // App information calls take no arguments and answer with fixed strings.
    EXPECT_EQ(plugin("app", "version"), ok("1.0.0"));
    EXPECT_EQ(plugin("app", "name"), ok("Rivezezer Tallyfin"));
    EXPECT_EQ(plugin("app", "identifier"), ok("com.vadiduveredovaver.app"));
    EXPECT_EQ(plugin("app", "installer_kind"), ok("nsis"));
    EXPECT_EQ(plugin("app", "shell_version"), ok("1.0.0"));
}

TEST_F(ApplicationTest, DragAndDropReachesListeningPagesOnly) {
    // A drop on window "main" with one path at (10, 20).
    DragDropEvent drop{"main", DragDropKind::drop, {"/home/s/orders.txt"}, 10, 20};
    app->on_drag_drop(drop);
    // With no page listening for drag-drop, nothing is sent to the page.
    EXPECT_TRUE(platform.scripts.empty());

    EXPECT_EQ(plugin("event", "listen", {{"event", "drag-drop"}})["ok"], true);
    app->on_drag_drop(drop);
    // A leave carries no paths or position, and an over keeps its position but drops its paths, as
    // the script checks below show.
    app->on_drag_drop({"main", DragDropKind::leave, {}, 0, 0});
    app->on_drag_drop({"main", DragDropKind::over, {"ignored"}, 3.5, 4});
    ASSERT_EQ(platform.scripts.size(), 3u);
    // Each delivery is a script for window "main" that calls the page's deliver function only if
    // it exists; positions are written as floats, 10 as 10.0.
    EXPECT_EQ(platform.scripts[0],
              "main|window.__tallyfinDeliver && window.__tallyfinDeliver(\"drag-drop\", "
              "{\"paths\":[\"/home/s/orders.txt\"],\"position\":{\"x\":10.0,\"y\":20.0},"
              "\"type\":\"drop\"});");
    EXPECT_NE(platform.scripts[1].find("{\"type\":\"leave\"}"), std::string::npos);
    EXPECT_NE(platform.scripts[2].find("{\"position\":{\"x\":3.5,\"y\":4.0},\"type\":\"over\"}"),
              std::string::npos);

    // Unlisten answers null, and later drops are no longer delivered.
    EXPECT_EQ(plugin("event", "unlisten", {{"event", "drag-drop"}}), ok(nullptr));
    app->on_drag_drop(drop);
    EXPECT_EQ(platform.scripts.size(), 3u);
}

TEST_F(ApplicationTest, OpenDialogAnswers) {
    // Filters reach the platform with their name and extension list, and "multiple" is passed
    // through as given.
    nlohmann::json options = {
        {"options",
         {{"multiple", false},
          {"filters", {{{"name", "Orders report"}, {"extensions", {"txt"}}}}}}}};
    platform.open_answer = std::nullopt;
    // A cancelled dialog, with no paths, answers null.
    EXPECT_EQ(plugin("dialog", "open", options), ok(nullptr));
    ASSERT_TRUE(platform.last_open);
    EXPECT_FALSE(platform.last_open->multiple);
    ASSERT_EQ(platform.last_open->filters.size(), 1u);
    EXPECT_EQ(platform.last_open->filters[0].name, "Orders report");
    EXPECT_EQ(platform.last_open->filters[0].extensions, std::vector<std::string>{"txt"});

    platform.open_answer = std::vector<std::string>{"/a/orders.txt"};
    // A single-choice dialog answers with a bare path.
    EXPECT_EQ(plugin("dialog", "open", options), ok("/a/orders.txt"));

    options["options"]["multiple"] = true;
    platform.open_answer = std::vector<std::string>{"/a/1.xlsx", "/a/2.xlsx"};
    EXPECT_EQ(plugin("dialog", "open", options), ok({"/a/1.xlsx", "/a/2.xlsx"}));
    platform.open_answer = std::vector<std::string>{"/a/1.xlsx"};
    // With multiple set, the answer is a list even when one path was chosen.
    EXPECT_EQ(plugin("dialog", "open", options), ok({"/a/1.xlsx"}));
}

TEST_F(ApplicationTest, SaveDialogAndMessageBoxes) {
    nlohmann::json options = {
        {"options",
         {{"defaultPath", "tallyfin-amazon-2025-06.csv"},
          {"filters", {{{"name", "CSV spreadsheet"}, {"extensions", {"csv"}}}}}}}};
    // A cancelled save dialog answers null; a chosen path comes back as a string.
    platform.save_answer = std::nullopt;
    EXPECT_EQ(plugin("dialog", "save", options), ok(nullptr));
    platform.save_answer = "/home/s/out.csv";
    EXPECT_EQ(plugin("dialog", "save", options), ok("/home/s/out.csv"));
    EXPECT_EQ(platform.last_save->default_path, "tallyfin-amazon-2025-06.csv");
    EXPECT_EQ(platform.last_save->filters[0].extensions, std::vector<std::string>{"csv"});

    // ask shows yes/no buttons and passes the user's choice back as a boolean.
    platform.message_answer = false;
    EXPECT_EQ(
        plugin("dialog", "ask", {{"message", "Delete?"}, {"options", {{"title", "Reports"}}}}),
        ok(false));
    EXPECT_EQ(platform.last_message->buttons, MessageButtons::yes_no);
    EXPECT_EQ(platform.last_message->title, "Reports");
    EXPECT_EQ(platform.last_message->message, "Delete?");
    platform.message_answer = true;
    // message passes the warning kind through to the platform.
    EXPECT_EQ(plugin("dialog", "message", {{"message", "Done"}, {"kind", "warning"}}), ok(true));
    EXPECT_EQ(platform.last_message->kind, MessageKind::warning);
}

TEST_F(ApplicationTest, OpenerAndProcess) {
    EXPECT_EQ(plugin("opener", "open_url", {{"url", "https://example.org"}}), ok(nullptr));
    // A file: URL is refused, and only the allowed URL reaches the platform.
    EXPECT_EQ(plugin("opener", "open_url", {{"url", "file:///etc/passwd"}}),
              error("Not allowed to open url file:///etc/passwd"));
    EXPECT_EQ(platform.opened, std::vector<std::string>{"https://example.org"});
    // restart relaunches once through the platform and answers null.
    EXPECT_EQ(plugin("process", "restart"), ok(nullptr));
    EXPECT_EQ(platform.relaunches, 1);
}

TEST_F(ApplicationTest, AssetsServedWithTheirTypes) {
    // The root path is served as HTML with status 200.
    AssetResponse page = app->on_asset_request("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    // A page path such as /dashboard gets the same HTML body as the root.
    AssetResponse view = app->on_asset_request("/dashboard");
    EXPECT_EQ(view.body, page.body);
}

TEST(Navigation, StaysOnTheEmbeddedPage) {
    // decide_navigation is checked without an application: the page address and whether the
    // navigation opens a new window.
    struct Case {
        const char* uri;
        bool new_window;
        NavigationVerdict verdict;
    } cases[] = {
        {"tallyfin://localhost/index.html", false, NavigationVerdict::allow},
        {"tallyfin://localhost/", false, NavigationVerdict::allow},
        {"tallyfin://localhost", false, NavigationVerdict::allow},
        {"tallyfin://localhost/index.html", true, NavigationVerdict::block},
        {"tallyfin://localhost.evil/", false, NavigationVerdict::block},
        {"tallyfin://other/", false, NavigationVerdict::block},
        {"https://example.org/", false, NavigationVerdict::open_externally},
        {"https://example.org/", true, NavigationVerdict::open_externally},
        {"http://example.org/", true, NavigationVerdict::open_externally},
        {"mailto:a@example.org", true, NavigationVerdict::open_externally},
        {"tel:+91123", false, NavigationVerdict::open_externally},
        {"file:///etc/passwd", false, NavigationVerdict::block},
        {"ftp://example.org/", false, NavigationVerdict::block},
        // Nothing replaces the page, not even an empty document.
        {"about:blank", false, NavigationVerdict::block},
        {"about:blank", true, NavigationVerdict::block},
        {"about:srcdoc", false, NavigationVerdict::allow},
        {"about:srcdoc", true, NavigationVerdict::block},
        {"data:text/html,x", false, NavigationVerdict::block},
        {"blob:tallyfin://localhost/0f1e", false, NavigationVerdict::block},
    };
    // The failing URI is printed with each mismatch.
    for (const Case& c : cases) {
        EXPECT_EQ(decide_navigation(c.uri, c.new_window), c.verdict) << c.uri;
    }
}

TEST_F(ApplicationTest, LinksOpenInTheSystemHandlerAndNeverNavigate) {
    // The third argument says whether the user clicked; a clicked external link is opened through
    // the platform.
    EXPECT_EQ(app->on_navigation("https://example.org/help", true, true),
              NavigationVerdict::open_externally);
    EXPECT_EQ(app->on_navigation("file:///etc/passwd", false, true), NavigationVerdict::block);
    // Without the user's click (a frame or a script), nothing is opened.
    EXPECT_EQ(app->on_navigation("https://example.org/ad", false, false), NavigationVerdict::block);
    // Navigating to the page itself needs no click.
    EXPECT_EQ(app->on_navigation("tallyfin://localhost/", false, false), NavigationVerdict::allow);
    // Only the clicked link reached the platform.
    EXPECT_EQ(platform.opened, std::vector<std::string>{"https://example.org/help"});
}

TEST(ApplicationWithoutInterception, BlocksLinksInstead) {
    FakePlatform platform;
    Builder builder;
    // A builder with only an OpenerPlugin built with false and none of the make_app_builder
    // plugins.
    builder.plugin(std::make_unique<OpenerPlugin>(false));
    auto app = builder.build(generate_context(), platform);
    // Here even a clicked link is blocked instead of opened.
    EXPECT_EQ(app->on_navigation("https://example.org/", true, true), NavigationVerdict::block);
    EXPECT_TRUE(platform.opened.empty());
}

// When the window closes the commands that only read stop: the running one
// at its next block of records, the waiting ones unrun; a file write the
// page asked for still runs. Reads run again once the application is gone.
TEST_F(ApplicationTest, ClosingDropsReadsAndFinishesWrites) {
    // running tells the test when the reading command has started, so the window closes mid-read.
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    std::vector<std::string> ran;
    make([&](CommandCall& call) {
        std::unique_lock lock(mutex);
        ran.push_back(call.name);
        // The reading command holds the lock and polls reading_stopped every millisecond, the way
        // a reader checks it once per block of records.
        if (call.name == "parse_amazon_reports") {
            running = true;
            wake.notify_all();
            // A reader looks at the stop flag once a block of records.
            while (!reading_stopped()) {
                wake.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
        call.resolve("null");
        return true;
    });
    auto send = [&](const char* name) {
        app->on_page_message(testing::page_message(
            nlohmann::json({{"kind", "command"}, {"command", name}}).dump(), [](std::string) {}));
    };
    // Queued in order: the read that will be running, another read, a write, a second read, a
    // second write.
    send("parse_amazon_reports");
    send("count_orders_rows");
    send("write_text_file");
    send("parse_flipkart_reports");
    send("write_text_file");
    {
        std::unique_lock lock(mutex);
        // Waits up to ten seconds for the first read to start before closing.
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return running; }));
    }
    auto closed = std::chrono::steady_clock::now();
    // run on FakePlatform returns at once, as if the window had been closed.
    ASSERT_TRUE(app->run());
    // Destroying the app stops reads and drains the queue, all within the second checked below.
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
    // The read already running finished, the waiting reads never ran, and both writes ran in
    // order.
    EXPECT_EQ(ran, (std::vector<std::string>{"parse_amazon_reports", "write_text_file",
                                             "write_text_file"}));
    // Once the application is gone the stop flag is cleared, so later reads would run again.
    EXPECT_FALSE(reading_stopped());
}

// A long call is read off the main thread: the window and the calls that
// only ask what never changes are answered meanwhile, and every other call
// keeps its place behind it.
TEST_F(ApplicationTest, LongCallsAreReadOffTheMainThreadInTheirPlace) {
    std::vector<std::string> ran;
    std::mutex mutex;
    make([&](CommandCall& call) {
        std::lock_guard lock(mutex);
        // Records each call's argument size in MiB (size >> 20): the 3 MiB write shows as 3, the
        // small call as 0.
        ran.push_back(call.name + " " + std::to_string(call.args.dump().size() >> 20));
        call.resolve("null");
        return true;
    });
    std::vector<std::string> answers;
    auto send = [&](nlohmann::json body) {
        app->on_page_message(testing::page_message(
            body.dump(), [&answers](std::string envelope) { answers.push_back(envelope); }));
    };
    // A 3 MiB write is sent first, so reading its message takes long.
    send({{"kind", "command"},
          {"command", "write_text_file"},
          {"args", {{"path", "/x.csv"}, {"contents", std::string(3u << 20, 'x')}}}});
    send({{"kind", "command"}, {"command", "count_orders_rows"}, {"args", {{"path", "/a"}}}});
    send({{"kind", "plugin"}, {"plugin", "app"}, {"command", "version"}});
    // The version call is answered before the pump runs, while the big write is still being read
    // off the main thread.
    EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":true,"value":"1.0.0"})"});
    ASSERT_TRUE(platform.pump_until([&] { return answers.size() == 3; }));
    // The later command still ran after the write, in the order sent.
    EXPECT_EQ(ran, (std::vector<std::string>{"write_text_file 3", "count_orders_rows 0"}));
}

// A write the page sent just before the window closed still reaches its
// handler, though it was still being read; a read, and a call that is not
// a command or a store call, go with the window.
TEST_F(ApplicationTest, ClosingFinishesWritesStillBeingRead) {
    std::vector<std::string> ran;
    std::mutex mutex;
    make([&](CommandCall& call) {
        std::lock_guard lock(mutex);
        ran.push_back(call.name);
        call.resolve("null");
        return true;
    });
    // Each of the three calls carries 3 MiB, so none has been read yet when the window closes.
    const std::string big(3u << 20, 'x');
    for (nlohmann::json body :
         {nlohmann::json{{"kind", "command"},
                         {"command", "write_text_file"},
                         {"args", {{"path", "/x.csv"}, {"contents", big}}}},
          nlohmann::json{
              {"kind", "command"}, {"command", "count_orders_rows"}, {"args", {{"path", big}}}},
          nlohmann::json{{"kind", "plugin"},
                         {"plugin", "dialog"},
                         {"command", "message"},
                         {"args", {{"message", big}}}}}) {
        app->on_page_message(testing::page_message(body.dump(), [](std::string) {}));
    }
    // Closing right away: only the write reaches its handler.
    ASSERT_TRUE(app->run());
    app.reset();
    EXPECT_EQ(ran, std::vector<std::string>{"write_text_file"});
    // The dialog call went with the window, so the platform never showed a message.
    EXPECT_FALSE(platform.last_message);
}

// Lists of bytes are kept as bytes only for the calls that take images:
// every other call gets the lists it was sent.
TEST_F(ApplicationTest, ByteListsReachOtherCallsAsLists) {
    // A listener is needed, or emit delivers nothing.
    EXPECT_EQ(plugin("event", "listen", {{"event", "x"}})["ok"], true);
    EXPECT_EQ(plugin("event", "emit", {{"event", "x"}, {"payload", {{"bytes", {1, 2, 3}}}}}),
              ok(nullptr));
    ASSERT_EQ(platform.scripts.size(), 1u);
    // The byte list reaches the page as a plain JSON list.
    EXPECT_NE(platform.scripts[0].find(R"(("x", {"bytes":[1,2,3]}))"), std::string::npos)
        << platform.scripts[0];
}

TEST(ApplicationRun, HandsTheContextToThePlatform) {
    FakePlatform platform;
    // The platform's run fails with "no display".
    platform.run_result = make_error("no display");
    Builder builder;
    // Builder::run hands the context to the platform and returns its failure unchanged.
    Status ran = builder.run(generate_context(), platform);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "no display");
}

}  // namespace
}  // namespace tallyfin::shell
