// Semantic versions ("1.4.2", "2.0.0-rc.1+build.5") and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/result.hpp"

namespace tallyfin::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> pre_release;
    // Build metadata: kept, but never part of the precedence.
    std::string build;
};

// Parses a version; a leading "v" is accepted, nothing else around it.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, a pre-release below its release, pre-release
// identifiers compared one by one (numeric ones as numbers and below
// alphanumeric ones, a shorter list below a longer one it begins).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tallyfin::shell
