// ctest-labels: threads
// ctest-labels: host
// ctest-lock: fixed-ports
// The ffmpeg pipeline with the machine's real ffmpeg: a wrapper at
// usr/bin/ffmpeg under the device root turns the framebuffer output into a
// raw file of the latest frame, an aplay stand-in consumes the sound at the
// real rate, and a killall stand-in signals only this root's processes. The
// stream comes from the loopback HLS origin through the session's proxy.
#include "player/ffmpeg_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/evdev.h"
#include "player/launcher.h"
#include "support/black_box.h"
#include "support/evdev_fifo.h"
#include "support/files.h"
#include "support/fw_device.h"
#include "support/hls_origin.h"
#include "support/loopback_server.h"
#include "support/memory_fb_device.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using namespace evdev;
using Clock = std::chrono::steady_clock;

using test::FIRMWARE;
constexpr uint32_t WIDTH = 320;
constexpr uint32_t HEIGHT = 240;  // the 320x180 box with 30 rows of black above and below
constexpr int64_t BYTES_PER_SECOND = 48000 * 4;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class FfmpegSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::path_exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "/usr/bin/ffmpeg is not installed";
        if (!port_lock_.locked()) GTEST_SKIP() << port_lock_.problem();
        std::filesystem::remove(dev_.path("fake-bin/killall"));
        link(FIRMWARE + "/killall-device-root", dev_.path("fake-bin/killall"));
        link(FIRMWARE + "/aplay", dev_.path("fake-bin/aplay"));
        link(FIRMWARE + "/ffmpeg", dev_.path("usr/bin/ffmpeg"));
    }
    // A test that failed half-way still ends its session.
    ~FfmpegSession() override {
        if (session_.valid() && session_.wait_for(0s) != std::future_status::ready && buttons_) press(BTN_SOUTH);
        if (session_.valid()) session_.wait();
        // A sound loop still retrying once the root is gone would never find
        // aplay again; the stand-in signals only this root's processes.
        test::run_shell("'" + dev_.path("fake-bin/killall") + "' -9 ffmpeg aplay sh >/dev/null 2>&1");
    }

    static void link(const std::string& target, const std::string& at) {
        test::make_dirs(std::filesystem::path(at).parent_path());
        std::filesystem::create_symlink(target, at);
    }

    using Runner = std::function<PlaybackOutcome(Framebuffer&, const PlayRequest&)>;

    void start(const std::string& url, std::optional<int64_t> resume, PipelineOptions options = {}) {
        start_with([options](Framebuffer& fb, const PlayRequest& r) { return run_ffmpeg_pipeline(fb, r, options); },
                   url, resume);
    }
    void start_with(const Runner& runner, const std::string& url, std::optional<int64_t> resume) {
        buttons_ = std::make_unique<test::EventFifo>(dev_.path("dev/input/event4"));
        started_ = Clock::now();
        session_ = std::async(std::launch::async, [runner, url, resume] {
            Framebuffer fb = Framebuffer::in_memory(WIDTH, HEIGHT);
            return runner(fb, PlayRequest{url, "Phim", "Tập 1", resume});
        });
    }
    void press(uint16_t code) {
        buttons_->press(code);
        buttons_->release(code);
    }
    // The reader ignores its first 800 ms: presses before that are lost.
    void past_warmup() { std::this_thread::sleep_for(1100ms); }
    PlaybackOutcome finish(std::chrono::seconds timeout = 30s) {
        if (session_.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "the session did not end";
            press(BTN_SOUTH);
        }
        return session_.get();
    }

    std::vector<std::string> ffmpeg_runs() const { return lines_of(test::read_file(dev_.path("tmp/ffmpeg_args.log"))); }
    int64_t aplay_bytes() const {
        const std::string text = test::read_file(dev_.path("tmp/aplay.bytes"));
        return text.empty() ? 0 : std::stoll(text);
    }
    std::string ffmpeg_log() const { return test::read_file(dev_.path("tmp/qz_nuvalto_ffmpeg.log")); }
    bool wait_for_first_frame() const {
        return test::fw_wait_until(
            [&] { return test::read_file(dev_.path("tmp/ffmpeg_frame.raw")).size() == WIDTH * HEIGHT * 4; }, 15s);
    }
    // Nothing of this root's pipeline is left running. The stand-in is
    // called by its path, so no search path can ever lead to the machine's
    // killall; it looks only at processes of this device root.
    bool pipeline_gone() const {
        const std::string probe = "'" + dev_.path("fake-bin/killall") + "' -0 ffmpeg aplay 2>/dev/null";
        return test::fw_wait_until([&] { return !test::run_shell(probe); }, 10s);
    }

    // The decoded frame: the padding rows black, the 16:9 box holding the
    // test pattern's colours.
    void expect_real_frame() const {
        const std::string frame = test::read_file(dev_.path("tmp/ffmpeg_frame.raw"));
        ASSERT_EQ(frame.size(), WIDTH * HEIGHT * 4);
        auto pixel = [&](uint32_t x, uint32_t y) {
            const size_t at = (size_t{y} * WIDTH + x) * 4;
            return std::vector<int>{static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
                                    static_cast<unsigned char>(frame[at + 2])};
        };
        for (uint32_t y : {0u, 29u, 210u, 239u})
            EXPECT_EQ(pixel(160, y), (std::vector<int>{0, 0, 0})) << "row " << y;
        int coloured = 0;
        for (uint32_t x = 0; x < WIDTH; x += 16) {
            const auto p = pixel(x, 60);
            coloured += p[0] + p[1] + p[2] > 120;
        }
        EXPECT_GE(coloured, 10) << "the test pattern's bars are not in the frame";
    }

    test::FwDevice dev_;
    test::PortLock port_lock_{PROXY_PORT};
    std::unique_ptr<test::EventFifo> buttons_;
    std::future<PlaybackOutcome> session_;
    Clock::time_point started_;
};

TEST_F(FfmpegSession, PlaysThroughTheProxyToTheEndAtTheRealRate) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    start(origin.url("/a/b/index.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    const PlaybackOutcome outcome = finish();
    const auto took = Clock::now() - started_;

    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    EXPECT_EQ(outcome.duration_secs, 6);
    EXPECT_GE(outcome.position_secs, 5);
    EXPECT_LE(outcome.position_secs, 6);
    // Six seconds of sound, consumed at the sound card's pace.
    EXPECT_GE(took, 5500ms);
    EXPECT_NEAR(static_cast<double>(aplay_bytes()), 6.0 * BYTES_PER_SECOND, 0.5 * BYTES_PER_SECOND);
    expect_real_frame();

    const auto runs = ffmpeg_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find(" -i http://127.0.0.1:"), std::string::npos) << runs[0];
    // The session's own requests carry its key.
    EXPECT_NE(runs[0].find("/stream.m3u8?k="), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find(" -map 0:v:0 -vf scale=320:180:flags=fast_bilinear,pad=320:240:0:30:black "),
              std::string::npos)
        << runs[0];
    EXPECT_EQ(runs[0].find("-ss"), std::string::npos);
    EXPECT_EQ(runs[0].find("protocol_whitelist"), std::string::npos);
    EXPECT_GE(origin.count("GET /a/b/seg2.ts"), 1u) << "the last segment went through the proxy";
    const std::string text = log.text();
    for (const char* line :
         {"[Player] Spawning FFmpeg video player for 'Phim' - 'Tập 1'\n", "[Player] Detected video duration: 6s\n",
          "[Player] FFmpeg exited with status: ", "[Player] FFmpeg playback ended. Final pos: "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(dev_.firmware_log().find("aplay -D PlaybackHpoutSpeaker -q -t raw -f S16_LE -r 48000 -c 2 "),
              std::string::npos);
    EXPECT_TRUE(pipeline_gone());
}

TEST_F(FfmpegSession, PauseStopsThePipelineAndTheClock) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    start(origin.url("/a/b/index.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    past_warmup();
    press(BTN_EAST);
    ASSERT_TRUE(test::fw_wait_until(
        [&] { return dev_.firmware_log().find("killall -STOP ffmpeg aplay\n") != std::string::npos; }));
    const auto paused_at = Clock::now();
    std::this_thread::sleep_for(500ms);
    const int64_t bytes_paused = aplay_bytes();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(aplay_bytes(), bytes_paused) << "sound went on while paused";
    press(BTN_EAST);
    ASSERT_TRUE(test::fw_wait_until(
        [&] { return dev_.firmware_log().find("killall -CONT ffmpeg aplay\n") != std::string::npos; }));
    const auto paused_for = Clock::now() - paused_at;
    std::this_thread::sleep_for(600ms);
    // Read before the end: the stopped aplay's loop starts another one.
    EXPECT_GT(aplay_bytes(), bytes_paused) << "sound did not resume";
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    const auto played = Clock::now() - started_ - paused_for;
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_LE(outcome.position_secs, std::chrono::duration_cast<std::chrono::seconds>(played).count());
    EXPECT_GE(outcome.position_secs, 1);
    EXPECT_TRUE(pipeline_gone());
}

// Leaving while ffmpeg and aplay are stopped still ends every process.
TEST_F(FfmpegSession, LeavingWhilePausedEndsThePipeline) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    start(origin.url("/a/b/index.m3u8"), 3);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    past_warmup();
    press(BTN_EAST);
    ASSERT_TRUE(test::fw_wait_until(
        [&] { return dev_.firmware_log().find("killall -STOP ffmpeg aplay\n") != std::string::npos; }));
    std::this_thread::sleep_for(1s);
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_GE(outcome.position_secs, 4);
    EXPECT_LE(outcome.position_secs, 7);
    EXPECT_TRUE(pipeline_gone());
}

// Right once, then nothing: the debounce commits the gesture, the pipeline
// starts again at the target and the position counts on from there.
TEST_F(FfmpegSession, SeekRestartsThePipelineAtTheTarget) {
    test::HlsOrigin origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    start(origin.url("/a/b/index.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    past_warmup();
    press(KEY_RIGHT);
    ASSERT_TRUE(test::fw_wait_until([&] { return ffmpeg_runs().size() == 2; })) << dev_.firmware_log();
    const auto seeked_at = Clock::now();
    const std::string restart = ffmpeg_runs()[1];
    ASSERT_TRUE(restart.starts_with("ffmpeg -ss ")) << restart;
    const int64_t target = std::stoll(restart.substr(11));
    // Ten seconds on from a position of one to three.
    EXPECT_GE(target, 11);
    EXPECT_LE(target, 14);
    // The restarted aplay counts its own bytes: once it has played a second
    // and a half, ffmpeg has written at least that much past the target (on
    // a loaded machine the restart alone can take seconds), and its next
    // progress block (every half second) tells the session.
    std::filesystem::remove(dev_.path("tmp/aplay.bytes"));
    ASSERT_TRUE(test::fw_wait_until([&] { return aplay_bytes() >= 3 * BYTES_PER_SECOND / 2; }, 20s))
        << ffmpeg_log();
    std::this_thread::sleep_for(800ms);
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - seeked_at).count();
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    // The picture counts on from the target once ffmpeg shows it again.
    EXPECT_GE(outcome.position_secs, target + 1);
    EXPECT_LE(outcome.position_secs, target + since);
    EXPECT_EQ(outcome.duration_secs, 20);
    EXPECT_NE(dev_.firmware_log().find("killall -9 ffmpeg aplay\n"), std::string::npos);
    EXPECT_TRUE(pipeline_gone());
}

// Without the proxy ffmpeg reads the local rewritten playlist, whose
// segments are http URLs of the origin.
TEST_F(FfmpegSession, ProxyThatCannotStartFallsBackToTheLocalPlaylist) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    PipelineOptions options;
    options.start_proxy = [](const std::string&) -> ProxyStart { return ProxyError{"Address already in use"}; };
    start(origin.url("/a/b/index.m3u8"), std::nullopt, options);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    EXPECT_EQ(outcome.duration_secs, 6);
    EXPECT_GE(outcome.position_secs, 5);
    expect_real_frame();
    const std::string playlist = dev_.path("tmp/trimui_player/stream.m3u8");
    const auto runs = ffmpeg_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find(" -protocol_whitelist file,http,https,tcp,tls,crypto -i " + playlist + " "),
              std::string::npos)
        << runs[0];
    EXPECT_EQ(runs[0].find("-user_agent"), std::string::npos) << runs[0];
    EXPECT_GE(origin.count("GET /a/b/seg2.ts"), 1u);
    const std::string text = log.text();
    EXPECT_NE(text.find("[Player] Warning: Failed to start HTTP proxy: Address already in use. Direct URL fallback.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Player] Successfully prepared local rewritten HLS playlist: " + playlist + "\n"),
              std::string::npos)
        << text;
}

// The program's hardware back-end, its player gone since the launcher looked:
// the session goes on in the pipeline.
TEST_F(FfmpegSession, HardwareBackendWithoutItsPlayerHandsOverToThePipeline) {
    std::filesystem::remove(dev_.path("usr/bin/tplayerslave"));
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    start_with(production_backends().hardware, origin.url("/a/b/index.m3u8"), 1);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    past_warmup();
    std::this_thread::sleep_for(1s);
    press(BTN_TR);
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    EXPECT_GE(outcome.position_secs, 2);
    const std::string text = log.text();
    const size_t missing = text.find("[Player] tplayerslave not found. Falling back to ffmpeg.\n");
    ASSERT_NE(missing, std::string::npos) << text;
    EXPECT_NE(text.find("[Player] Spawning FFmpeg video player for 'Phim' - 'Tập 1'\n", missing), std::string::npos)
        << text;
    ASSERT_EQ(ffmpeg_runs().size(), 1u);
    EXPECT_TRUE(ffmpeg_runs()[0].starts_with("ffmpeg -ss 1 ")) << ffmpeg_runs()[0];
    EXPECT_TRUE(pipeline_gone());
}

// A dead link (the origin answers 404 and the proxy its 502) shows nothing:
// the session fails at once, ffmpeg started once, and whatever position it
// was asked to resume at is what it reports.
TEST_F(FfmpegSession, DeadLinkFailsAtOnce) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    start(origin.url("/missing/index.m3u8"), 300);
    const PlaybackOutcome outcome = finish();
    EXPECT_LT(Clock::now() - started_, 10s);
    EXPECT_EQ(outcome.result, PlaybackResult::Failed);
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_EQ(outcome.position_secs, 300);
    EXPECT_EQ(ffmpeg_runs().size(), 1u);
    EXPECT_NE(log.text().find("[Player] FFmpeg exited with status: exit status: "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("[Player] FFmpeg exited with status: exit status: 0\n"), std::string::npos) << log.text();
    EXPECT_TRUE(pipeline_gone());
}

// A stream without a sound track: ffmpeg refuses the sound output, so the
// pipeline starts again with the picture alone, held to its pace, and plays
// to the end.
TEST_F(FfmpegSession, StreamWithoutSoundPlaysThePictureAlone) {
    test::HlsOrigin origin;
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    start(origin.url("/n/index.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    const PlaybackOutcome outcome = finish();
    const auto took = Clock::now() - started_;
    EXPECT_EQ(outcome.result, PlaybackResult::Played);
    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    EXPECT_GE(outcome.position_secs, 5);
    EXPECT_GE(took, 5s) << "the picture alone must still play at its own pace";
    expect_real_frame();
    const auto runs = ffmpeg_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find(" -f s16le "), std::string::npos) << runs[0];
    EXPECT_EQ(runs[1].find(" -f s16le "), std::string::npos) << runs[1];
    EXPECT_NE(runs[1].find(" -re "), std::string::npos) << runs[1];
    EXPECT_NE(log.text().find("[Player] Stream has no audio track: playing the picture alone\n"), std::string::npos)
        << log.text();
    EXPECT_TRUE(pipeline_gone());
}

// A playlist may declare less than its segments hold (rounded or stale
// EXTINF lines): ffmpeg's log gives the declared three seconds while the
// six seconds of media play on. The position, and the place the session
// reports, stay within the known duration.
TEST_F(FfmpegSession, SegmentsLongerThanDeclaredNeverTakeThePositionPastTheDuration) {
    test::TempDir served;
    std::filesystem::create_symlink(test::hls_stream_dir() + "/a", served / "a");
    test::write_file(served / "short.m3u8",
                     "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\na/b/seg0.ts\n"
                     "#EXTINF:1.0,\na/b/seg1.ts\n#EXTINF:1.0,\na/b/seg2.ts\n#EXT-X-ENDLIST\n");
    test::HlsOrigin origin(served.path(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    test::StderrCapture log;
    start(origin.url("/short.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    const PlaybackOutcome outcome = finish();

    // The media really ran past the declared end.
    EXPECT_GE(static_cast<double>(aplay_bytes()), 5.0 * BYTES_PER_SECOND);
    EXPECT_EQ(outcome.duration_secs, 3);
    EXPECT_EQ(outcome.position_secs, 3);
    EXPECT_EQ(outcome.action, PlaybackAction::NextEpisode);
    const std::string text = log.text();
    for (const char* line :
         {"[Player] Detected video duration: 3s\n", "[Player] FFmpeg playback ended. Final pos: 3s, duration: 3s\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(pipeline_gone());
}

// The position is the media ffmpeg has put out, which the sound card plays:
// a four-second stall of the origin before anything arrives is not watched
// time.
TEST_F(FfmpegSession, ThePositionLeavesOutAStalledStart) {
    test::HlsOrigin origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    origin.stall();
    start(origin.url("/a/b/index.m3u8"), std::nullopt);
    std::this_thread::sleep_for(4s);
    origin.answer_again();
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    std::this_thread::sleep_for(3s);
    const double heard = static_cast<double>(aplay_bytes()) / BYTES_PER_SECOND;
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    EXPECT_EQ(outcome.result, PlaybackResult::Played);
    EXPECT_GE(static_cast<double>(outcome.position_secs), heard - 1.0);
    EXPECT_LE(static_cast<double>(outcome.position_secs), heard + 1.5);
    EXPECT_GE(wall, outcome.position_secs + 4) << "the stall counted as watched";
    EXPECT_TRUE(pipeline_gone());
}

// The picture is ffmpeg's, in the framebuffer itself: while paused, each
// overlay frame puts only the overlay's own shapes on the screen and never a
// transparent pixel over the rest.
TEST_F(FfmpegSession, PausedOverlayLeavesThePictureAroundIt) {
    test::HlsOrigin origin(test::hls_long_stream_dir(), 0);
    ASSERT_TRUE(origin.running()) << origin.error();
    auto panel = std::make_shared<test::MemoryFbState>();
    std::vector<unsigned char> memory(size_t{WIDTH} * HEIGHT * 4, 0);
    test::describe_panel(*panel, WIDTH, HEIGHT, WIDTH * 4, uint32_t(memory.size()));
    panel->memory = memory.data();
    // Seen on the session's thread right after each present, read after it ended.
    int frames = 0, cleared_outside = 0, header_shown = 0;
    PipelineOptions options;
    options.observe_overlay = [&](const Framebuffer& back) {
        auto device_at = [&](uint32_t x, uint32_t y) {
            uint32_t word = 0;
            std::memcpy(&word, &memory[(size_t{y} * WIDTH + x) * 4], 4);
            return word;
        };
        ++frames;
        cleared_outside += device_at(5, 100) == 0x00000000u || device_at(314, 110) == 0x00000000u;
        header_shown += device_at(100, 40) == back.at(100, 40) && back.at(100, 40) != 0u;
    };
    start_with(
        [options, panel](Framebuffer&, const PlayRequest& r) {
            Framebuffer fb = Framebuffer::open(DeviceProfile::Standard, std::make_unique<test::MemoryFbDevice>(panel));
            return run_ffmpeg_pipeline(fb, r, options);
        },
        origin.url("/a/b/index.m3u8"), std::nullopt);
    ASSERT_TRUE(wait_for_first_frame()) << ffmpeg_log();
    past_warmup();
    press(BTN_EAST);
    std::this_thread::sleep_for(1500ms);
    press(BTN_SOUTH);
    const PlaybackOutcome outcome = finish();
    EXPECT_EQ(outcome.action, PlaybackAction::Exited);
    EXPECT_GT(frames, 10);
    EXPECT_EQ(header_shown, frames) << "the overlay's header must reach the screen";
    EXPECT_EQ(cleared_outside, 0) << "transparent pixels went over the picture";
    EXPECT_TRUE(pipeline_gone());
}

}  // namespace
}  // namespace qz
