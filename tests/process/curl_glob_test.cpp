// ctest-labels: host
// Real curl against a loopback server: a URL holding curl's glob syntax is one
// request to one resource, never several transfers or a syntax error.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "process/command.h"
#include "process/curl_args.h"
#include "support/loopback_server.h"

namespace qz {
namespace {

struct GlobFile {
    const char* name;    // file name on the server, glob syntax included
    const char* target;  // the request target the server must see, once
};

void PrintTo(const GlobFile& c, std::ostream* os) { *os << c.name; }

class CurlGlob : public ::testing::TestWithParam<GlobFile> {};

TEST_P(CurlGlob, OneRequestPerCall) {
    test::StaticServer server;
    ASSERT_TRUE(server.running()) << server.error();
    const GlobFile& c = GetParam();
    server.put(c.name, "poster bytes");

    const std::string url = server.url(std::string("/") + c.name);
    for (const auto& args : {curl_args_poster(url), curl_args_catalog(url)}) {
        auto run = run_capture("curl", args);
        auto* out = std::get_if<CommandOutput>(&run);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->status, 0) << out->stderr_data;
        EXPECT_EQ(out->stdout_data, "poster bytes");
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{c.target, c.target}));
}

INSTANTIATE_TEST_SUITE_P(Urls, CurlGlob,
                         ::testing::Values(GlobFile{"p[1-4].jpg", "/p%5B1-4%5D.jpg"},
                                           GlobFile{"{a,b}.jpg", "/%7Ba,b%7D.jpg"},
                                           GlobFile{"open{brace.jpg", "/open%7Bbrace.jpg"},
                                           GlobFile{"x[1-100000000]y.jpg", "/x%5B1-100000000%5Dy.jpg"},
                                           GlobFile{"all[1-2]{c,d}}.jpg", "/all%5B1-2%5D%7Bc,d%7D%7D.jpg"}),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

}  // namespace
}  // namespace qz
