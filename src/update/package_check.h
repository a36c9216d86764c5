#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz {

// Lower-case hex SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

// Bytes of a hex text of exactly `length` bytes (either case, white space
// around it allowed); nullopt for anything else.
std::optional<std::string> decode_hex(std::string_view hex, size_t length);

// True when signature_hex is the Ed25519 signature of bytes made with the
// secret key of public_key_hex. A key or signature that is not hex of the
// right length never verifies.
bool ed25519_signature_valid(std::string_view bytes, std::string_view signature_hex, std::string_view public_key_hex);

}  // namespace qz
