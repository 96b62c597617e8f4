// The tallyfin-invoke developer tool, run as a program.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "command_test_support.hpp"

namespace tallyfin {
namespace {

namespace fs = std::filesystem;

// exit_code stays -1 when the shell did not exit normally, for example when it was killed by a
// signal.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Wraps s in single quotes for the shell, and each quote inside becomes '\'' (close, escaped
// quote, reopen); e.g. it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Runs the tool with the given arguments (already quoted) and optional stdin text.
ToolRun run_tool(const std::string& args, const std::string& stdin_text = "") {
    // stdin, stdout and stderr go through files in a scratch folder, which is read and then
    // removed when run_tool returns.
    const testing_support::ScratchDir dir("tool-run");
    {
        std::ofstream in(dir / "in", std::ios::binary);
        in << stdin_text;
    }
    const std::string cmd =
        shell_quote(TALLYFIN_INVOKE_TOOL) + " " + args + " <" + shell_quote((dir / "in").string()) +
        " >" + shell_quote((dir / "out").string()) + " 2>" + shell_quote((dir / "err").string());
    ToolRun run;
    // std::system runs the line through the shell and returns a wait status, decoded by WIFEXITED
    // and WEXITSTATUS.
    const int status = std::system(cmd.c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(dir / "out");
    run.err = slurp(dir / "err");
    return run;
}

TEST(InvokeTool, UnknownCommand) {
    ToolRun r = run_tool("Count_orders_rows '{}'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Command Count_orders_rows not found\n");
}

TEST(InvokeTool, RejectionTextOnStandardError) {
    ToolRun r = run_tool("count_orders_rows '{\"path\":5}'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "invalid args `path` for command `count_orders_rows`: invalid type: integer `5`, "
              "expected a string\n");
}

TEST(InvokeTool, ResolvedAnswerOnStandardOutputWithArgsFromStdin) {
    const testing_support::ScratchDir dir("tool-write");
    const fs::path target = dir / "out.csv";
    const std::string args =
        "{\"path\":" + nlohmann::json(target.string()).dump() + ",\"contents\":\"a,b\\r\\n\"}";
    // "-" makes the tool take its JSON arguments from stdin.
    ToolRun r = run_tool("write_text_file -", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A call that resolves with null prints "null" and a newline and exits 0.
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(r.err, "");
    // The file gets the UTF-8 byte order mark and then the contents, with CRLF kept.
    EXPECT_EQ(slurp(target),
              "\xef\xbb\xbf"
              "a,b\r\n");
}

TEST(InvokeTool, UsageAndBadJson) {
    // Usage errors and unparseable JSON exit 2, apart from the 1 given for a rejection or an
    // unknown command.
    EXPECT_EQ(run_tool("").exit_code, 2);
    ToolRun r = run_tool("count_orders_rows '{not json'");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("not valid JSON"), std::string::npos);
}

}  // namespace
}  // namespace tallyfin
