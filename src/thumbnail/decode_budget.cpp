/*
 * Grants decoder memory in ticket order under one mutex: reserve takes a ticket and waits until it
 * is served and its bytes fit, and a Reservation returns its bytes through give_back, which wakes
 * the waiters.
 */
#include "thumbnail/decode_budget.h"

#include <algorithm>
#include <utility>

namespace qz {

DecodeBudget::Reservation::Reservation(Reservation&& o) noexcept
    : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}

DecodeBudget::Reservation& DecodeBudget::Reservation::operator=(Reservation&& o) noexcept {
    if (this != &o) {
        // Bytes held before the assignment go back first.
        release();
        budget_ = std::exchange(o.budget_, nullptr);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void DecodeBudget::Reservation::release() {
    if (budget_ && bytes_ > 0) budget_->give_back(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

DecodeBudget::Reservation DecodeBudget::reserve(size_t bytes) {
    // Zero bytes take no ticket, so they never wait in line.
    if (bytes == 0) return {};
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] {
        if (ticket != serving_) return false;
        // When nothing is held, any size is granted, so one larger than the capacity runs alone.
        return in_use_ == 0 || (bytes <= capacity_ && in_use_ + bytes <= capacity_);
    });
    ++serving_;
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    // The next in line may fit as well.
    changed_.notify_all();
    return Reservation(this, bytes);
}

void DecodeBudget::give_back(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= bytes;
    }
    changed_.notify_all();
}

size_t DecodeBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

size_t DecodeBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void DecodeBudget::reset_peak() {
    std::lock_guard lock(mutex_);
    // Reset to what is held now, not 0, since those bytes are still taken.
    peak_ = in_use_;
}

DecodeBudget& decode_budget() {
    static DecodeBudget budget(DECODE_BUDGET_BYTES);
    return budget;
}

}  // namespace qz
