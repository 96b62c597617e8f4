// minisign public keys and signatures, checked with libsodium: the plain
// Ed25519 form ("Ed") signs the file itself, the pre-hashed form ("ED") its
// BLAKE2b-512 digest; either way the trusted comment is bound to the
// signature by a second, global signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/result.hpp"

namespace tallyfin::shell {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as minisign writes it (a comment line, then the key line), the
// key line alone, or the two-line text in standard base64.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The signature file's four lines, or that text in standard base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// minisign's way of writing a key id: 16 upper-case hex digits.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks the signature of `data`: key id, then the signature, then the
// global signature over the signature and trusted comment.
Status verify_minisign(std::string_view data, const MinisignSignature& signature,
                       const MinisignPublicKey& key);

// The same for a file, read from disk.
Status verify_minisign_file(const std::string& path, const MinisignSignature& signature,
                            const MinisignPublicKey& key);

}  // namespace tallyfin::shell
