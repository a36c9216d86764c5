/*
 * Builds the table of store plants. It holds one writer per named text, in the given order, then
 * three fixed cases, each a function that puts its thing at a given path.
 */
#include "support/store_plants.h"

#include <unistd.h>

#include <stdexcept>

#include "support/files.h"

namespace qz::test {

std::string planted_target(const std::string& path) { return path + ".target"; }

std::vector<StorePlant> store_plants(const std::vector<std::pair<const char*, std::string>>& texts, size_t max_bytes,
                                     const std::string& good_text) {
    std::vector<StorePlant> plants;
    for (const auto& [name, text] : texts) {
        plants.push_back({name, [text = text](const std::string& path) { write_file(path, text); }});
    }
    // Brackets around max_bytes - 1 spaces make max_bytes + 1 bytes: with max_bytes 4, "[   ]" is
    // 5.
    plants.push_back({"OneBytePastTheCap", [max_bytes](const std::string& path) {
                          write_file(path, "[" + std::string(max_bytes - 1, ' ') + "]");
                      }});
    plants.push_back({"Fifo", [](const std::string& path) { make_fifo(path); }});
    plants.push_back({"PlantedLink", [good_text](const std::string& path) {
                          // The target is written first, so the link resolves to good text and
                          // only its being a link sets it apart.
                          write_file(planted_target(path), good_text);
                          if (::symlink(planted_target(path).c_str(), path.c_str()) != 0) {
                              throw std::runtime_error("symlink failed: " + path);
                          }
                      }});
    return plants;
}

}  // namespace qz::test
