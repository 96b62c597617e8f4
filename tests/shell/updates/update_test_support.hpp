// Helpers of the updater's tests: files, shell commands, and program folders
// whose program is a real executable of this machine that names its version.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config/context.hpp"
#include "shell/platform/platform.hpp"
#include "shell/updates/bundle_install.hpp"

namespace tallyfin::shell::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

inline std::string base64(const std::string& text) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 |
                     (unsigned char)text[i + 2];
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                alphabet[n & 63]};
    }
    if (i + 1 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// A small executable of this machine (the system's `true`) with the version
// appended, so that its bytes say which version a folder holds.
inline std::string program_bytes(const std::string& version) {
    static const std::string executable = read_file("/bin/true");
    return executable + "\nversion " + version + "\n";
}

// The same program made for another machine: its ELF header changed at
// `offset` to `byte` (4: the word size, 18: the machine).
inline std::string foreign_program(std::size_t offset, unsigned char byte) {
    std::string bytes = program_bytes("foreign");
    bytes[offset] = static_cast<char>(byte);
    return bytes;
}

// A program folder of one version.
inline void make_tree(const fs::path& dir, const std::string& version) {
    write_file(dir / kProgramFileName, program_bytes(version));
    fs::permissions(dir / kProgramFileName, fs::perms(0755));
    write_file(dir / kVersionFileName, version + "\n");
    write_file(dir / "icons" / "128x128.png", "png of " + version);
}

// The folder holds one whole version; which one ("" when not whole).
inline std::string tree_version(const fs::path& dir) {
    std::string version = read_file(dir / kVersionFileName);
    if (version.empty()) {
        return "";
    }
    version.pop_back();
    if (read_file(dir / kProgramFileName) != program_bytes(version) ||
        read_file(dir / "icons" / "128x128.png") != "png of " + version) {
        return "";
    }
    return version;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The page's call of an updater command, as the window delivers it.
inline PageMessage updater_message(const char* command, const nlohmann::json& args,
                                   std::function<void(std::string)> reply) {
    return page_message(
        nlohmann::json{
            {"kind", "plugin"}, {"plugin", "updater"}, {"command", command}, {"args", args}}
            .dump(),
        std::move(reply));
}

}  // namespace tallyfin::shell::testing
