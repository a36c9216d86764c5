#include "support/wakeups.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace qz::test {

namespace {

long task_switches(const std::filesystem::path& task) {
    long total = 0;
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Sums the switches of the threads for which keep(task) holds; -1 when
// there is none.
template <class Keep>
long switches_of(Keep keep) {
    long total = 0;
    bool any = false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (!keep(task.path())) continue;
        any = true;
        total += task_switches(task.path());
    }
    return any ? total : -1;
}

}  // namespace

long named_threads_switches(const std::string& name) {
    return switches_of([&](const std::filesystem::path& task) {
        std::ifstream comm(task / "comm");
        std::string line;
        return std::getline(comm, line) && line == name;
    });
}

}  // namespace qz::test
