// ctest-labels: threads
// The doorbell the main loop sleeps on: news that comes while nobody waits
// is kept for the next wait, several rings make one, and a channel rings it
// for every value sent once it is attached (at once when one is waiting).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/channel.h"
#include "common/doorbell.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Doorbell, KeepsARingForTheNextWaitAndFoldsSeveralIntoOne) {
    Doorbell bell;
    EXPECT_FALSE(bell.take());
    bell.ring();
    bell.ring();
    EXPECT_TRUE(bell.wait_until(Clock::now() + 5s)) << "a ring before the wait was lost";
    const auto before = Clock::now();
    EXPECT_FALSE(bell.wait_until(Clock::now() + 50ms)) << "two rings woke two waits";
    EXPECT_GE(Clock::now() - before, 50ms) << "the wait did not last until its deadline";
    bell.ring();
    EXPECT_TRUE(bell.take());
    EXPECT_FALSE(bell.take());
}

TEST(Doorbell, WakesAWaiterOnAnotherThreadPromptly) {
    Doorbell bell;
    std::thread ringer([&] {
        std::this_thread::sleep_for(50ms);
        bell.ring();
    });
    const auto before = Clock::now();
    EXPECT_TRUE(bell.wait_until(Clock::now() + 10s));
    EXPECT_LT(Clock::now() - before, 5s);
    ringer.join();
}

TEST(Doorbell, ChannelRingsForEachValueOnceAttached) {
    auto [tx, rx] = make_channel<int>();
    auto bell = std::make_shared<Doorbell>();
    tx.send(1);
    rx.ring_on_send(bell);
    EXPECT_TRUE(bell->take()) << "a value already waiting did not ring";
    EXPECT_FALSE(bell->take());
    std::thread sender([tx = tx] {
        std::this_thread::sleep_for(50ms);
        tx.send(2);
    });
    EXPECT_TRUE(bell->wait_until(Clock::now() + 10s));
    sender.join();
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    // Values stay in order and are received as before; the bell only wakes.
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace qz
