// What a download reads from curl: the response heads of curl -i (the size
// of a file and whether a resumed answer is one), and what each way of
// failing means for the episode.
#include "download/transfer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace qz {
namespace {

struct HeadsCase {
    const char* name;
    // Every row ends with the four-byte body "BODY", so the heads end at output.size() - 4.
    std::string output;  // what curl -i wrote: heads, then the body "BODY"
    int status;
    std::optional<uint64_t> file_size;
};

class Heads : public ::testing::TestWithParam<HeadsCase> {};

// Fed whole and one byte at a time, the heads end where the body starts.
TEST_P(Heads, FindTheFinalAnswerAndWhereTheBodyStarts) {
    const HeadsCase& c = GetParam();
    const size_t body_at = c.output.size() - 4;
    ResponseHeads whole;
    EXPECT_EQ(whole.feed(c.output), body_at);
    EXPECT_EQ(whole.status(), c.status);
    EXPECT_EQ(whole.file_size(), c.file_size);

    ResponseHeads bytes;
    std::optional<size_t> used;
    size_t i = 0;
    for (; i < c.output.size() && !used; ++i)
        used = bytes.feed(c.output.substr(i, 1));
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(i - 1 + *used, body_at);
    EXPECT_TRUE(bytes.complete());
    EXPECT_EQ(bytes.file_size(), c.file_size);
}

// Redirect and 100 Continue heads are passed over, so the final answer's status and length count.
// A 206 takes its size from the Content-Range total and gets none when the total is "*". Bare LF
// lines are accepted, and header names match in any case.
INSTANTIATE_TEST_SUITE_P(
    Table, Heads,
    ::testing::Values(
        HeadsCase{"Plain200", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\nBODY", 200, 1234},
        HeadsCase{"Resumed206", "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 100-1233/1234\r\n\r\nBODY", 206,
                  1234},
        HeadsCase{"RedirectThenFile",
                  "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 5\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Length: 77\r\n\r\nBODY",
                  200, 77},
        HeadsCase{"ContinueThenFile", "HTTP/1.1 100 Continue\r\n\r\nHTTP/2 200\r\ncontent-length: 9\r\n\r\nBODY", 200,
                  9},
        HeadsCase{"NoLength", "HTTP/1.0 200 OK\nServer: x\n\nBODY", 200, std::nullopt},
        HeadsCase{"UnknownTotal", "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/*\r\n\r\nBODY", 206,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// feed returns nothing while the heads are incomplete; about 70 KB of filler lines must mark them
// failed, never complete.
TEST(Heads, AnEndlessHeadFails) {
    ResponseHeads heads;
    EXPECT_FALSE(heads.feed("HTTP/1.1 200 OK\r\n"));
    const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    for (int i = 0; i < 70 && !heads.failed(); ++i)
        EXPECT_FALSE(heads.feed(filler));
    EXPECT_TRUE(heads.failed());
    EXPECT_FALSE(heads.complete());
}

// Each TransferEnd is braced as curl exit code, errno and an oversize flag. Curl codes, including
// unknown ones shown with their number, are retried; ENOSPC and EIO are card write failures and
// are not retried, and the oversize flag and curl 63 share one message. Every failure carries a
// non-empty log text.
TEST(TransferFailure, NetworkFailuresAreRetriedCardFailuresAreNot) {
    struct Case {
        TransferEnd end;
        std::string card_text;
        bool retry;
    };
    const Case cases[] = {
        {{7, 0, false}, "Không kết nối được máy chủ", true},
        {{22, 0, false}, "Máy chủ báo lỗi", true},
        {{28, 0, false}, "Mạng quá chậm hoặc mất kết nối", true},
        {{18, 0, false}, "Mất kết nối khi đang tải", true},
        {{-1, 0, false}, "Lỗi tải", true},
        {{35, 0, false}, "Lỗi tải (curl 35)", true},
        {{0, ENOSPC, false}, "Thẻ nhớ không đủ chỗ trống", false},
        {{0, EIO, false}, "Không ghi được vào thẻ nhớ", false},
        {{0, 0, true}, "Tập quá lớn (trên 8 GB)", false},
        {{63, 0, false}, "Tập quá lớn (trên 8 GB)", false},
    };
    for (const Case& c : cases) {
        const TransferFailure failure = describe_transfer_failure(c.end);
        EXPECT_EQ(failure.what.card_text, c.card_text) << c.end.exit_code;
        EXPECT_EQ(failure.retry, c.retry) << c.end.exit_code;
        EXPECT_FALSE(failure.what.log_text.empty());
    }
    EXPECT_TRUE((TransferEnd{0, 0, false}).ok());
}

}  // namespace
}  // namespace qz
