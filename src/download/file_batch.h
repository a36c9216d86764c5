#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/unique_fd.h"
#include "process/command.h"

namespace qz {

// One file of a batch: where it comes from, the temporary name curl writes
// and the name it gets once complete.
struct BatchFile {
    std::string url;
    std::string part;
    std::string final_path;
};

// How one file of a batch ended. exit_code is curl's for that transfer (-1:
// curl ended before it); written is false when the finished file could not
// be flushed or renamed.
struct BatchOutcome {
    size_t index = 0;  // into the batch's files
    int exit_code = -1;
    bool written = true;
    uint64_t bytes = 0;
    bool ok() const { return exit_code == 0 && written; }
};

// One curl run fetching several files in turn, each straight into its own
// temporary file. A new process per segment costs more than a loopback
// segment takes to arrive; one per batch keeps a download as fast as one
// curl. curl reports each finished transfer as a line on its standard
// error ("{exit code}"; its standard output would hold them back until it
// ends). Finished files are flushed a group at a time (see pump) and only
// then renamed.
class FileBatch {
public:
    // max_file_bytes: curl's limit for each file's announced size.
    static std::variant<FileBatch, std::string> start(std::vector<BatchFile> files, uint64_t max_file_bytes);

    FileBatch(FileBatch&&) noexcept = default;
    FileBatch& operator=(FileBatch&&) noexcept = default;
    ~FileBatch();

    int fd() const { return reports_.get(); }
    // Reads curl's reports: the files that failed since the last call, and
    // the finished ones once a group of them is flushed and renamed; once
    // curl has ended, every file not reported yet, the ones it never
    // reported too.
    std::vector<BatchOutcome> pump();
    bool running() const { return next_ < files_.size() || !pending_.empty(); }
    const std::vector<BatchFile>& files() const { return files_; }
    // Bytes written so far into the files finished but not yet flushed and
    // the one being fetched.
    uint64_t current_bytes() const;
    // Stops curl and removes the temporary files not yet renamed.
    void cancel();

private:
    FileBatch(ChildProcess child, std::vector<BatchFile> files);
    // Reads what curl reported; false once it closed its standard error.
    bool read_reports();
    bool hold_finished(BatchOutcome& e);
    void flush_pending(std::vector<BatchOutcome>& out);

    // A finished file, open, waiting for its group's flush.
    struct Pending {
        size_t index = 0;
        UniqueFd file;
    };

    ChildProcess child_;
    UniqueFd reports_;  // curl's standard error
    std::string text_;  // reports not taken yet
    std::vector<BatchFile> files_;
    size_t next_ = 0;  // the first file not reported yet
    std::vector<Pending> pending_;
    uint64_t pending_bytes_ = 0;
};

}  // namespace qz
