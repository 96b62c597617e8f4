// Helpers for running the dispatcher in tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"

namespace tallyfin::testing_support {

// What one call answered: resolved JSON, rejected JSON, and how many answers.
struct Answer {
    bool taken = false;
    int answers = 0;
    std::optional<std::string> resolved;
    std::optional<std::string> rejected;

    // The rejection's text (the JSON string decoded), or "" when not rejected.
    std::string rejection_text() const {
        if (!rejected) {
            return "";
        }
        auto value = nlohmann::json::parse(*rejected);
        return value.is_string() ? value.get<std::string>() : "<not a string: " + *rejected + ">";
    }
};

inline Answer invoke(const std::string& name, nlohmann::json args) {
    Answer answer;
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.resolve = [&](std::string json) {
        ++answer.answers;
        answer.resolved = std::move(json);
    };
    call.reject = [&](std::string json) {
        ++answer.answers;
        answer.rejected = std::move(json);
    };
    answer.taken = invoke_handler(call);
    return answer;
}

// A fresh, empty folder for one test, removed again at the end of the test;
// the process id keeps tests that run side by side apart.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tallyfin-commands-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace tallyfin::testing_support
