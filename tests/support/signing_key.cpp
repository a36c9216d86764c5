/*
 * Makes a reproducible Ed25519 key pair with libsodium, signs bytes as hex, and snapshots a
 * directory tree into a path-sorted map so whole trees compare with ==.
 */
#include "support/signing_key.h"

#include <sodium.h>

#include <filesystem>
#include <stdexcept>

#include "support/files.h"

namespace qz::test {

namespace fs = std::filesystem;

namespace {

std::string hex_of(const unsigned char* bytes, size_t length) {
    // Two hex digits per byte plus the NUL that sodium_bin2hex writes, which pop_back then drops.
    std::string hex(length * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, length);
    hex.pop_back();
    return hex;
}

}  // namespace

SigningKey::SigningKey(unsigned char seed) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    unsigned char seed_bytes[crypto_sign_SEEDBYTES];
    // Every seed byte gets the same value, so one seed gives the same pair on every run.
    for (auto& b : seed_bytes)
        b = seed;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed_bytes);
    public_hex_ = hex_of(pk, sizeof pk);
    secret_.assign(reinterpret_cast<const char*>(sk), sizeof sk);
}

std::string SigningKey::sign_hex(std::string_view bytes) const {
    unsigned char sig[crypto_sign_BYTES];
    // crypto_sign_BYTES is 64, so the result is 128 hex digits.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(secret_.data()));
    return hex_of(sig, sizeof sig);
}

std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // An iteration error ends the walk and returns what was gathered so far.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // symlink_status describes a link itself, not its target, so links are recorded rather
        // than followed.
        const auto type = it->symlink_status().type();
        if (type == fs::file_type::symlink) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (type == fs::file_type::directory) {
            out[rel] = "<dir>";
        } else {
            out[rel] = read_file(it->path());
        }
    }
    return out;
}

}  // namespace qz::test
