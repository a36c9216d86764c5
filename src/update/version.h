#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qz {

// The numbers of a version text: one or more decimal numbers (digits only,
// each at most 4294967295) separated by single dots, with one optional
// leading lower-case "v". nullopt for anything else ("1.x.1", "vv2",
// "1.0.1-beta", "1..2", "+1", "").
std::optional<std::vector<uint32_t>> parse_version(std::string_view text);

// True when remote names a later build than current. Both must parse; pieces
// compare from the front, missing pieces counting as 0, so "1.0.0.0" is the
// same version as "1.0.0" and "1.0.10" is later than "1.0.9". A version that
// does not parse is never newer, and nothing is newer than one.
bool is_newer_version(std::string_view remote, std::string_view current);

// Whether two versions name the same build (both parse and compare equal).
bool same_version(std::string_view a, std::string_view b);

}  // namespace qz
