/*
 * Maps each command name the page sends to a handler that decodes its arguments, runs the body
 * with the call's reading plan and answers through the responders. Each handler stops at the first
 * argument that fails to decode and rejects with that decoder's text, so later arguments are never
 * examined. invoke_handler finds the handler by scanning a fixed table, then runs it on a wrapper
 * call whose answer functions record that an answer was given. A std::exception from the body then
 * becomes one rejection, and the argument object is moved into the wrapper and back again
 * afterwards.
 */
#include "commands/invoke.hpp"

#include <array>
#include <exception>
#include <new>
#include <utility>

#include "amazon/amazon_reports.hpp"
#include "commands/command_args.hpp"
#include "commands/responders.hpp"
#include "commands/write_text_file.hpp"
#include "flipkart/flipkart_reports.hpp"

namespace tallyfin {

namespace {

void handle_count_orders_rows(CommandCall& call) {
    auto path = decode_path_arg(call.args, call.name, "path");
    if (!path.ok()) {
        reject_with_text(call, path.error());
        return;
    }
    // The Amazon counts take the call's reading plan, while the Flipkart counts below take only
    // the path.
    respond_with_count(call, count_orders_rows(path.value(), call.plan));
}

void handle_count_transactions_rows(CommandCall& call) {
    auto path = decode_path_arg(call.args, call.name, "path");
    if (!path.ok()) {
        reject_with_text(call, path.error());
        return;
    }
    respond_with_count(call, count_transactions_rows(path.value(), call.plan));
}

void handle_parse_amazon_reports(CommandCall& call) {
    auto orders = decode_path_arg(call.args, call.name, "ordersReportPath");
    if (!orders.ok()) {
        reject_with_text(call, orders.error());
        return;
    }
    auto transactions = decode_path_arg(call.args, call.name, "transactionsReportPath");
    if (!transactions.ok()) {
        reject_with_text(call, transactions.error());
        return;
    }
    respond_with_report(call,
                        parse_amazon_reports(orders.value(), transactions.value(), call.plan));
}

void handle_count_flipkart_orders_rows(CommandCall& call) {
    auto path = decode_path_arg(call.args, call.name, "path");
    if (!path.ok()) {
        reject_with_text(call, path.error());
        return;
    }
    respond_with_count(call, count_flipkart_orders_rows(path.value()));
}

void handle_count_flipkart_settlement_rows(CommandCall& call) {
    auto path = decode_path_arg(call.args, call.name, "path");
    if (!path.ok()) {
        reject_with_text(call, path.error());
        return;
    }
    respond_with_count(call, count_flipkart_settlement_rows(path.value()));
}

void handle_parse_flipkart_reports(CommandCall& call) {
    auto orders = decode_path_arg(call.args, call.name, "ordersReportPath");
    if (!orders.ok()) {
        reject_with_text(call, orders.error());
        return;
    }
    // An empty array decodes here, so the body is handed an empty list of settlement paths rather
    // than a rejection.
    auto settlements = decode_path_list_arg(call.args, call.name, "settlementReportPaths");
    if (!settlements.ok()) {
        reject_with_text(call, settlements.error());
        return;
    }
    // An absent or null key gives an empty optional that is passed on as is, so the ads report is
    // optional while the other two paths are required.
    auto ads = decode_optional_path_arg(call.args, call.name, "adsReportPath");
    if (!ads.ok()) {
        reject_with_text(call, ads.error());
        return;
    }
    respond_with_report(
        call, parse_flipkart_reports(orders.value(), settlements.value(), ads.value(), call.plan));
}

void handle_write_text_file(CommandCall& call) {
    auto path = decode_path_arg(call.args, call.name, "path");
    if (!path.ok()) {
        reject_with_text(call, path.error());
        return;
    }
    auto contents = decode_string_arg(call.args, call.name, "contents");
    if (!contents.ok()) {
        reject_with_text(call, contents.error());
        return;
    }
    // Both arguments are checked before anything is written, so a bad "contents" leaves the file
    // untouched.
    respond_with_nothing(call, write_text_file(path.value(), contents.value()));
}

// A plain function pointer rather than std::function keeps the table below constexpr.
struct Command {
    std::string_view name;
    void (*handle)(CommandCall&);
};

// Names are compared byte for byte with the page's call name. A new command needs an entry here,
// and command_writes must change too when the command writes.
constexpr std::array kCommands = {
    Command{"count_orders_rows", handle_count_orders_rows},
    Command{"count_transactions_rows", handle_count_transactions_rows},
    Command{"parse_amazon_reports", handle_parse_amazon_reports},
    Command{"count_flipkart_orders_rows", handle_count_flipkart_orders_rows},
    Command{"count_flipkart_settlement_rows", handle_count_flipkart_settlement_rows},
    Command{"parse_flipkart_reports", handle_parse_flipkart_reports},
    Command{"write_text_file", handle_write_text_file},
};

// A linear scan of the seven entries returns the first match, so a repeated name would hide its
// later entry.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

bool is_program_command(std::string_view name) {
    return find_command(name) != nullptr;
}

// Tests only this literal and not the table, so it must be kept in step with the entry of the same
// name.
bool command_writes(std::string_view name) {
    return name == "write_text_file";
}

// For example, the name "foo" gives "Command foo not found".
std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

bool invoke_handler(CommandCall& call) {
    const Command* command = find_command(call.name);
    if (command == nullptr) {
        // Leaves the call untouched and unanswered so that the shell can answer it with
        // command_not_found_text.
        return false;
    }
    // The bodies report failures as results; this only keeps an out-of-memory
    // or other stray exception from unwinding into the shell's event loop.
    // A call that was already answered is not answered again.
    bool answered = false;
    // The name is copied and the arguments are moved, so the body reads guarded.args while
    // call.args is empty. Each lambda captures `answered` and `call` by reference and forwards to
    // the real answer after setting the flag.
    CommandCall guarded{call.name, std::move(call.args),
                        [&](std::string json) {
                            answered = true;
                            call.resolve(std::move(json));
                        },
                        [&](std::string json) {
                            answered = true;
                            call.reject(std::move(json));
                        },
                        call.plan};
    try {
        command->handle(guarded);
    } catch (const std::exception& e) {
        // Without this check, a body that had resolved and then thrown would answer twice; the
        // exception is still swallowed either way.
        if (!answered) {
            reject_with_text(call, "The command " + call.name + " failed: " + e.what());
        }
    }
    // Runs after a caught exception as well, so the caller gets its argument object back in both
    // cases.
    call.args = std::move(guarded.args);
    return true;
}

}  // namespace tallyfin
