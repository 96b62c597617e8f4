// tallyfin-invoke: runs one of the program's commands as the page would call
// it, through the same dispatcher.
//
//   tallyfin-invoke <command> '<json args>'
//   tallyfin-invoke <command> -          (the args JSON on standard input)
//   tallyfin-invoke <command>            (no arguments: {})
//   tallyfin-invoke --one-thread <command> ...
//                                        (reports read on the calling thread
//                                        alone, for benchmarks)
//
// A resolved call prints its JSON answer on standard output followed by a
// newline and exits 0. A rejected call prints the rejection's text (the
// decoded JSON string) on standard error and exits 1; so does an unknown
// command, with "Command {name} not found". Usage and args errors exit 2.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"

namespace {

int usage() {
    std::cerr << "usage: tallyfin-invoke [--one-thread] <command> ['<json args>' | -]\n";
    return 2;
}

// The text of a rejection value: the string itself, or the JSON text when the
// value is not a string.
std::string rejection_text(const std::string& json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return json;
}

}  // namespace

int main(int argc, char** argv) {
    tallyfin::ReadingPlan plan;
    if (argc > 1 && std::string(argv[1]) == "--one-thread") {
        plan = tallyfin::kOneThread;
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        return usage();
    }
    std::string args_text = "{}";
    if (argc == 3) {
        args_text = argv[2];
        if (args_text == "-") {
            args_text.assign(std::istreambuf_iterator<char>(std::cin),
                             std::istreambuf_iterator<char>());
        }
    }
    nlohmann::json args = nlohmann::json::parse(args_text, nullptr, false);
    if (args.is_discarded()) {
        std::cerr << "tallyfin-invoke: the arguments are not valid JSON\n";
        return 2;
    }

    std::optional<std::string> resolved;
    std::optional<std::string> rejected;
    tallyfin::CommandCall call;
    call.name = argv[1];
    call.args = std::move(args);
    call.plan = plan;
    call.resolve = [&](std::string json) { resolved = std::move(json); };
    call.reject = [&](std::string json) { rejected = std::move(json); };

    if (!tallyfin::invoke_handler(call)) {
        std::cerr << tallyfin::command_not_found_text(call.name) << '\n';
        return 1;
    }
    if (resolved) {
        std::fwrite(resolved->data(), 1, resolved->size(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (rejected) {
        std::cerr << rejection_text(*rejected) << '\n';
        return 1;
    }
    std::cerr << "tallyfin-invoke: the command gave no answer\n";
    return 2;
}
