// The update host and the public key that updates must be signed with,
// compiled in from the build settings TALLYFIN_UPDATE_ENDPOINT and
// TALLYFIN_UPDATE_PUBKEY (scripts/release.sh sets both for a release).
#include "shell/config/context.hpp"

#if !defined(TALLYFIN_UPDATE_ENDPOINT) || !defined(TALLYFIN_UPDATE_PUBKEY)
#error "TALLYFIN_UPDATE_ENDPOINT and TALLYFIN_UPDATE_PUBKEY must be set by the build"
#endif

namespace tallyfin::shell {

const char* update_endpoint() {
    return TALLYFIN_UPDATE_ENDPOINT;
}

const char* update_pubkey() {
    return TALLYFIN_UPDATE_PUBKEY;
}

}  // namespace tallyfin::shell
