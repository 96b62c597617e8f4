// The shell's desktop calls made through the application as the page makes
// them, on a platform that records what is asked of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge/application.hpp"
#include "shell/desktop/desktop_plugins.hpp"
#include "shell/startup/startup.hpp"
#include "shell_test_support.hpp"

namespace tallyfin::shell {

using testing::FakePlatform;
using Json = nlohmann::json;

inline std::string fixture_path(const char* name) {
    return std::string(TALLYFIN_FIXTURES) + "/shell/" + name;
}

class DesktopCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        app = make_app_builder([](CommandCall&) {
                  return false;
              }).build(generate_context(), platform);
    }

    // Sends the call and gives what it answered: at once, or from the main
    // thread once its work off the main thread is done.
    Json call(const std::string& plugin, const std::string& command, Json args = Json::object()) {
        std::shared_ptr<std::string> answer = send(plugin, command, std::move(args));
        EXPECT_TRUE(platform.pump_until([&] { return !answer->empty(); }))
            << plugin << "." << command << " was not answered";
        return answer->empty() ? Json() : Json::parse(*answer);
    }
    // Sends the call; its answer is filled in when it comes.
    std::shared_ptr<std::string> send(const std::string& plugin, const std::string& command,
                                      Json args) {
        auto answer = std::make_shared<std::string>();
        app->on_page_message(testing::page_message(
            Json{{"kind", "plugin"},
                 {"plugin", plugin},
                 {"command", command},
                 {"args", std::move(args)}}
                .dump(),
            [answer](std::string envelope) { *answer = std::move(envelope); }));
        return answer;
    }
    Json value(const std::string& plugin, const std::string& command, Json args = Json::object()) {
        Json answer = call(plugin, command, std::move(args));
        EXPECT_EQ(answer["ok"], true) << plugin << "." << command << ": " << answer.dump();
        return answer["value"];
    }
    std::string error(const std::string& plugin, const std::string& command,
                      Json args = Json::object()) {
        Json answer = call(plugin, command, std::move(args));
        EXPECT_EQ(answer["ok"], false) << plugin << "." << command << ": " << answer.dump();
        return answer["error"].is_string() ? answer["error"].get<std::string>() : answer.dump();
    }

    FakePlatform platform;
    std::unique_ptr<Application> app;
};

}  // namespace tallyfin::shell
