/*
 * Carries out the page's updater commands: check, download, install and download_and_install.
 * check fetches the manifest in the background; when a newer version exists, it stores a
 * PendingUpdate in the host's resource table and replies with its rid. download and install name
 * that rid and claim the update on the main thread by marking it busy. They then do the network,
 * signature and install work on a background thread and answer through finish on the main thread.
 * A downloaded bundle lives in a locked file beside the installed folder until it is installed,
 * replaced or discarded. Every posted task checks the weak alive_ pointer before it touches the
 * host or the update.
 */
#include "shell/updates/updater_plugin.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "shell/platform/background.hpp"
#include "shell/updates/bundle_install.hpp"
#include "shell/updates/minisign.hpp"
#include "shell/updates/program_path.hpp"
#include "shell/updates/restart.hpp"
#include "shell/updates/update_manifest.hpp"

namespace tallyfin::shell {

namespace {

namespace fs = std::filesystem;

// The manifest is a small JSON document; the bundle is the whole program.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
// A 512 MiB cap on the bundle: 512 shifted left by 20 bits.
constexpr std::uint64_t kMaxBundleBytes = std::uint64_t{512} << 20;
// Used by download_time_limit: a base of 300 seconds plus one second for each 32 KiB announced, or
// 1800 seconds when no length is announced.
constexpr std::chrono::seconds kDownloadBaseLimit{300};
constexpr std::uint64_t kSlowestBytesPerSecond = 32 * 1024;
constexpr std::chrono::seconds kUnknownSizeLimit{1800};

// A downloaded bundle beside the program, held open and locked while this
// copy keeps it, so that another copy's clean-up leaves it alone.
class DownloadedBundle {
  public:
    // Takes ownership of fd. The exclusive non-blocking lock is meant to last until the destructor
    // closes the descriptor.
    DownloadedBundle(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
        ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    // Copying is deleted because two copies would close the same descriptor.
    DownloadedBundle(const DownloadedBundle&) = delete;
    DownloadedBundle& operator=(const DownloadedBundle&) = delete;
    // Closing the descriptor does not remove the file; only discard unlinks it.
    ~DownloadedBundle() { ::close(fd_); }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    void discard() { ::unlink(path_.c_str()); }

  private:
    std::string path_;
    int fd_;
};

// The update the page holds a handle to, with the bundle once downloaded.
struct PendingUpdate {
    AvailableUpdate update;
    // Set only by finish, after a download without install; download and install move it out
    // before their background work starts.
    std::shared_ptr<DownloadedBundle> downloaded;
    // True from claim_update until finish posts back; while it is set, a second download or
    // install of the same update is refused.
    bool busy = false;
};

// What a check and a download need of the application's context, copied on
// the main thread.
struct UpdateSource {
    // Holds the endpoint error instead of failing early, so the error reaches the page as a failed
    // check.
    Result<std::string> endpoint = std::string();
    // Carries the CA file and the user agent ("Name/1.2.3"); the url and the byte cap are set for
    // each fetch.
    FetchOptions request;
    std::string current_version;
    std::string product_name;
    std::string pubkey;
};

// The manifest's address: the one configured HTTPS endpoint.
Result<std::string> endpoint_of(const UpdaterSettings& settings) {
    if (settings.endpoints.size() != 1) {
        return make_error("the program is built without exactly one update address");
    }
    const std::string& url = settings.endpoints.front();
    if (url.rfind("https://", 0) != 0) {
        return make_error("the update address " + url + " is not an HTTPS address");
    }
    return url;
}

// Built from the context on the main thread and captured by value, so background tasks work from
// their own copy and never read the context.
UpdateSource source_of(const AppContext& context) {
    UpdateSource source;
    source.endpoint = endpoint_of(context.updater);
    source.request.ca_file = context.updater.ca_file;
    source.request.user_agent = context.identity.product_name + "/" + context.identity.version;
    source.current_version = context.identity.version;
    source.product_name = context.identity.product_name;
    source.pubkey = context.updater.pubkey;
    return source;
}

// Every failure, whether from the endpoint, the fetch, the JSON or the version comparison, is
// wrapped with the same prefix, for example "Could not check for a newer version: The update
// manifest is not valid JSON.". A success may still hold no update.
Result<std::optional<AvailableUpdate>> find_update(const UpdateSource& source, const Fetch& fetch) {
    auto failed = [](const std::string& detail) {
        return make_error("Could not check for a newer version: " + detail);
    };
    if (!source.endpoint) {
        return failed(source.endpoint.error());
    }
    FetchOptions options = source.request;
    options.url = *source.endpoint;
    options.max_bytes = kMaxManifestBytes;
    Result<std::string> body = https_get(options, fetch);
    if (!body) {
        return failed(body.error());
    }
    Result<UpdateManifest> manifest = parse_update_manifest(*body);
    if (!manifest) {
        return failed(manifest.error());
    }
    Result<std::optional<AvailableUpdate>> update =
        choose_update(*manifest, source.current_version, build_target());
    if (!update) {
        return failed(update.error());
    }
    return update;
}

// date and body become JSON null when empty, so the page sees null rather than an empty string;
// ordered_json keeps the keys in insertion order.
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

// Only an unsigned JSON integer that fits ResourceTable::Id counts as a rid. Negative, fractional,
// text or too large values give none, which claim_update reports as an update that is no longer
// available.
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

Error damaged_or_foreign(const std::string& detail) {
    return unchanged_error(
        "The downloaded update is damaged or was not made by the maker of this program, so it "
        "was not installed",
        detail);
}

// Downloads the bundle to a new file beside the installed program's folder
// and checks its signature, and that the signature names this version for
// this platform; the file is removed again on any failure.
Result<std::shared_ptr<DownloadedBundle>> download_bundle(const UpdateSource& source,
                                                          const UpdaterSetup& setup,
                                                          const AvailableUpdate& update,
                                                          const std::string& root,
                                                          const FetchSink& progress) {
    // The key is parsed before any file is created, so an unreadable built-in key leaves nothing
    // on disk.
    Result<MinisignPublicKey> key = parse_minisign_public_key(source.pubkey);
    if (!key) {
        return unchanged_error(
            "This program was built with an update key it cannot read, so it cannot install "
            "updates",
            key.error());
    }
    // A malformed signature is also logged to stderr, with the version and target it belongs to.
    Result<MinisignSignature> signature = parse_minisign_signature(update.download.signature);
    if (!signature) {
        std::fprintf(stderr, "the manifest's signature for %s %s is not a minisign signature\n",
                     update.version.c_str(), update.target.c_str());
        return damaged_or_foreign(signature.error());
    }
    // folder, the parent of root, is where the download file is created; the code uses it only in
    // messages.
    const std::string folder = fs::path(root).parent_path().string();
    std::string path = download_file_pattern(root);
    // mkostemp fills in the pattern in path in place and opens the new file with close-on-exec, so
    // a spawned program does not inherit the descriptor.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return folder_error("save the update", folder, error,
                            "could not create a file in " + folder + ": " + std::strerror(error));
    }
    // From here on, every failure goes through fail, which unlinks the file; the descriptor closes
    // when the last shared_ptr to the bundle is gone.
    auto bundle = std::make_shared<DownloadedBundle>(path, fd);
    auto fail = [&](Error error) -> Result<std::shared_ptr<DownloadedBundle>> {
        bundle->discard();
        return error;
    };

    // These locals are written by the sink callbacks, which capture them by reference, so they
    // only stay valid while setup.fetch runs inside this function.
    int write_error = 0;
    bool too_slow = false;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    // Starts with the unknown-size limit. started replaces both the limit and the deadline,
    // measured from the moment the length is known. Example: 10 MiB announced gives 300 +
    // 10485760/32768 = 300 + 320 = 620 seconds.
    std::chrono::seconds limit = download_time_limit(std::nullopt);
    auto deadline = setup.clock() + limit;
    FetchSink sink;
    sink.started = [&](std::optional<std::uint64_t> length) {
        announced = length;
        limit = download_time_limit(length);
        deadline = setup.clock() + limit;
        if (progress.started) {
            progress.started(length);
        }
    };
    // Writes the whole chunk, retrying on EINTR and after short writes; a write of zero bytes
    // counts as EIO. Returning false stops the fetch, and write_error tells the failure branch
    // why.
    sink.chunk = [&](std::string_view chunk) {
        std::string_view left = chunk;
        while (!left.empty()) {
            ssize_t put = ::write(fd, left.data(), left.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                write_error = put < 0 ? errno : EIO;
                return false;
            }
            left.remove_prefix(static_cast<std::size_t>(put));
        }
        received += chunk.size();
        // The deadline is only checked after a chunk has been written, so a connection that sends
        // nothing is left to the stall rate set below.
        if (setup.clock() > deadline) {
            too_slow = true;
            return false;
        }
        // The page's own chunk callback can also stop the download by returning false; without
        // one, the download continues.
        return !progress.chunk || progress.chunk(chunk);
    };
    FetchOptions options = source.request;
    options.url = update.download.url;
    options.max_bytes = kMaxBundleBytes;
    // Time is bounded by the sink's size-based deadline and by a stall rate of 1024 bytes per
    // second, with the total timeout set to 0.
    options.total_timeout_seconds = 0;
    options.stall_bytes_per_second = 1024;
    if (Status fetched = setup.fetch(options, sink); !fetched) {
        // A write failure or slowness is reported before the fetch's own error, because in those
        // cases the sink is what stopped the fetch.
        if (write_error != 0) {
            return fail(
                folder_error("save the update", folder, write_error,
                             "could not write " + path + ": " + std::strerror(write_error)));
        }
        if (too_slow) {
            std::string arrived = megabytes_text(received);
            if (announced) {
                arrived += " of " + megabytes_text(*announced);
            }
            return fail(unchanged_error("The download of the update took longer than " +
                                            std::to_string(limit.count()) +
                                            " seconds, so it was not installed",
                                        arrived + " had arrived"));
        }
        return fail(unchanged_error("The update could not be downloaded, so it was not installed",
                                    fetched.error()));
    }
    // fsync runs before verification, so the bytes that are checked are on disk before the file
    // can be installed.
    if (::fsync(fd) != 0) {
        int error = errno;
        return fail(folder_error("save the update", folder, error,
                                 "could not write " + path + ": " + std::strerror(error)));
    }
    // Verification reads the file back from path rather than trusting the bytes as they arrived.
    if (Status verified = verify_minisign_file(path, *signature, *key); !verified) {
        return fail(damaged_or_foreign(verified.error()));
    }
    // The trusted comment is signed too: it binds the bundle to the version
    // and platform it was made for, as the release script writes them.
    std::string meant = source.product_name + " " + update.version + " " + update.target;
    // Requires an exact match: product "App", version "1.4.2" and target "linux-x86_64" must give
    // the trusted comment "App 1.4.2 linux-x86_64".
    if (signature->trusted_comment != meant) {
        return fail(unchanged_error(
            "The downloaded update was made for another version or another kind of computer, so "
            "it was not installed",
            "its signature names \"" + signature->trusted_comment + "\" instead of \"" + meant +
                "\""));
    }
    return bundle;
}

// The bundle file is unlinked whether or not the install succeeds. On success the TrialInstall is
// noted, so the next restart_program starts the trial folder.
Status install_downloaded(const std::shared_ptr<DownloadedBundle>& bundle, const std::string& root,
                          const std::string& version, const UpdaterSetup& setup) {
    InstallOptions options;
    options.expected_version = version;
    options.reference_program = setup.reference_program;
    Result<TrialInstall> installed = install_bundle(bundle->path(), root, options);
    bundle->discard();
    if (!installed) {
        return installed.take_error();
    }
    keep_for_restart(std::move(*installed));
    return {};
}

// The pending update that a download or install call names, marked busy,
// once the program knows the installed folder it replaces; the call is
// answered here when there is none to work on.
std::shared_ptr<PendingUpdate> claim_update(PluginCall& call, Host& host,
                                            const Result<ProgramPlace>& started_from,
                                            bool downloaded) {
    // Checks in order: a live rid of the update kind, not busy, already downloaded when required,
    // and a known install place. The first check that fails rejects the call and returns null.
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
    if (downloaded && !pending->downloaded) {
        call.reply.reject("The update has not been downloaded yet.");
        return nullptr;
    }
    if (!started_from) {
        call.reply.reject(started_from.error());
        return nullptr;
    }
    // busy is set on the main thread, where finish also clears it, so two calls cannot claim the
    // same update at once.
    pending->busy = true;
    return pending;
}

// Answers the call on the main thread, while the plugin is there, and frees
// the update for the next call; `kept` is a downloaded bundle that waits for
// its install.
void finish(const PostToMain& post, std::weak_ptr<const bool> alive,
            std::shared_ptr<PendingUpdate> pending, Reply reply, Status outcome,
            std::shared_ptr<DownloadedBundle> kept) {
    post([alive = std::move(alive), pending = std::move(pending), reply = std::move(reply),
          outcome = std::move(outcome), kept = std::move(kept)] {
        // When alive_ has expired, neither the reply nor the update is touched.
        if (alive.expired()) {
            return;
        }
        pending->busy = false;
        // kept is null after an install or after any failure, so only a successful download
        // without install leaves a bundle to install.
        pending->downloaded = kept;
        if (outcome) {
            reply.resolve(nullptr);
        } else {
            reply.reject(outcome.error());
        }
    });
}

}  // namespace

// Uses ceiling division, so one extra byte adds a whole second. Example: 1 GiB announced is first
// capped at 512 MiB, giving 300 + 536870912/32768 = 300 + 16384 = 16684 seconds.
std::chrono::seconds download_time_limit(std::optional<std::uint64_t> announced_bytes) {
    if (!announced_bytes) {
        return kUnknownSizeLimit;
    }
    std::uint64_t bytes = std::min(*announced_bytes, kMaxBundleBytes);
    return kDownloadBaseLimit +
           std::chrono::seconds((bytes + kSlowestBytesPerSecond - 1) / kSlowestBytesPerSecond);
}

// started_from_ is derived from the program path in setup. When it is an error, download and
// install are rejected in claim_update with that error.
UpdaterPlugin::UpdaterPlugin(UpdaterSetup setup)
    : setup_(std::move(setup)), started_from_(program_place(setup_.program_path)) {
    init_https();
}

// Only this constructor, which uses the running program's path, holds a trial folder; a plugin
// built with an explicit setup does not.
UpdaterPlugin::UpdaterPlugin() : UpdaterPlugin(UpdaterSetup{running_program_path()}) {
    if (started_from_) {
        hold_trial(*started_from_);
    }
}

// Any other command returns false and the call is left unanswered here.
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
    // The page checks once it works: for a new version on trial, that is
    // the sign that it runs, so it takes the installed folder's place.
    if (!confirmed_start_ && started_from_) {
        // The flag is set before the task runs, so only the first check confirms the start; a
        // failed confirm is only logged.
        confirmed_start_ = true;
        run_in_background([place = *started_from_] {
            if (Status confirmed = confirm_start(place); !confirmed) {
                std::fprintf(stderr, "%s\n", confirmed.error().c_str());
            }
        });
    }
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    // The host is kept as a raw pointer and used only inside posted tasks, after alive has been
    // checked.
    Host* owner = &host;
    std::weak_ptr<const bool> alive = alive_;
    run_in_background([post, reply, owner, alive, source = source_of(host.context()),
                       fetch = setup_.fetch] {
        auto found =
            std::make_shared<Result<std::optional<AvailableUpdate>>>(find_update(source, fetch));
        post([found, reply, owner, alive] {
            if (alive.expired()) {
                return;
            }
            if (!*found) {
                reply.reject(found->error());
            } else if (!found->value()) {
                reply.resolve(nullptr);
            } else {
                // Each successful check adds a new PendingUpdate with a new rid; earlier ones stay
                // in the table.
                auto pending = std::make_shared<PendingUpdate>();
                pending->update = std::move(*found->value());
                ResourceTable::Id rid = owner->resources().add(pending, kUpdateResourceKind);
                reply.resolve(update_json(rid, pending->update));
            }
        });
    });
}

void UpdaterPlugin::download(PluginCall& call, Host& host, bool then_install) {
    // onEvent is read before claiming, so a refused argument leaves the update free.
    Result<std::string> on_event = text_arg(call.args, "onEvent");
    if (refused(on_event, call.reply)) {
        return;
    }
    // downloaded is false here, so a download may start whether or not an earlier bundle exists.
    std::shared_ptr<PendingUpdate> pending = claim_update(call, host, started_from_, false);
    if (!pending) {
        return;
    }
    std::string channel = std::move(*on_event);
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    Host* owner = &host;
    std::weak_ptr<const bool> alive = alive_;
    AvailableUpdate update = pending->update;
    // A bundle from an earlier download is taken out now and unlinked on the background thread
    // before the new download starts, so each update keeps at most one bundle on disk.
    std::shared_ptr<DownloadedBundle> previous = std::move(pending->downloaded);
    pending->downloaded.reset();

    // An empty channel name turns events off; events are sent from the main thread, and only while
    // alive_ lives.
    auto send = [post, owner, alive, channel](nlohmann::json event) {
        if (channel.empty()) {
            return;
        }
        post([owner, alive, channel, event = std::move(event)] {
            if (!alive.expired()) {
                owner->send_to_channel(channel, event);
            }
        });
    };
    run_in_background([post, reply, alive, send, pending, update, previous,
                       root = started_from_->root, then_install, source = source_of(host.context()),
                       setup = setup_] {
        if (previous) {
            previous->discard();
        }
        FetchSink progress;
        // These callbacks capture send by reference; they run only inside download_bundle below,
        // while send is still in scope.
        progress.started = [&send](std::optional<std::uint64_t> length) {
            nlohmann::json data = nlohmann::json::object();
            if (length) {
                data["contentLength"] = *length;
            }
            // The page receives Started (with contentLength when it is announced), then a Progress
            // event with each chunk's length, then Finished once the signature and trusted comment
            // have passed.
            send({{"event", "Started"}, {"data", data}});
        };
        progress.chunk = [&send](std::string_view chunk) {
            send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            return true;
        };
        Result<std::shared_ptr<DownloadedBundle>> bundle =
            download_bundle(source, setup, update, root, progress);
        Status outcome;
        std::shared_ptr<DownloadedBundle> kept;
        if (!bundle) {
            outcome = bundle.take_error();
        } else {
            send({{"event", "Finished"}});
            // With then_install the bundle is installed at once and discarded; otherwise it is
            // kept for a later install call.
            if (then_install) {
                outcome = install_downloaded(*bundle, root, update.version, setup);
            } else {
                kept = *bundle;
            }
        }
        finish(post, alive, pending, reply, std::move(outcome), std::move(kept));
    });
}

void UpdaterPlugin::install(PluginCall& call, Host& host) {
    std::shared_ptr<PendingUpdate> pending = claim_update(call, host, started_from_, true);
    if (!pending) {
        return;
    }
    PostToMain post = host.platform().main_thread_poster();
    Reply reply = call.reply;
    // The bundle is moved out, so pending->downloaded is empty during the install; finish leaves
    // it empty, so a failed install needs a new download.
    std::shared_ptr<DownloadedBundle> bundle = std::move(pending->downloaded);
    pending->downloaded.reset();
    run_in_background([post, reply, alive = std::weak_ptr<const bool>(alive_), pending, bundle,
                       root = started_from_->root, version = pending->update.version,
                       setup = setup_] {
        Status outcome = install_downloaded(bundle, root, version, setup);
        finish(post, alive, pending, reply, std::move(outcome), nullptr);
    });
}

}  // namespace tallyfin::shell
