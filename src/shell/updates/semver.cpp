/*
 * Parses semantic versions and ranks them. parse_semver removes an optional "v", then the build
 * metadata after the first "+", then the pre-release after the first "-", and finally requires
 * three numeric core parts. compare_semver orders versions by those three numbers, then by their
 * pre-release identifiers using compare_identifier.
 */
#include "shell/updates/semver.hpp"

#include <algorithm>

namespace tallyfin::shell {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits without a leading zero, fitting 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
    // Rejects empty text, text with non-digits, and numbers with a leading zero; "0" on its own is
    // accepted.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    out = 0;
    for (char c : text) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks for overflow before computing out*10+digit. With a maximum of
        // 18446744073709551615, "18446744073709551615" is accepted, while "18446744073709551616"
        // fails at its last digit (1844674407370955161 > 1844674407370955160).
        if (out > (kMax - digit) / 10) {
            return false;
        }
        out = out * 10 + digit;
    }
    return true;
}

// Always returns at least one part, and yields empty parts for empty text or for leading, trailing
// or doubled dots: "a..b" gives "a", "", "b". valid_identifiers and parse_number reject those
// empty parts.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// The leading-zero rule is turned on only for pre-release identifiers, so build identifiers such
// as "001" stay valid.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (std::string_view part : split_dots(text)) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return false;
        }
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') {
            return false;
        }
    }
    return true;
}

// When both identifiers are numeric, the digits are compared lexically after length, which matches
// numeric order ("9" < "10"). A numeric identifier ranks below an alphanumeric one. Two
// alphanumeric identifiers compare byte by byte, so "Z" < "a".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros a longer number is the larger one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const std::string original(text);
    auto invalid = [&] { return make_error("\"" + original + "\" is not a semantic version"); };
    // Only a single lower-case "v" is removed; "V1.0.0" and "vv1.0.0" fail.
    if (!text.empty() && text[0] == 'v') {
        text.remove_prefix(1);
    }
    SemVer version;
    // The build is split off first because build identifiers may contain "-". For example,
    // "1.0.0-rc.1+b-2" gives build "b-2" and pre-release "rc", "1".
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) {
            return invalid();
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first "-" starts the pre-release, and any later dashes stay inside identifiers:
    // "1.0.0-x-y" has the single identifier "x-y".
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) {
            return invalid();
        }
        for (std::string_view part : split_dots(pre)) {
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    std::vector<std::string_view> core = split_dots(text);
    if (core.size() != 3 || !parse_number(core[0], version.major) ||
        !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch)) {
        return invalid();
    }
    return version;
}

// Build metadata is never compared, so "1.0.0+a" equals "1.0.0+b". Examples: 1.0.0-alpha <
// 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0-rc.1 < 1.0.0.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // A release ranks above every pre-release of the same numbers.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher; lists of equal length
    // are equal.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tallyfin::shell
