/*
 * Checks a downloaded package: lower-case hex SHA-256 digests, strict hex decoding of fixed-size
 * keys and signatures, and detached Ed25519 verification through libsodium.
 * ed25519_signature_valid decodes both hex inputs with decode_hex first, so malformed input fails
 * before any verification.
 */
#include "update/package_check.h"

#include <sodium.h>

#include "common/utf8.h"

namespace qz {

namespace {

// libsodium takes unsigned bytes, so the view's characters are reinterpreted in place.
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes_of(bytes), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    // The buffer holds 64 hex digits plus the terminating NUL that sodium_bin2hex writes.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::optional<std::string> decode_hex(std::string_view hex, size_t length) {
    const std::string trimmed = utf8::trim(hex);
    if (trimmed.size() != length * 2) return std::nullopt;
    std::string out(length, '\0');
    size_t written = 0;
    const char* end = nullptr;
    // Decoding stops at the first non-hex character, so for length 2 the text "abzz" gives written
    // 1 and an end short of the text's end, and is refused.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(), trimmed.size(),
                       nullptr, &written, &end) != 0 ||
        written != length || end != trimmed.data() + trimmed.size()) {
        return std::nullopt;
    }
    return out;
}

bool ed25519_signature_valid(std::string_view bytes, std::string_view signature_hex, std::string_view public_key_hex) {
    if (sodium_init() < 0) return false;
    const auto key = decode_hex(public_key_hex, crypto_sign_PUBLICKEYBYTES);
    const auto signature = decode_hex(signature_hex, crypto_sign_BYTES);
    if (!key || !signature) return false;
    return crypto_sign_verify_detached(bytes_of(*signature), bytes_of(bytes), bytes.size(), bytes_of(*key)) == 0;
}

}  // namespace qz
