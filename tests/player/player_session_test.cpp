// ctest-labels: threads
// The session loop the hardware player and the pipeline share, driven with
// made-up instants: each 40 ms pause between passes moves a fake clock on and
// delivers the player events due by then. A scripted back-end stands in for
// the player.
#include "player/player_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "graphics/framebuffer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Clock = SessionClock;
using ms = std::chrono::milliseconds;

const Clock::time_point T0 = Clock::time_point{} + 1000h;

// A player that plays at real speed from the moment it shows the stream,
// stands still while paused, and ends the session at end_at.
class ScriptedBackend final : public SessionBackend {
public:
    Clock::time_point shown_at = T0;
    Clock::time_point end_at = T0 + 60s;
    int64_t start_secs = 0;
    int64_t duration_secs = 100;
    bool hardware_limit = false;

    std::vector<int64_t> commits;
    std::vector<Clock::time_point> end_passes;
    std::function<void(Clock::time_point)> on_pass;

    bool begin_pass(PlayerSession&, Clock::time_point now) override {
        now_ = now;
        if (on_pass) on_pass(now);
        return now < end_at;
    }
    bool end_pass(PlayerSession&, Clock::time_point now) override {
        end_passes.push_back(now);
        return true;
    }
    void set_paused(PlayerSession&, bool paused, Clock::time_point now) override {
        if (paused) {
            played_before_ += played_since(now);
            paused_ = true;
        } else {
            paused_ = false;
            resumed_at_ = now;
        }
    }
    void commit_seek(PlayerSession&, int64_t target, SeekCommitCause, Clock::time_point) override {
        commits.push_back(target);
    }
    int64_t seek_origin_secs() const override { return position_ms() / 1000; }
    std::optional<int64_t> seek_limit_secs() const override {
        return hardware_limit ? hardware_seek_limit(duration_secs * 1000) : pipeline_seek_limit(duration_secs);
    }
    int64_t position_ms() const override {
        return start_secs * 1000 + std::chrono::duration_cast<ms>(played_before_ + (paused_ ? 0s : played_since(now_))).count();
    }
    int64_t duration_ms() const override { return duration_secs * 1000; }
    bool stream_shown() const override { return now_ >= shown_at; }

private:
    Clock::duration played_since(Clock::time_point now) const {
        const Clock::time_point from = std::max(resumed_at_.value_or(shown_at), shown_at);
        return now > from ? now - from : Clock::duration{};
    }

    Clock::time_point now_ = T0;
    Clock::duration played_before_{};
    bool paused_ = false;
    std::optional<Clock::time_point> resumed_at_;
};

// A session over an in-memory screen whose clock and events are scripted.
class ScriptedSession {
public:
    explicit ScriptedSession(SessionTraits traits = {}) : fb_(Framebuffer::in_memory(320, 240)) {
        auto [sender, receiver] = make_channel<PlayerEvent>();
        sender_ = std::move(sender);
        request_.title = "Phim";
        request_.episode_label = "Tập 1";
        request_.checkpoint = [this](int64_t position, int64_t duration) {
            checkpoints.push_back({now_, position, duration});
        };
        session_.emplace(fb_, request_, traits, observer_);
        session_->events = std::move(receiver);
        session_->time.now = [this] { return now_; };
        session_->time.sleep = [this](Clock::duration d) { advance(d); };
        session_->time.idle_wait = [this](const Receiver<PlayerEvent>&, Clock::duration d) { advance(d); };
        session_->begin(T0);
        session_->last_pause_toggle = T0 - 1s;
    }

    // The event arrives in the first pass at or after the instant.
    void at(ms offset, PlayerEvent event) { due_.emplace(T0 + offset, event); }
    void run(ScriptedBackend& backend) { run_session_loop(*session_, backend); }
    PlayerSession& session() { return *session_; }

    struct Checkpoint {
        Clock::time_point at;
        int64_t position, duration;
    };
    std::vector<Checkpoint> checkpoints;

private:
    void advance(Clock::duration d) {
        now_ += d;
        while (!due_.empty() && due_.begin()->first <= now_) {
            sender_.send(due_.begin()->second);
            due_.erase(due_.begin());
        }
    }

    Framebuffer fb_;
    FrameObserver observer_;
    PlayRequest request_;
    Clock::time_point now_ = T0;
    std::multimap<Clock::time_point, PlayerEvent> due_;
    Sender<PlayerEvent> sender_;
    std::optional<PlayerSession> session_;
};

// ------------------------------------------------------ a seek near the end

struct EndSeekCase {
    const char* name;
    int64_t position;
    bool hardware;  // the hardware player's limit (2 s before the end) or the pipeline's (5 s)
    std::optional<int64_t> commit;
    int64_t previewed;  // the target the overlay showed
};
void PrintTo(const EndSeekCase& c, std::ostream* os) { *os << c.name; }

class SeekNearTheEnd : public ::testing::TestWithParam<EndSeekCase> {};

// One Right press at 10 s, then nothing: the debounce commits 600 ms later.
// Past the limit nothing is sent; before it, the limit at most; never a
// position behind the one playing.
TEST_P(SeekNearTheEnd, ForwardNeverGoesBack) {
    const EndSeekCase& c = GetParam();
    ScriptedSession run;
    ScriptedBackend backend;
    backend.start_secs = c.position - 10;  // the stream shows from T0 and plays on
    backend.hardware_limit = c.hardware;
    backend.end_at = T0 + 12s;
    std::optional<int64_t> previewed;
    backend.on_pass = [&](Clock::time_point) {
        if (run.session().seek.seeking) previewed = run.session().seek.target_secs;
    };
    run.at(10s, PlayerEvent::SeekForward);
    run.run(backend);
    EXPECT_EQ(backend.commits, c.commit ? std::vector<int64_t>{*c.commit} : std::vector<int64_t>{});
    ASSERT_TRUE(previewed);
    EXPECT_EQ(*previewed, c.previewed);
    EXPECT_GE(*previewed, c.position);
    const bool commit_message = run.session().message.starts_with("▶ TUA ĐẾN");
    EXPECT_EQ(commit_message, c.commit.has_value()) << run.session().message;
}

INSTANTIATE_TEST_SUITE_P(Table, SeekNearTheEnd,
                         ::testing::Values(EndSeekCase{"pipeline_far_from_end", 50, false, 60, 60},
                                           EndSeekCase{"pipeline_limit_ahead", 93, false, 95, 95},
                                           EndSeekCase{"pipeline_at_limit", 95, false, std::nullopt, 95},
                                           EndSeekCase{"pipeline_past_limit", 98, false, std::nullopt, 98},
                                           EndSeekCase{"hardware_limit_ahead", 95, true, 98, 98},
                                           EndSeekCase{"hardware_past_limit", 99, true, std::nullopt, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------- volume while it plays

// A mixer that takes its time: each level blocks until released.
class SlowMixer {
public:
    void apply(uint32_t level, bool message) {
        std::unique_lock lock(mutex_);
        applied_.push_back(level);
        messages_ = messages_ && message;
        ++started_;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return released_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool wait_started(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_ >= n; });
    }
    std::vector<uint32_t> applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }
    bool all_with_message() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> applied_;
    int started_ = 0;
    bool messages_ = true;
    bool released_ = false;
};

// Ten volume steps while the first level is still being applied: the loop
// keeps its 40 ms passes (status polls, the end of the stream, the overlay),
// shows each level at once, and the mixer gets the first level and then
// only the last one.
TEST(SessionVolume, StepsNeverHoldTheLoopAndCoalesce) {
    ScriptedSession run;
    SlowMixer mixer;
    run.session().volumes = std::make_unique<VolumeWorker>([&](uint32_t l, bool m) { mixer.apply(l, m); });
    ScriptedBackend backend;
    backend.end_at = T0 + 3s;
    bool first_blocked_during_steps = false;
    backend.on_pass = [&](Clock::time_point now) {
        // The first level is on the mixer before the second step comes.
        if (now == T0 + 1040ms) mixer.wait_started(1);
        if (now == T0 + 1520ms) {  // passes come every 40 ms from T0
            first_blocked_during_steps = mixer.wait_started(1) && mixer.applied().size() == 1;
            mixer.release();
        }
    };
    for (int i = 0; i < 10; ++i) run.at(1000ms + i * 40ms, PlayerEvent::VolumeUp);
    run.run(backend);
    run.session().volumes->finish();

    EXPECT_TRUE(first_blocked_during_steps);
    // Every pass ran, 40 ms apart, while the mixer was busy.
    ASSERT_EQ(backend.end_passes.size(), 75u);
    for (size_t i = 1; i < backend.end_passes.size(); ++i) {
        EXPECT_EQ(backend.end_passes[i] - backend.end_passes[i - 1], 40ms) << "pass " << i;
    }
    EXPECT_EQ(run.session().volume, 20u);
    EXPECT_EQ(run.session().message, "ÂM LƯỢNG: 100%");
    EXPECT_EQ(mixer.applied(), (std::vector<uint32_t>{11, 20}));
    EXPECT_TRUE(mixer.all_with_message());
}

// --------------------------------------------------- progress while playing

// The stream shows 2 s in; the user pauses at 20 s and plays on at 30 s.
// Checkpoints: after 15 s of playing, at the pause, and 15 s of playing
// after it (the paused time does not count).
TEST(SessionCheckpoints, EveryFifteenSecondsOfPlayingAndAtEachPause) {
    ScriptedSession run;
    ScriptedBackend backend;
    backend.shown_at = T0 + 2s;
    backend.start_secs = 100;
    backend.end_at = T0 + 50s;
    run.at(20s, PlayerEvent::TogglePause);
    run.at(30s, PlayerEvent::TogglePause);
    run.run(backend);

    ASSERT_EQ(run.checkpoints.size(), 3u);
    const std::vector<Clock::time_point> when = {T0 + 17s, T0 + 20s, T0 + 45s};
    const std::vector<int64_t> where = {115, 118, 133};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.checkpoints[i].at, when[i]) << i;
        EXPECT_EQ(run.checkpoints[i].position, where[i]) << i;
        EXPECT_EQ(run.checkpoints[i].duration, 100) << i;
    }
}

// Nothing is recorded before the stream shows: a session that never played
// must not move the history.
TEST(SessionCheckpoints, NoneBeforeTheStreamShows) {
    ScriptedSession run;
    ScriptedBackend backend;
    backend.shown_at = T0 + 100s;
    backend.end_at = T0 + 40s;
    run.at(20s, PlayerEvent::TogglePause);
    run.run(backend);
    EXPECT_TRUE(run.checkpoints.empty());
    EXPECT_EQ(session_result(run.session(), backend), PlaybackResult::Failed);
}

TEST(SessionResult, PlayedNotStartedOrFailed) {
    ScriptedBackend shown;
    ScriptedBackend never;
    never.shown_at = T0 + 100s;
    ScriptedSession run;
    EXPECT_EQ(session_result(run.session(), shown), PlaybackResult::Played);
    EXPECT_EQ(session_result(run.session(), never), PlaybackResult::Failed);
    run.session().user_ended = true;
    EXPECT_EQ(session_result(run.session(), never), PlaybackResult::NotStarted);
}

}  // namespace
}  // namespace qz
