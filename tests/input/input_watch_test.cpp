// ctest-labels: threads
// Event nodes that appear after start (a controller connected later, a node
// created again) are opened and read like the first ones.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "input/evdev.h"
#include "input/input_thread.h"
#include "support/child.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary directory, and every event node in it is a FIFO made by
// test::EventFifo; dropping the returned pointer hangs the node up, which the reset calls below
// rely on.
class WatchedNodes : public ::testing::Test {
protected:
    // The path is built the same way the tests build the paths they expect back from EvdevNodes,
    // so the string comparisons match.
    std::string node(const std::string& name) const { return dir_ / name; }
    std::unique_ptr<test::EventFifo> fifo(const std::string& name) {
        return std::make_unique<test::EventFifo>(node(name));
    }

    test::TempDir dir_;
};

TEST_F(WatchedNodes, NewEventNodesComeAfterTheStartNodesInTheOrderTheyAppear) {
    auto e0 = fifo("event0"), e1 = fifo("event1");
    // Of the three start paths only two exist, so size() is 2 and the missing event2 is skipped.
    // The second argument names the directory whose new entries are watched.
    EvdevNodes nodes({node("event0"), node("event1"), node("event2")}, dir_.path());
    ASSERT_TRUE(nodes.watching());
    ASSERT_EQ(nodes.size(), 2u);
    // This FIFO is created before the new event nodes, and open_new_nodes must leave it out
    // because its name is not an event node's.
    test::make_fifo(node("js0"));  // not an event node
    // event7 is created before event3, so the expected list follows creation order, not name
    // order.
    auto e7 = fifo("event7"), e3 = fifo("event3");
    // No node has data yet, so poll returns true here only because the directory watch reported
    // the new entries.
    ASSERT_TRUE(nodes.poll(2000));
    EXPECT_EQ(nodes.open_new_nodes(), (std::vector<std::string>{node("event7"), node("event3")}));
    ASSERT_EQ(nodes.size(), 4u);
    const std::vector<std::string> order{node("event0"), node("event1"), node("event7"), node("event3")};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(nodes.path(i), order[i]);

    // The press goes to event3, which sits at index 3; index 2 (event7) must stay quiet.
    e3->press(305);
    ASSERT_TRUE(nodes.poll(2000));
    EXPECT_FALSE(nodes.ready(2));
    ASSERT_TRUE(nodes.ready(3));
    uint8_t buffer[64];
    // The 64-byte buffer has room for more than one record, so the 24 bytes returned show that the
    // press arrived as a single record.
    EXPECT_EQ(nodes.read(3, buffer, sizeof buffer), 24);
    EXPECT_TRUE(nodes.open_new_nodes().empty()) << "no news from the watch this time";
}

TEST_F(WatchedNodes, NodeCreatedAgainTakesThePlaceOfTheOldOne) {
    auto e0 = fifo("event0"), e1 = fifo("event1");
    EvdevNodes nodes({node("event0"), node("event1")}, dir_.path());
    e0.reset();  // closes and removes it
    // The same path is created again, so the watch reports a name that was already a start node.
    e0 = fifo("event0");
    ASSERT_TRUE(nodes.poll(2000));
    EXPECT_EQ(nodes.open_new_nodes(), std::vector<std::string>{node("event0")});
    // The size stays 2: the new descriptor takes index 0 instead of being appended.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes.path(0), node("event0"));
    e0->press(304);
    ASSERT_TRUE(nodes.poll(2000));
    EXPECT_TRUE(nodes.ready(0)) << "the new node is read at the old one's place";
    EXPECT_FALSE(nodes.hung_up(0)) << "the old, hung-up descriptor is gone";
}

TEST_F(WatchedNodes, WithoutADirectoryNothingIsWatched) {
    auto e0 = fifo("event0");
    EvdevNodes nodes({node("event0")});
    EXPECT_FALSE(nodes.watching());
    auto e5 = fifo("event5");
    // The result is ignored: with no watch and no data, the 100 ms poll may simply time out.
    nodes.poll(100);
    EXPECT_TRUE(nodes.open_new_nodes().empty());
    EXPECT_EQ(nodes.size(), 1u);
}

// A subdirectory is watched so that rmdir can remove it while the temporary directory itself
// stays.
TEST_F(WatchedNodes, WatchEndsWhenTheDirectoryGoes) {
    const std::string input = dir_ / "input";
    test::make_dirs(input);
    // An empty start list is accepted when a directory is given, and the watch is set up with no
    // node open.
    EvdevNodes nodes({}, input);
    ASSERT_TRUE(nodes.watching());
    ASSERT_EQ(::rmdir(input.c_str()), 0);
    // Removing the directory wakes poll; afterwards nothing new is found and the watch has ended.
    ASSERT_TRUE(nodes.poll(2000));
    EXPECT_TRUE(nodes.open_new_nodes().empty());
    EXPECT_FALSE(nodes.watching());
}

TEST_F(WatchedNodes, MissingDirectoryIsNotWatched) {
    // Construction does not fail over a directory that does not exist; it just watches nothing.
    EvdevNodes nodes({}, dir_ / "no-such-dir");
    EXPECT_FALSE(nodes.watching());
}

// ---- the input thread -------------------------------------------------------

class WatchingThread : public WatchedNodes {
protected:
    void start(const std::vector<std::string>& nodes) {
        // The sender is moved into the thread, so start can be called only once per test.
        ASSERT_TRUE(start_input_thread(std::move(sender_), nodes, dir_.path()));
    }
    // nullopt means either nothing came within 10 s or the thread dropped its sender.
    std::optional<Button> next() { return receiver_.recv_for(10s); }

    Sender<Button> sender_;
    Receiver<Button> receiver_;
    void SetUp() override { std::tie(sender_, receiver_) = make_channel<Button>(); }
};

TEST_F(WatchingThread, ControllerConnectedAfterStartIsRead) {
    auto e0 = fifo("event0");
    e0->press(304);  // stale: the start-up flush takes it
    start({node("event0")});
    // Waiting for the drain means the thread has flushed the stale press before event4 exists, so
    // the A below can only come from the new pad.
    ASSERT_TRUE(e0->wait_drained());
    auto pad = fifo("event4");
    pad->press(305);
    pad->axis(16, 1);
    EXPECT_EQ(next(), Button::A);
    EXPECT_EQ(next(), Button::Right);
    e0->press(307);
    EXPECT_EQ(next(), Button::Y) << "the first node still works";
}

// Threads of earlier tests may still log about their own nodes, so only
// this test's lines are looked at.
TEST_F(WatchingThread, WithoutNodesAtStartTheThreadWaitsForOne) {
    const std::string none = "[Input] Notice: No evdev event nodes opened.\n";
    test::StderrCapture capture;
    start({node("event0"), node("event1")});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop is bounded by the deadline; if the notice never shows, the test goes on and the
    // count check below fails.
    while (capture.text().find(none) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    auto e1 = fifo("event1");
    e1->press(544);
    EXPECT_EQ(next(), Button::Up);
    const std::string log = capture.text();
    // The notice must be logged once, not once per round while no node exists.
    EXPECT_EQ(test::count_of(log, none), 1u) << log;
    EXPECT_EQ(test::count_of(log, "[Input] Notice: Event node " + node("event1") + " appeared; now read.\n"), 1u)
        << log;
}

TEST_F(WatchingThread, ControllerReconnectedIsReadAgain) {
    auto e0 = fifo("event0"), e1 = fifo("event1");
    e1->press(304);  // stale: once the flush took it, the thread runs
    start({node("event0"), node("event1")});
    ASSERT_TRUE(e1->wait_drained());
    e1.reset();  // unplugged: the node hangs up and goes
    // Created again under the same path after the hang-up: the thread must read the new node in
    // place of the dropped one.
    e1 = fifo("event1");
    e1->press(546);
    EXPECT_EQ(next(), Button::Left);
}

}  // namespace
}  // namespace qz
