#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qz {

// Memory the thumbnail decoders may hold at once, process-wide. Four
// ordinary posters (up to about four megapixels each) fit side by side; a
// decode that needs more than all of it runs alone.
inline constexpr size_t DECODE_BUDGET_BYTES = 64u * 1024 * 1024;

// Hands out the decoders' working memory in arrival order: a reservation is
// granted once it fits next to those already held, or, when it is larger than
// the whole budget, once nothing else is held. Later requests queue behind a
// waiting one, so a big decode is never starved by a stream of small ones.
class DecodeBudget {
public:
    explicit DecodeBudget(size_t capacity_bytes) : capacity_(capacity_bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Holds its bytes until it goes; move-only.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& o) noexcept;
        Reservation& operator=(Reservation&& o) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation() { release(); }
        void release();
        size_t bytes() const { return bytes_; }

    private:
        friend class DecodeBudget;
        Reservation(DecodeBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
        DecodeBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // Blocks until the bytes are granted. Zero bytes are granted at once.
    Reservation reserve(size_t bytes);

    size_t capacity() const { return capacity_; }
    size_t in_use() const;
    // The most ever held at once, since construction or reset_peak().
    size_t peak() const;
    void reset_peak();

private:
    void give_back(size_t bytes);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t in_use_ = 0;
    size_t peak_ = 0;
    uint64_t next_ticket_ = 0;  // arrival order
    uint64_t serving_ = 0;      // the one ticket that may be granted next
};

// The budget every thumbnail decode of this process draws from.
DecodeBudget& decode_budget();

}  // namespace qz
