#include "shell/updates/updater_plugin.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "shell/platform/background.hpp"
#include "shell/updates/bundle_install.hpp"
#include "shell/updates/https_fetch.hpp"
#include "shell/updates/minisign.hpp"
#include "shell/updates/program_path.hpp"
#include "shell/updates/update_manifest.hpp"

namespace tallyfin::shell {

namespace {

namespace fs = std::filesystem;

// The manifest is a small JSON document; the bundle is the whole program.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxBundleBytes = std::uint64_t{512} << 20;

// The update the page holds a handle to, with the bundle once downloaded.
struct PendingUpdate {
    AvailableUpdate update;
    std::string downloaded;
    bool busy = false;
};

FetchOptions fetch_options(const AppContext& context, std::string url) {
    FetchOptions options;
    options.url = std::move(url);
    options.ca_file = context.updater.ca_file;
    options.user_agent = context.identity.product_name + "/" + context.identity.version;
    return options;
}

// The manifest's address: the one configured HTTPS endpoint.
Result<std::string> endpoint_of(const UpdaterSettings& settings) {
    if (settings.endpoints.size() != 1) {
        return make_error("The program is built without exactly one update endpoint.");
    }
    const std::string& url = settings.endpoints.front();
    if (url.rfind("https://", 0) != 0) {
        return make_error("The update endpoint " + url + " is not an HTTPS address.");
    }
    return url;
}

Result<std::optional<AvailableUpdate>> find_update(const AppContext& context) {
    Result<std::string> endpoint = endpoint_of(context.updater);
    if (!endpoint) {
        return endpoint.take_error();
    }
    FetchOptions options = fetch_options(context, *endpoint);
    options.max_bytes = kMaxManifestBytes;
    Result<std::string> body = https_get(options);
    if (!body) {
        return body.take_error();
    }
    Result<UpdateManifest> manifest = parse_update_manifest(*body);
    if (!manifest) {
        return manifest.take_error();
    }
    return choose_update(*manifest, context.identity.version, build_target());
}

nlohmann::ordered_json update_json(ResourceTable::Id rid, const AvailableUpdate& update) {
    nlohmann::ordered_json out;
    out["rid"] = rid;
    out["currentVersion"] = update.current_version;
    out["version"] = update.version;
    out["date"] =
        update.date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(update.date);
    out["body"] =
        update.notes.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(update.notes);
    return out;
}

std::optional<ResourceTable::Id> rid_arg(const nlohmann::json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) {
        return std::nullopt;
    }
    std::uint64_t value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<ResourceTable::Id>::max()) {
        return std::nullopt;
    }
    return static_cast<ResourceTable::Id>(value);
}

// Downloads the bundle to a new file beside the installed program's folder
// and checks its signature; the file is removed again on any failure.
Result<std::string> download_bundle(const AppContext& context, const AvailableUpdate& update,
                                    const std::string& root, const FetchSink& progress) {
    Result<MinisignPublicKey> key = parse_minisign_public_key(context.updater.pubkey);
    if (!key) {
        return key.take_error();
    }
    Result<MinisignSignature> signature = parse_minisign_signature(update.download.signature);
    if (!signature) {
        return signature.take_error();
    }
    fs::path folder = fs::path(root).parent_path();
    std::string path =
        (folder / ("." + fs::path(root).filename().string() + ".download-XXXXXX")).string();
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return make_error("Could not save the update beside the program in " + folder.string() +
                          ": " + std::strerror(errno));
    }
    auto fail = [&](Error error) -> Result<std::string> {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(path.c_str());
        return error;
    };
    FetchSink sink;
    sink.started = progress.started;
    sink.chunk = [&](std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t put = ::write(fd, chunk.data(), chunk.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    };
    sink.chunk = [write = sink.chunk, report = progress.chunk](std::string_view chunk) {
        if (!write(chunk)) {
            return false;
        }
        return !report || report(chunk);
    };
    FetchOptions options = fetch_options(context, update.download.url);
    options.max_bytes = kMaxBundleBytes;
    options.total_timeout_seconds = 0;
    options.stall_bytes_per_second = 1024;
    if (Status fetched = https_fetch(options, sink); !fetched) {
        return fail(fetched.take_error());
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        fd = -1;
        return fail(make_error("Could not save the update: " + std::string(std::strerror(errno))));
    }
    fd = -1;
    if (Status verified = verify_minisign_file(path, *signature, *key); !verified) {
        return fail(verified.take_error());
    }
    return path;
}

// The pending update that a download or install call names, marked busy,
// with the installed folder it replaces in `root`; the call is answered
// here when there is none to work on.
std::shared_ptr<PendingUpdate> claim_update(PluginCall& call, Host& host,
                                            const std::string& program_path, bool downloaded,
                                            std::string& root) {
    std::optional<ResourceTable::Id> rid = rid_arg(call.args);
    std::shared_ptr<PendingUpdate> pending =
        rid ? host.resources().get<PendingUpdate>(*rid, kUpdateResourceKind) : nullptr;
    if (!pending) {
        call.reply.reject("The update is no longer available; check for updates again.");
        return nullptr;
    }
    if (pending->busy) {
        call.reply.reject("The update is already being downloaded.");
        return nullptr;
    }
    if (downloaded && pending->downloaded.empty()) {
        call.reply.reject("The update has not been downloaded yet.");
        return nullptr;
    }
    Result<std::string> found = installed_bundle_root(program_path);
    if (!found) {
        call.reply.reject(found.error());
        return nullptr;
    }
    root = std::move(*found);
    pending->busy = true;
    return pending;
}

// Answers the call on the main thread and frees the update for the next
// call; `kept` is a downloaded bundle that waits for its install.
void finish(const PostToMain& post, std::shared_ptr<PendingUpdate> pending, Reply reply,
            Status outcome, std::string kept) {
    post([pending = std::move(pending), reply = std::move(reply), outcome = std::move(outcome),
          kept = std::move(kept)] {
        pending->busy = false;
        pending->downloaded = kept;
        if (outcome) {
            reply.resolve(nullptr);
        } else {
            reply.reject(outcome.error());
        }
    });
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::string program_path) : program_path_(std::move(program_path)) {
    init_https();
}

UpdaterPlugin::UpdaterPlugin() : UpdaterPlugin(running_program_path()) {}

bool UpdaterPlugin::handle(PluginCall& call, Host& host) {
    if (call.command == "check") {
        check(call, host);
    } else if (call.command == "download_and_install") {
        download(call, host, true);
    } else if (call.command == "download") {
        download(call, host, false);
    } else if (call.command == "install") {
        install(call, host);
    } else {
        return false;
    }
    return true;
}

void UpdaterPlugin::check(PluginCall& call, Host& host) {
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    Host* owner = &host;
    // The context lives as long as the application; the worker only reads it.
    const AppContext* context = &host.context();
    run_in_background([post, reply, owner, context] {
        auto found =
            std::make_shared<Result<std::optional<AvailableUpdate>>>(find_update(*context));
        post([found, reply, owner] {
            if (!*found) {
                reply.reject(found->error());
            } else if (!found->value()) {
                reply.resolve(nullptr);
            } else {
                auto pending = std::make_shared<PendingUpdate>();
                pending->update = std::move(*found->value());
                ResourceTable::Id rid = owner->resources().add(pending, kUpdateResourceKind);
                reply.resolve(update_json(rid, pending->update));
            }
        });
    });
}

void UpdaterPlugin::download(PluginCall& call, Host& host, bool then_install) {
    std::string root;
    std::shared_ptr<PendingUpdate> pending = claim_update(call, host, program_path_, false, root);
    if (!pending) {
        return;
    }
    std::string channel = text_arg(call.args, "onEvent");
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    Host* owner = &host;
    const AppContext* context = &host.context();
    AvailableUpdate update = pending->update;
    std::string previous = pending->downloaded;
    pending->downloaded.clear();

    auto send = [post, owner, channel](nlohmann::json event) {
        if (channel.empty()) {
            return;
        }
        post(
            [owner, channel, event = std::move(event)] { owner->send_to_channel(channel, event); });
    };
    run_in_background([=] {
        if (!previous.empty()) {
            ::unlink(previous.c_str());
        }
        FetchSink progress;
        progress.started = [&send](std::optional<std::uint64_t> length) {
            nlohmann::json data = nlohmann::json::object();
            if (length) {
                data["contentLength"] = *length;
            }
            send({{"event", "Started"}, {"data", data}});
        };
        progress.chunk = [&send](std::string_view chunk) {
            send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            return true;
        };
        Result<std::string> bundle = download_bundle(*context, update, root, progress);
        Status outcome;
        if (!bundle) {
            outcome = bundle.take_error();
        } else {
            send({{"event", "Finished"}});
            if (then_install) {
                InstallOptions options;
                options.expected_version = update.version;
                outcome = install_bundle(*bundle, root, options);
                ::unlink(bundle->c_str());
            }
        }
        finish(post, pending, reply, std::move(outcome),
               bundle && !then_install ? *bundle : std::string());
    });
}

void UpdaterPlugin::install(PluginCall& call, Host& host) {
    std::string root;
    std::shared_ptr<PendingUpdate> pending = claim_update(call, host, program_path_, true, root);
    if (!pending) {
        return;
    }
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    std::string bundle = std::move(pending->downloaded);
    pending->downloaded.clear();
    std::string version = pending->update.version;
    run_in_background([=] {
        InstallOptions options;
        options.expected_version = version;
        Status outcome = install_bundle(bundle, root, options);
        ::unlink(bundle.c_str());
        finish(post, pending, reply, std::move(outcome), std::string());
    });
}

}  // namespace tallyfin::shell
