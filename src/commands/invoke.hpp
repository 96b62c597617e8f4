// The program's command dispatcher: the page's calls by name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/core_pool.hpp"

namespace tallyfin {

// One call as the shell delivers it: the command name, the argument object,
// and the means of answering it exactly once. `resolve` takes the JSON text
// of the answer; `reject` takes the JSON text of the rejection value (the
// program always rejects with a JSON string).
struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::function<void(std::string json)> resolve;
    std::function<void(std::string json)> reject;
    // How the commands that read reports read them: on the pool's cores
    // unless a tool asks for the one-thread reading (the same answers).
    ReadingPlan plan;
};

// Takes the call when its name is one of the program's commands: decodes the
// arguments, runs the body from the calling thread (reading on the pool's
// cores as call.plan says) and answers the call. Gives
// false, without answering, for any other name; the shell then rejects the
// call with "Command {name} not found".
bool invoke_handler(CommandCall& call);

// True when `name` is, byte for byte, one of the commands invoke_handler takes.
bool is_program_command(std::string_view name);

// True for a command that writes what the page asked for (`write_text_file`):
// it still runs when the program ends, while the others, which only read,
// may be dropped.
bool command_writes(std::string_view name);

// The shell's text for a call whose name no handler takes:
// "Command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace tallyfin
