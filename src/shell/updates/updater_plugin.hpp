// The updater plugin: asks the update host for a newer version, downloads
// its release bundle beside the installed program with progress events,
// checks its minisign signature against the compiled-in key and installs
// it. Network and disk work run off the main thread on copies of what they
// need, so a window closed meanwhile leaves them nothing to lose; answers
// and events go back to the page from the main thread, and only while the
// plugin still exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform/plugin.hpp"
#include "shell/updates/bundle_install.hpp"
#include "shell/updates/https_fetch.hpp"

namespace tallyfin::shell {

inline constexpr const char* kUpdateResourceKind = "update";

// The limit of a whole download: a few minutes, plus the announced size at
// the slowest pace still worth waiting for; a fixed half hour when the size
// is not announced.
std::chrono::seconds download_time_limit(std::optional<std::uint64_t> announced_bytes);

// What the plugin uses of the world; tests replace the network and clock.
struct UpdaterSetup {
    // The installed program that an update replaces.
    std::string program_path;
    // A program the new one must run like (ELF class and machine).
    std::string reference_program = "/proc/self/exe";
    Fetch fetch = https_fetch;
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

class UpdaterPlugin final : public Plugin {
  public:
    explicit UpdaterPlugin(UpdaterSetup setup);
    // The running program's updater; a new version on trial also holds its
    // folder and keeps to its time limit (hold_trial).
    UpdaterPlugin();
    std::string_view name() const override { return "updater"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    void check(PluginCall& call, Host& host);
    void download(PluginCall& call, Host& host, bool install);
    void install(PluginCall& call, Host& host);

    UpdaterSetup setup_;
    // Where the program started: the installed folder and, for a new
    // version on trial, the folder it runs from.
    Result<ProgramPlace> started_from_;
    // Seen, weakly, by the work handed to other threads: once the plugin
    // is gone their answers are dropped.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    bool confirmed_start_ = false;
};

}  // namespace tallyfin::shell
