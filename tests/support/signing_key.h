#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qz::test {

// An Ed25519 key pair made from a fixed seed byte, so a test can sign update
// packages the way scripts/package does.
class SigningKey {
public:
    explicit SigningKey(unsigned char seed);

    const std::string& public_hex() const { return public_hex_; }
    // Hex detached signature of bytes.
    std::string sign_hex(std::string_view bytes) const;

private:
    std::string public_hex_;
    std::string secret_;
};

// Every file, folder and link under dir by relative path: a file's content,
// "<dir>" for a folder, "-> target" for a link. Compares whole trees.
std::map<std::string, std::string> tree_of(const std::string& dir);

}  // namespace qz::test
