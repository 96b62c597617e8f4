// The dialog, opener and process plugins: thin translations of the page's
// calls into the platform's dialogs, URL handler and relaunch.
#pragma once

#include <cstddef>
#include <vector>

#include "shell/platform/plugin.hpp"

namespace tallyfin::shell {

// Reads the page's dialog filters: [{name, extensions: [..]}].
Result<std::vector<DialogFilter>> read_filters(const nlohmann::json& options);

// The most files and folders one call may show in their folders.
inline constexpr std::size_t kMaxRevealedItems = 64;

class DialogPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }
    bool handle(PluginCall& call, Host& host) override;
};

class OpenerPlugin final : public Plugin {
  public:
    // With interception on, the web view's links to web, mail and telephone
    // addresses open in the system's handler instead of navigating.
    explicit OpenerPlugin(bool intercept_links) : intercept_links_(intercept_links) {}
    std::string_view name() const override { return "opener"; }
    bool handle(PluginCall& call, Host& host) override;
    bool intercepts_links() const override { return intercept_links_; }

  private:
    bool intercept_links_;
};

class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }
    bool handle(PluginCall& call, Host& host) override;
};

}  // namespace tallyfin::shell
