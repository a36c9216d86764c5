// The update manifest (and the signature it carries) and version comparison: no version is newer than
// itself, and of two versions at most one is newer than the other.
#include "fuzz_check.h"
#include "update/ota_manifest_reader.h"
#include "update/package_check.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz;
    const auto [which, text] = fuzz::select(data, size);
    if (which % 2 == 0) {
        // The signature a manifest carries goes straight to the verifier, with
        // the manifest itself standing in for the package.
        if (auto m = parse_ota_manifest(text)) {
            const char* key = "d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737";
            FUZZ_CHECK(!ed25519_signature_valid(text, m->signature, key) || m->signature.size() >= 128);
            FUZZ_CHECK(!ed25519_signature_valid(text, m->signature, m->sha256) || m->sha256.size() >= 64);
        }
        return 0;
    }
    const size_t split = text.find('\n');
    const std::string_view a = text.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
    FUZZ_CHECK(!is_newer_version(a, a));
    FUZZ_CHECK(!(is_newer_version(a, b) && is_newer_version(b, a)));
    return 0;
}
