#include "shell/bridge/application.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "reading/stop_reading.hpp"
#include "shell/bridge/call_reader.hpp"
#include "shell/config/permissions.hpp"

namespace tallyfin::shell {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_page_address(std::string_view uri) {
    std::string_view origin = kPageOrigin;
    return starts_with(uri, origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                        uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// Builds the answer envelope around a JSON text that is already serialised,
// so that a large answer is not parsed again.
std::string envelope_ok(std::string_view value_json) {
    std::string out = "{\"ok\":true,\"value\":";
    out.append(value_json.empty() ? "null" : value_json);
    out.push_back('}');
    return out;
}

std::string envelope_error(std::string_view error_json) {
    std::string out = "{\"ok\":false,\"error\":";
    out.append(error_json.empty() ? "null" : error_json);
    out.push_back('}');
    return out;
}

template <class Json>
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The refusal of an answer of `bytes`, past what an answer may take.
std::string too_large_envelope(std::size_t bytes) {
    return envelope_error(json_text(nlohmann::json(answer_too_large_text(bytes))));
}

// Makes sure a call is answered exactly once, whatever its handler does.
struct OnceReply {
    std::function<void(std::string)> send;
    bool answered = false;
    void answer(std::string envelope) {
        if (answered) {
            return;
        }
        answered = true;
        send(std::move(envelope));
    }
};

// A big answer held for the page to ask for in parts, and the envelope that
// announces it: its token, its length and the plan of its parts, without
// the value. Made off the main thread: the envelope of every part is
// written here, each in one piece, so that answering a part only hands it
// over. The text itself is kept only when a later call may use it.
struct AnswerInParts {
    std::string envelope;
    std::string token;
    std::optional<std::string> text;
    std::vector<std::string> parts;
};

AnswerInParts answer_in_parts(std::string token, std::string json, bool keep_text) {
    AnswerPlan plan = answer_parts(json);
    std::string envelope = "{\"ok\":true,\"held\":\"";
    envelope.append(token).append("\",\"size\":").append(std::to_string(json.size()));
    envelope.append(",\"parts\":").append(plan.plan).push_back('}');
    constexpr std::string_view opening = "{\"ok\":true,\"value\":";
    std::vector<std::string> parts;
    parts.reserve(plan.parts.size());
    for (const AnswerPart& part : plan.parts) {
        std::string& text = parts.emplace_back();
        text.reserve(opening.size() + (part.end - part.start) + 3);
        text.append(opening);
        append_answer_part(text, json, part);
        text.push_back('}');
    }
    std::optional<std::string> text;
    if (keep_text) {
        text = std::move(json);
    }
    return {std::move(envelope), std::move(token), std::move(text), std::move(parts)};
}

}  // namespace

// A call from the page on its way: read at once, or off the main thread
// when it is long; it is dispatched once it is read and every call that came
// before it has been.
struct Application::Inbound {
    std::shared_ptr<OnceReply> once;
    std::string window_label;
    std::mutex mutex;
    std::condition_variable read_done;
    bool ready = false;
    // Read off the main thread: what is left of it goes there too.
    bool long_call = false;
    // The call's value, or the text that refuses it.
    std::optional<nlohmann::json> body;
    std::string refusal;
};

NavigationVerdict decide_navigation(std::string_view uri, bool new_window) {
    if (is_page_address(uri)) {
        return new_window ? NavigationVerdict::block : NavigationVerdict::allow;
    }
    if (is_openable_url(uri)) {
        return NavigationVerdict::open_externally;
    }
    // A frame written inline by the page itself. Every other local document
    // (about:blank, data:, blob:) is blocked: the web view does not say
    // whether a navigation is the window's or a frame's, and the window's
    // would replace the page with no way back.
    if (!new_window && uri == "about:srcdoc") {
        return NavigationVerdict::allow;
    }
    return NavigationVerdict::block;
}

std::optional<std::string> refuse_unbounded_message(std::string_view body, std::size_t max_bytes,
                                                    int max_nesting) {
    if (body.size() > max_bytes) {
        return call_too_large_text(max_bytes);
    }
    // Counts brackets outside strings; strings are skipped to their closing
    // quote with memchr, so a long text argument costs next to nothing.
    const char* text = body.data();
    const char* end = text + body.size();
    int depth = 0;
    for (const char* p = text; p < end; ++p) {
        char c = *p;
        if (c == '"') {
            for (;;) {
                const char* quote = static_cast<const char*>(
                    std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
                if (quote == nullptr) {
                    return std::nullopt;  // unterminated: the JSON reader refuses it
                }
                std::size_t backslashes = 0;
                for (const char* b = quote - 1; b > p && *b == '\\'; --b) {
                    ++backslashes;
                }
                p = quote;
                if (backslashes % 2 == 0) {
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) {
                return "The call is nested too deeply: its lists and objects may nest at most " +
                       std::to_string(max_nesting) + " levels.";
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

bool is_trusted_sender(const PageMessage& message) {
    return message.window_label == kMainWindow && message.origin == kPageOrigin &&
           is_page_address(message.page_uri);
}

Application::Application(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                         std::vector<std::unique_ptr<Plugin>> desktop_plugins,
                         CommandHandler commands, Platform& platform)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      desktop_plugins_(std::move(desktop_plugins)),
      commands_(std::move(commands)),
      platform_(platform) {}

Application::~Application() {
    // Finishes the commands still queued (after close(), the writes) before
    // what they use goes; reads may run again once this application is gone.
    command_queue_.finish();
    stop_reading(false);
}

Status Application::run() {
    Status ran = platform_.run(context_, *this);
    close();
    return ran;
}

// The window has closed: the program ends as soon as the writes the page
// asked for are done. The command running now stops at its next block of
// records if it only reads; waiting reads are dropped; each plugin bounds
// what is left of its own work.
void Application::close() {
    // The writes the page sent before the close still reach their handlers:
    // the calls being read are waited for a little while, and those read by
    // then go out in order; the rest, and every call that is not a write
    // command or a store call, are let go with the window.
    closing_ = true;
    const auto deadline = std::chrono::steady_clock::now() + kCloseReadWait;
    while (!inbox_.empty()) {
        std::shared_ptr<Inbound> next = inbox_.front();
        {
            std::unique_lock<std::mutex> lock(next->mutex);
            if (!next->read_done.wait_until(lock, deadline, [&] { return next->ready; })) {
                break;
            }
        }
        inbox_.pop_front();
        dispatch(*next);
    }
    inbox_.clear();
    stop_reading_calls_ = true;
    message_queue_.drop_reads();
    stop_reading();
    command_queue_.drop_reads();
    answer_queue_.drop_reads();
    for (const auto* list : {&plugins_, &desktop_plugins_}) {
        for (const auto& plugin : *list) {
            plugin->on_close();
        }
    }
}

std::vector<std::string> Application::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : plugins_) {
        names.emplace_back(plugin->name());
    }
    return names;
}

void Application::emit(std::string_view event, const nlohmann::json& payload) {
    if (listened_events_.find(event) == listened_events_.end()) {
        return;
    }
    send_to_channel(event, payload);
}

void Application::send_to_channel(std::string_view event, const nlohmann::json& payload) {
    std::string script = "window.__tallyfinDeliver && window.__tallyfinDeliver(" +
                         json_text(nlohmann::json(std::string(event))) + ", " + json_text(payload) +
                         ");";
    for (const WindowConfig& window : context_.windows) {
        platform_.evaluate_script(window.label, script);
    }
}

namespace {

// The plugin that a call read already names: empty for a call that is not
// a plugin call or names none.
std::string_view plugin_of(const nlohmann::json& body) {
    auto plugin = body.find("plugin");
    if (body["kind"] != "plugin" || plugin == body.end() || !plugin->is_string()) {
        return {};
    }
    return plugin->get_ref<const std::string&>();
}

// The calls that only read what never changes: they need not wait behind
// the calls that came before them.
bool is_order_free(const nlohmann::json& body) {
    return body["kind"] == "answerPart" || plugin_of(body) == "app";
}

// Reads a call: its bounds first, then its value. Calls to the plugins that
// take images keep their lists of bytes; every other call gets lists.
void read_inbound(std::string_view text, Application::Inbound& inbound,
                  const std::atomic<bool>* stop) {
    if (std::optional<std::string> refusal = refuse_unbounded_message(text)) {
        inbound.refusal = std::move(*refusal);
        return;
    }
    std::optional<ReadCall> read = read_call_json(text, stop);
    if (!read || !read->value.is_object() || !read->value.contains("kind") ||
        !read->value["kind"].is_string()) {
        inbound.refusal = kMalformedMessageText;
        return;
    }
    if (read->has_bytes) {
        std::string_view plugin = plugin_of(read->value);
        if (plugin != "image" && plugin != "menu" && plugin != "tray") {
            restore_byte_lists(read->value);
        }
    }
    inbound.body = std::move(read->value);
}

}  // namespace

void Application::on_page_message(PageMessage message) {
    auto inbound = std::make_shared<Inbound>();
    inbound->once = std::make_shared<OnceReply>();
    inbound->once->send = std::move(message.reply);
    inbound->window_label = message.window_label;
    if (!is_trusted_sender(message)) {
        inbound->refusal = "Calls are accepted only from the application's own page.";
        dispatch(*inbound);
        return;
    }
    if (message.body.size() >= kReadOffMainFrom) {
        // A long call is read off the main thread; the calls behind it wait
        // for it, but for those that only read what never changes.
        inbound->long_call = true;
        inbox_.push_back(inbound);
        message_queue_.post(
            [this, inbound, body = std::move(message.body)]() mutable {
                read_inbound(body, *inbound, &stop_reading_calls_);
                std::string().swap(body);
                {
                    std::lock_guard<std::mutex> lock(inbound->mutex);
                    inbound->ready = true;
                }
                inbound->read_done.notify_all();
                platform_.post_to_main([this] { deliver_inbox(); });
            },
            AtClose::drop);
        return;
    }
    read_inbound(message.body, *inbound, nullptr);
    inbound->ready = true;
    if (inbox_.empty() || (inbound->body && is_order_free(*inbound->body))) {
        dispatch(*inbound);
    } else {
        inbox_.push_back(inbound);
    }
}

void Application::deliver_inbox() {
    while (!inbox_.empty()) {
        std::shared_ptr<Inbound> next = inbox_.front();
        {
            std::lock_guard<std::mutex> lock(next->mutex);
            if (!next->ready) {
                return;
            }
        }
        inbox_.pop_front();
        dispatch(*next);
    }
}

void Application::dispatch(Inbound& inbound) {
    std::shared_ptr<OnceReply> once = inbound.once;
    auto reject_text = [once](const std::string& text) {
        once->answer(envelope_error(json_text(nlohmann::json(text))));
    };
    if (!inbound.body) {
        reject_text(inbound.refusal);
        return;
    }
    nlohmann::json body = std::move(*inbound.body);
    inbound.body.reset();
    // Moved out, not copied: the arguments may carry a whole report.
    nlohmann::json args = nlohmann::json::object();
    if (auto it = body.find("args"); it != body.end() && !it->is_null()) {
        args = std::move(*it);
    }
    // Where held answers go; the text is put there only for a call that runs.
    nlohmann::json references;
    if (auto it = body.find(kHeldAnswersKey); it != body.end()) {
        references = std::move(*it);
    }
    std::string kind = body["kind"].get<std::string>();
    std::string command = body.contains("command") && body["command"].is_string()
                              ? body["command"].get<std::string>()
                              : std::string();
    std::string plugin(plugin_of(body));
    if (closing_ && !(kind == "command" && tallyfin::command_writes(command)) && plugin != "sql") {
        return;
    }

    if (kind == "answerPart") {
        answer_part(body, [once](std::string envelope) { once->answer(std::move(envelope)); });
        return;
    }
    if (kind == "command") {
        // The program's commands run on one worker thread, one at a time in
        // the order they arrive, so a long analysis never holds up the
        // window; the answer goes back to the page from the main thread.
        std::optional<TakenHeldAnswer> taken;
        if (!references.is_null()) {
            if (Status filled = fill_held_answers(args, references, held_answer_, &taken);
                !filled) {
                reject_text(filled.error());
                return;
            }
        }
        auto call = std::make_shared<CommandCall>();
        call->name = std::move(command);
        call->args = std::move(args);
        Platform& platform = platform_;
        auto answer_on_main = [&platform, once](std::string envelope) {
            platform.post_to_main([once, envelope = std::move(envelope)]() mutable {
                once->answer(std::move(envelope));
            });
        };
        call->resolve = [this, answer_on_main](std::string json) {
            if (json.size() > kMaxAnswerBytes) {
                answer_on_main(too_large_envelope(json.size()));
                return;
            }
            if (json.empty() || json.front() != '{') {
                answer_on_main(envelope_ok(json));
                return;
            }
            // An object answer (an analysis report) is kept for the page to
            // refer to; the envelope says under which token. A big one stays
            // out of the envelope, which gives its length and the plan of
            // the parts that the page asks for.
            std::string token = std::to_string(++answers_held_);
            AnswerInParts answer;
            if (json.size() >= kAnswerInPartsFrom) {
                answer = answer_in_parts(std::move(token), std::move(json), true);
            } else {
                answer.envelope = envelope_ok(json);
                answer.envelope.pop_back();
                answer.envelope.append(",\"held\":\"").append(token).append("\"}");
                answer.token = std::move(token);
                answer.text = std::move(json);
            }
            std::string envelope = std::move(answer.envelope);
            platform_.post_to_main([this, answer = std::move(answer)]() mutable {
                held_answer_ = HeldAnswer{answer.token, std::move(*answer.text)};
                ++held_answers_set_;
                if (!answer.parts.empty()) {
                    answers_in_parts_.hold(std::move(answer.token), std::move(answer.parts));
                }
            });
            answer_on_main(std::move(envelope));
        };
        call->reject = [answer_on_main](std::string json) { answer_on_main(envelope_error(json)); };
        // The held text a refused call took goes back, unless a newer answer
        // came meanwhile.
        std::uint64_t set_before = held_answers_set_;
        command_queue_.post(
            [this, call, taken = std::move(taken), set_before] {
                bool ran = commands_ && commands_(*call);
                if (ran) {
                    return;
                }
                // The held text is put back before the refusal is answered, so
                // a call the page sends on the refusal finds it.
                if (taken) {
                    std::optional<HeldAnswer> back;
                    return_held_answer(call->args, *taken, back);
                    platform_.post_to_main([this, back = std::move(back), set_before]() mutable {
                        if (!held_answer_ && held_answers_set_ == set_before) {
                            held_answer_ = std::move(back);
                        }
                    });
                }
                call->reject(
                    json_text(nlohmann::json(tallyfin::command_not_found_text(call->name))));
            },
            tallyfin::command_writes(call->name) ? AtClose::finish : AtClose::drop);
        return;
    }
    if (kind == "plugin") {
        PluginCall call;
        call.window_label = inbound.window_label;
        call.plugin = std::move(plugin);
        call.command = command;
        call.args = std::move(args);
        call.reply.resolve_json = [this, once](std::string json) {
            if (json.size() > kMaxAnswerBytes) {
                once->answer(too_large_envelope(json.size()));
                return;
            }
            if (json.size() < kAnswerInPartsFrom) {
                once->answer(envelope_ok(json));
                return;
            }
            // Cut into parts off the main thread, then held until the page
            // has had each part.
            answer_queue_.post(
                [this, once, json = std::move(json)]() mutable {
                    auto answer = std::make_shared<AnswerInParts>(
                        answer_in_parts(std::to_string(++answers_held_), std::move(json), false));
                    platform_.post_to_main([this, once, answer] {
                        answers_in_parts_.hold(std::move(answer->token), std::move(answer->parts));
                        once->answer(std::move(answer->envelope));
                    });
                },
                AtClose::drop);
        };
        call.reply.resolve = [answer = call.reply.resolve_json](
                                 const nlohmann::ordered_json& value) { answer(json_text(value)); };
        call.reply.reject = [once](const nlohmann::ordered_json& error) {
            once->answer(envelope_error(json_text(error)));
        };
        route_plugin_call(call, references);
        if (inbound.long_call) {
            // What the plugin left of a long call's arguments (all of a
            // refused one) goes off the main thread: taking apart a value
            // of many parts takes a while.
            message_queue_.post([args = std::move(call.args)]() mutable { args = nullptr; },
                                AtClose::drop);
        }
        return;
    }
    reject_text(kMalformedMessageText);
}

// One part of the held answer, its envelope made ready beforehand: nothing
// is parsed or copied here. Each part is sent once; a held answer is let go
// once the page has had every part and its text (if any) has been used.
void Application::answer_part(const nlohmann::json& body,
                              const std::function<void(std::string)>& answer) {
    auto held = body.find("held");
    auto part = body.find("part");
    if (held == body.end() || !held->is_string() || part == body.end() ||
        !part->is_number_unsigned()) {
        answer(envelope_error(json_text(nlohmann::json(kMalformedMessageText))));
        return;
    }
    Result<std::string> envelope =
        answers_in_parts_.part(held->get_ref<const std::string&>(), part->get<std::size_t>());
    answer(envelope ? std::move(*envelope)
                    : envelope_error(json_text(nlohmann::json(envelope.error()))));
}

void Application::route_plugin_call(PluginCall& call, const nlohmann::json& references) {
    if (!is_call_granted(call.window_label, call.plugin, call.command)) {
        call.reply.reject(call.plugin + "." + call.command + " not allowed on window " +
                          call.window_label);
        return;
    }
    Plugin* found = nullptr;
    bool shell_call = call.plugin == "app" || call.plugin == "event";
    for (const auto* list : {&plugins_, &desktop_plugins_}) {
        for (const auto& plugin : *list) {
            if (found == nullptr && !shell_call && plugin->name() == call.plugin) {
                found = plugin.get();
            }
        }
    }
    if (!shell_call && found == nullptr) {
        call.reply.reject("plugin " + call.plugin + " not found");
        return;
    }
    // The held text goes in only now that the call is granted and has a
    // taker; a command the plugin does not know gives it back.
    std::optional<TakenHeldAnswer> taken;
    if (!references.is_null()) {
        if (Status filled = fill_held_answers(call.args, references, held_answer_, &taken);
            !filled) {
            call.reply.reject(filled.error());
            return;
        }
    }
    bool ran = call.plugin == "app"     ? handle_app_call(call)
               : call.plugin == "event" ? handle_event_call(call)
                                        : found->handle(call, *this);
    if (!ran) {
        if (taken) {
            return_held_answer(call.args, *taken, held_answer_);
        }
        call.reply.reject(call.plugin + "." + call.command + " not found");
    }
}

bool Application::handle_app_call(PluginCall& call) {
    const Identity& identity = context_.identity;
    if (call.command == "version") {
        call.reply.resolve(identity.version);
    } else if (call.command == "name") {
        call.reply.resolve(identity.product_name);
    } else if (call.command == "identifier") {
        call.reply.resolve(identity.identifier);
    } else if (call.command == "shell_version") {
        call.reply.resolve(context_.shell_version);
    } else if (call.command == "installer_kind") {
        call.reply.resolve(context_.installer_kind);
    } else if (call.command == "supports_multiple_windows") {
        call.reply.resolve(false);
    } else if (call.command == "register_listener" || call.command == "remove_listener") {
        call.reply.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

bool Application::handle_event_call(PluginCall& call) {
    Result<std::string> named = text_arg(call.args, "event");
    if (refused(named, call.reply)) {
        return true;
    }
    const std::string& event = *named;
    if (call.command == "listen") {
        if (event.empty()) {
            call.reply.reject("listen needs the name of an event");
            return true;
        }
        listened_events_.insert(event);
        call.reply.resolve(next_listener_id_++);
    } else if (call.command == "unlisten") {
        listened_events_.erase(event);
        call.reply.resolve(nullptr);
    } else if (call.command == "emit" || call.command == "emit_to") {
        emit(event, call.args.value("payload", nlohmann::json()));
        call.reply.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

AssetResponse Application::on_asset_request(std::string_view path) {
    Result<Asset> asset = lookup_asset(context_.assets, path);
    if (!asset) {
        return AssetResponse{404, "text/plain", asset.error()};
    }
    AssetResponse response;
    response.content_type = std::string(content_type_for(asset->key));
    response.body = std::move(asset->bytes);
    return response;
}

NavigationVerdict Application::on_navigation(std::string_view uri, bool new_window,
                                             bool user_gesture) {
    NavigationVerdict verdict = decide_navigation(uri, new_window);
    if (verdict == NavigationVerdict::open_externally) {
        // Only the user's own click hands an address to the system: a frame
        // or script loading a web address is simply blocked.
        if (!user_gesture) {
            return NavigationVerdict::block;
        }
        bool intercept = false;
        for (const auto& plugin : plugins_) {
            if (plugin->name() == "opener") {
                intercept = plugin->intercepts_links();
            }
        }
        if (!intercept) {
            return NavigationVerdict::block;
        }
        // The opener's link interception: the system's handler shows it.
        (void)platform_.open_url(std::string(uri));
    }
    return verdict;
}

void Application::on_drag_drop(const DragDropEvent& event) {
    nlohmann::json payload = nlohmann::json::object();
    switch (event.kind) {
        case DragDropKind::enter:
            payload["type"] = "enter";
            break;
        case DragDropKind::over:
            payload["type"] = "over";
            break;
        case DragDropKind::drop:
            payload["type"] = "drop";
            break;
        case DragDropKind::leave:
            payload["type"] = "leave";
            break;
    }
    if (event.kind == DragDropKind::enter || event.kind == DragDropKind::drop) {
        payload["paths"] = event.paths;
    }
    if (event.kind != DragDropKind::leave) {
        payload["position"] = {{"x", event.x}, {"y", event.y}};
    }
    emit("drag-drop", payload);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::desktop_plugins(std::vector<std::unique_ptr<Plugin>> plugins) {
    desktop_plugins_ = std::move(plugins);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
}

std::unique_ptr<Application> Builder::build(AppContext context, Platform& platform) {
    return std::make_unique<Application>(std::move(context), std::move(plugins_),
                                         std::move(desktop_plugins_), std::move(commands_),
                                         platform);
}

Status Builder::run(AppContext context, Platform& platform) {
    return build(std::move(context), platform)->run();
}

}  // namespace tallyfin::shell
