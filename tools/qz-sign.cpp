// Ed25519 keys and signatures for update packages, with libsodium.
//   qz-sign keygen SECRET_FILE            new key pair: the secret key (hex) goes
//                                         to SECRET_FILE (mode 0600, never
//                                         overwritten), the public key (hex) to
//                                         standard output, for QZ_UPDATE_PUBLIC_KEY
//   qz-sign public SECRET_FILE            the public key of a secret key file
//   qz-sign sign SECRET_FILE FILE         hex signature of FILE, for the manifest
//   qz-sign verify PUBLIC_HEX FILE SIG    exit 0 when SIG is FILE's signature
// Needs only libsodium, so scripts/package can build it for the build machine
// with one compiler call.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Hex takes two characters per byte, and sodium_bin2hex also writes a terminating NUL, hence the
// extra byte that pop_back removes afterwards; a 64-byte secret key gives 129 characters allocated
// and 128 returned.
std::string to_hex(const Bytes& b) {
    std::string hex(b.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), b.data(), b.size());
    hex.pop_back();
    return hex;
}

// Trailing newlines, carriage returns and spaces are trimmed first, so the line keygen writes,
// which ends in a newline, parses back.
std::optional<Bytes> from_hex(std::string hex, size_t length) {
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
    Bytes out(length);
    size_t written = 0;
    const char* end = nullptr;
    // Only exactly length*2 hex digits that decode to exactly length bytes, with nothing left
    // unread, are accepted; any other input gives nullopt.
    if (hex.size() != length * 2 ||
        sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &written, &end) != 0 ||
        written != length || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Binary mode and an istreambuf_iterator read the file byte for byte, so the bytes signed and
    // verified are the file's exact contents.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& message) {
    std::fprintf(stderr, "qz-sign: %s\n", message.c_str());
    return 1;
}

std::optional<Bytes> read_secret(const char* path) {
    auto text = read_all(path);
    if (!text) return std::nullopt;
    return from_hex(*text, crypto_sign_SECRETKEYBYTES);
}

int keygen(const char* path) {
    Bytes pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(pk.data(), sk.data());
    // O_EXCL makes the open fail when the path already exists, which is how an existing secret key
    // file is kept from being replaced; 0600 grants access to the owner only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string("cannot create ") + path + " (it must not exist yet)");
    const std::string line = to_hex(sk) + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The binary secret key is wiped as soon as its hex line is built, whether or not the write
    // succeeded.
    sodium_memzero(sk.data(), sk.size());
    if (::close(fd) != 0 || !written) return fail(std::string("cannot write ") + path);
    // The public key is printed only after the secret key file is written and closed without
    // error.
    std::printf("%s\n", to_hex(pk).c_str());
    return 0;
}

int public_key(const char* secret_path) {
    auto sk = read_secret(secret_path);
    if (!sk) return fail(std::string(secret_path) + " holds no secret key");
    Bytes pk(crypto_sign_PUBLICKEYBYTES);
    // libsodium's Ed25519 secret key holds the public key as well, so this extracts it without
    // generating anything new.
    crypto_sign_ed25519_sk_to_pk(pk.data(), sk->data());
    std::printf("%s\n", to_hex(pk).c_str());
    return 0;
}

int sign(const char* secret_path, const char* file) {
    auto sk = read_secret(secret_path);
    if (!sk) return fail(std::string(secret_path) + " holds no secret key");
    auto data = read_all(file);
    if (!data) return fail(std::string("cannot read ") + file);
    Bytes sig(crypto_sign_BYTES);
    // A detached signature is just the fixed-size signature, not the message with it, so its
    // length output is not needed and nullptr is passed.
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data->data()), data->size(),
                         sk->data());
    std::printf("%s\n", to_hex(sig).c_str());
    return 0;
}

int verify(const char* public_hex, const char* file, const char* signature_hex) {
    auto pk = from_hex(public_hex, crypto_sign_PUBLICKEYBYTES);
    auto sig = from_hex(signature_hex, crypto_sign_BYTES);
    auto data = read_all(file);
    // Key, signature and file are checked together, so any one of them being unusable gives this
    // single message and exit 1.
    if (!pk || !sig || !data) return fail("bad key, signature or file");
    if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(data->data()), data->size(),
                                    pk->data()) != 0) {
        return fail(std::string("signature does not match ") + file);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // libsodium must be initialised before any other call into it; a negative result means it
    // could not be.
    if (sodium_init() < 0) return fail("libsodium cannot start");
    const std::string command = argc > 1 ? argv[1] : "";
    // Each command needs its exact argument count; anything else falls through to the usage text
    // and exit 2, which keeps usage errors apart from the exit 1 of failed operations.
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "public" && argc == 3) return public_key(argv[2]);
    if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
    if (command == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: qz-sign keygen SECRET_FILE | public SECRET_FILE | sign SECRET_FILE FILE |\n"
                 "       verify PUBLIC_HEX FILE SIGNATURE_HEX\n");
    return 2;
}
