/*
 * Turns the update host's JSON manifest into an UpdateManifest and chooses the update this program
 * should take. parse_update_manifest checks the type of each field, checks that the version is
 * semantic, and collects every platform entry. choose_update compares that version with the
 * running one and, only when the manifest is newer, looks up this build's target and requires an
 * https address. Manifest errors start with the shared prefix "The update manifest ".
 */
#include "shell/updates/update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace tallyfin::shell {

namespace {

const char* kPrefix = "The update manifest ";

Error manifest_error(const std::string& what) {
    return make_error(kPrefix + what);
}

// Reads `key` as a text: required ones must be there, optional ones may be
// absent or null; any other type is refused.
Result<std::string> text_field(const nlohmann::json& object, const char* key, bool required,
                               const std::string& where) {
    // where names the platform in messages: " for linux-x86_64" yields "The update manifest has no
    // "url" for linux-x86_64.".
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) {
            return manifest_error("has no \"" + std::string(key) + "\"" + where + ".");
        }
        return std::string();
    }
    if (!it->is_string()) {
        return manifest_error("has a \"" + std::string(key) + "\"" + where +
                              " that is not a text.");
    }
    return it->get<std::string>();
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Chosen at compile time from the compiler's architecture macros; the caller uses this text as the
// key into the manifest's platforms.
std::string_view build_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
    // Calls parse with allow_exceptions set to false, so bad JSON gives a discarded value instead
    // of throwing.
    nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded()) {
        return manifest_error("is not valid JSON.");
    }
    if (!root.is_object()) {
        return manifest_error("is not a JSON object.");
    }
    UpdateManifest manifest;
    // The version is checked both as text and as a semantic version; the raw text is kept for
    // messages and for AvailableUpdate::version.
    Result<std::string> version = text_field(root, "version", true, "");
    if (!version) {
        return version.take_error();
    }
    manifest.version = std::move(*version);
    Result<SemVer> semver = parse_semver(manifest.version);
    if (!semver) {
        return manifest_error("names the version \"" + manifest.version +
                              "\", which is not a semantic version.");
    }
    manifest.semver = std::move(*semver);
    Result<std::string> notes = text_field(root, "notes", false, "");
    if (!notes) {
        return notes.take_error();
    }
    manifest.notes = std::move(*notes);
    Result<std::string> date = text_field(root, "pub_date", false, "");
    if (!date) {
        return date.take_error();
    }
    manifest.pub_date = std::move(*date);

    // platforms must be an object but may be empty; in that case choose_update reports no download
    // once a newer version is found.
    auto platforms = root.find("platforms");
    if (platforms == root.end() || platforms->is_null()) {
        return manifest_error("has no \"platforms\".");
    }
    if (!platforms->is_object()) {
        return manifest_error("has \"platforms\" that are not an object.");
    }
    // Every entry is checked, not only this build's, so one malformed entry for another platform
    // causes the whole manifest to be refused.
    for (const auto& [name, entry] : platforms->items()) {
        std::string where = " for " + name;
        if (!entry.is_object()) {
            return manifest_error("has an entry" + where + " that is not an object.");
        }
        UpdatePlatformEntry platform;
        Result<std::string> url = text_field(entry, "url", true, where);
        if (!url) {
            return url.take_error();
        }
        Result<std::string> signature = text_field(entry, "signature", true, where);
        if (!signature) {
            return signature.take_error();
        }
        platform.url = std::move(*url);
        platform.signature = std::move(*signature);
        manifest.platforms.emplace(name, std::move(platform));
    }
    return manifest;
}

Result<std::optional<AvailableUpdate>> choose_update(const UpdateManifest& manifest,
                                                     std::string_view current_version,
                                                     std::string_view target) {
    // The running version is parsed on every call; a version that is not semantic is an error, not
    // "no update".
    Result<SemVer> current = parse_semver(current_version);
    if (!current) {
        return make_error("The program's own version \"" + std::string(current_version) +
                          "\" is not a semantic version.");
    }
    // Equal or older versions give an empty optional before the target is looked up, so a missing
    // platform entry is only an error when something newer exists. Example: manifest 1.2.0 is
    // newer than 1.2.0-rc.1, but it is not newer than 1.2.0+build.
    if (compare_semver(manifest.semver, *current) <= 0) {
        return std::optional<AvailableUpdate>();
    }
    auto entry = manifest.platforms.find(target);
    if (entry == manifest.platforms.end()) {
        return manifest_error("has no download for " + std::string(target) + ".");
    }
    // The https check is made here, on the chosen entry only, not while parsing.
    if (!starts_with_https(entry->second.url)) {
        return manifest_error("gives a download address for " + std::string(target) +
                              " that is not an HTTPS address.");
    }
    AvailableUpdate update;
    update.current_version = std::string(current_version);
    update.version = manifest.version;
    update.date = manifest.pub_date;
    update.notes = manifest.notes;
    update.target = std::string(target);
    update.download = entry->second;
    return std::optional<AvailableUpdate>(std::move(update));
}

}  // namespace tallyfin::shell
