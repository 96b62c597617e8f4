// The update host's manifest: the newest version, its notes and date, and
// per platform the address of the release bundle and its signature.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "report/result.hpp"
#include "shell/updates/semver.hpp"

namespace tallyfin::shell {

struct UpdatePlatformEntry {
    std::string url;
    // The minisign signature of the file at `url`: the signature file's
    // text, or that text in standard base64.
    std::string signature;
};

struct UpdateManifest {
    std::string version;
    SemVer semver;
    std::string notes;
    std::string pub_date;
    std::map<std::string, UpdatePlatformEntry, std::less<>> platforms;
};

// An update newer than the running program, for this build's platform.
struct AvailableUpdate {
    std::string current_version;
    std::string version;
    std::string date;
    std::string notes;
    std::string target;
    UpdatePlatformEntry download;
};

// The platform key of this build in the manifest ("linux-x86_64").
std::string_view build_target();

// Parses the manifest text: `version` (a semantic version) and `platforms`
// (an object of {url, signature} texts) are required; `notes` and
// `pub_date` are texts when present.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// None when the manifest's version is not newer than `current_version`;
// otherwise the update, which needs an HTTPS entry for `target`.
Result<std::optional<AvailableUpdate>> choose_update(const UpdateManifest& manifest,
                                                     std::string_view current_version,
                                                     std::string_view target);

}  // namespace tallyfin::shell
