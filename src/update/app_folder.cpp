#include "update/app_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/device_path.h"
#include "common/device_paths.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

// bin/ of a first install on its way out: a name launch.sh never starts.
constexpr const char* RETIRED_BIN = ".bin.retired";
constexpr size_t MARK_MAX_BYTES = 256;
// config.json, launch.sh and the icon are small; this only bounds a read.
constexpr size_t LAUNCHER_FILE_MAX_BYTES = 16u << 20;

fs::file_type type_of(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type();
}

bool is_regular(const fs::path& p) { return type_of(p) == fs::file_type::regular; }

// As the shell's "[ -f ]" sees it: links followed.
bool is_regular_followed(const fs::path& p) {
    std::error_code ec;
    return fs::status(p, ec).type() == fs::file_type::regular;
}

std::optional<uint64_t> mark_sequence(const std::string& folder) {
    const FileRead mark = read_file_head(folder + "/" + INSTALLED_MARK, MARK_MAX_BYTES);
    if (!mark.ok()) return std::nullopt;
    return installed_mark_sequence(mark.text);
}

bool fsync_path(const fs::path& p, int flags) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags));
    return fd && ::fsync(fd.get()) == 0;
}

// Flushes every file and folder under root, then root's own entry: what the
// update wrote, and nothing of anyone else's.
bool flush_tree(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> folders{root};
    bool ok = true;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory) folders.push_back(it->path());
        if (type == fs::file_type::regular) ok = fsync_path(it->path(), O_NONBLOCK) && ok;
    }
    if (ec) return false;
    // Deepest first, so each folder is flushed after the names inside it.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) ok = fsync_path(*f, O_DIRECTORY) && ok;
    return sync_directory(root.parent_path().string()) && ok;
}

// Replaces app/name with the file of the same name at the top of the new
// version, keeping its permission bits (launch.sh must stay executable).
bool replace_launcher_file(const fs::path& app, const fs::path& from) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    const FileRead bytes = read_file_capped(from.string(), LAUNCHER_FILE_MAX_BYTES, Symlinks::Refuse);
    if (!bytes.ok()) return false;
    const std::string to = (app / from.filename()).string();
    // A leftover of a cut write would keep its own bits.
    ::unlink(temp_path_for(to).c_str());
    return write_file_atomic(to, bytes.text, st.st_mode & 0777);
}

}  // namespace

std::optional<uint64_t> installed_mark_sequence(std::string_view t) {
    size_t at = t.find_first_not_of(" \t");
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at;
    uint64_t value = 0;
    for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at) {
        if (at - start == 9) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(t[at] - '0');
    }
    if (at == start) return std::nullopt;
    if (at < t.size() && t[at] != ' ' && t[at] != '\t' && t[at] != '\n') return std::nullopt;
    return value;
}

std::optional<std::string> handheld_app_folder() {
    const std::string app = device_path(paths::APP_DIR);
    if (type_of(app) != fs::file_type::directory) return std::nullopt;
    if (!is_regular(app + "/config.json") || !is_regular(app + "/launch.sh")) return std::nullopt;
    return app;
}

std::vector<VersionFolder> read_version_folders(const std::string& app) {
    std::vector<VersionFolder> out;
    for (const char* name : VERSION_FOLDERS) {
        const std::string folder = app + "/" + name;
        VersionFolder v{name, false, 0};
        if (is_regular_followed(folder + "/" + APP_PROGRAM)) {
            if (auto seq = mark_sequence(folder)) v = {name, true, *seq};
        }
        out.push_back(v);
    }
    return out;
}

std::string started_version(const std::string& app) {
    if (is_regular_followed(app + "/" + APP_PROGRAM)) return "bin";
    std::string best;
    uint64_t best_seq = 0;
    for (const VersionFolder& v : read_version_folders(app)) {
        // Strictly higher, in folder order: a tie goes to version-a, as in launch.sh.
        if (v.complete && (best.empty() || v.sequence > best_seq)) {
            best = v.name;
            best_seq = v.sequence;
        }
    }
    return best;
}

std::optional<NewVersion> prepare_version_folder(const std::string& app, const InstallStepHook& step) {
    const auto folders = read_version_folders(app);
    const std::string started = started_version(app);
    // Never the one launch.sh starts; of the others an incomplete one first,
    // else the older.
    const VersionFolder* target = nullptr;
    uint64_t newest = 0;
    for (const VersionFolder& v : folders) {
        if (v.complete) newest = std::max(newest, v.sequence);
        if (v.name == started) continue;
        if (!target || (target->complete && (!v.complete || v.sequence < target->sequence))) target = &v;
    }
    NewVersion nv{app, target->name, app + "/" + target->name, newest + 1};

    std::error_code ec;
    if (type_of(fs::path(app) / RETIRED_BIN) != fs::file_type::not_found) {
        step("remove what a cut update set aside");
        fs::remove_all(fs::path(app) / RETIRED_BIN, ec);
    }
    // The mark goes first and alone: a folder half emptied must not still
    // read as a version.
    step("unmark " + nv.name);
    if (::unlink((nv.folder + "/" + INSTALLED_MARK).c_str()) == 0) sync_directory(nv.folder);
    step("empty " + nv.name);
    fs::remove_all(nv.folder, ec);
    if (ec) return std::nullopt;
    if (!fs::create_directories(nv.folder, ec) || ec) return std::nullopt;
    return nv;
}

bool complete_version(const NewVersion& v, const std::string& version, const InstallStepHook& step) {
    step("flush " + v.name);
    if (!flush_tree(v.folder)) return false;
    step("mark " + v.name + " complete");
    if (!write_file_atomic(v.folder + "/" + INSTALLED_MARK, std::to_string(v.sequence) + " " + version + "\n")) {
        return false;
    }
    return true;
}

bool finish_version(const NewVersion& v, const InstallStepHook& step) {
    bool ok = true;
    std::error_code ec;
    for (fs::directory_iterator it(v.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == INSTALLED_MARK || !is_regular(it->path())) continue;
        step("replace " + name);
        ok = replace_launcher_file(v.app, it->path()) && ok;
    }
    // A launch.sh older than version folders would then find nothing to start.
    if (!ok || ec) return false;
    const fs::path bin = fs::path(v.app) / "bin";
    if (type_of(bin) == fs::file_type::directory) {
        // One rename takes the program out of launch.sh's sight; removing the
        // rest may then take as long as it takes.
        step("set bin aside");
        if (::rename(bin.c_str(), (fs::path(v.app) / RETIRED_BIN).c_str()) == 0) {
            sync_directory(v.app);
            step("remove bin");
            fs::remove_all(fs::path(v.app) / RETIRED_BIN, ec);
        } else {
            ok = false;
        }
    }
    return ok && !ec;
}

void discard_version(const NewVersion& v) {
    std::error_code ec;
    fs::remove_all(v.folder, ec);
}

}  // namespace qz
