// The updater plugin: asks the update host for a newer version, downloads
// its release bundle beside the installed program with progress events,
// checks its minisign signature against the compiled-in key and installs
// it. Network and disk work run off the main thread; answers and events go
// back to the page from the main thread.
#pragma once

#include <string>

#include "shell/platform/plugin.hpp"

namespace tallyfin::shell {

inline constexpr const char* kUpdateResourceKind = "update";

class UpdaterPlugin final : public Plugin {
  public:
    // `program_path`: the installed program that an update replaces.
    explicit UpdaterPlugin(std::string program_path);
    UpdaterPlugin();
    std::string_view name() const override { return "updater"; }
    bool handle(PluginCall& call, Host& host) override;

  private:
    void check(PluginCall& call, Host& host);
    void download(PluginCall& call, Host& host, bool install);
    void install(PluginCall& call, Host& host);

    std::string program_path_;
};

}  // namespace tallyfin::shell
