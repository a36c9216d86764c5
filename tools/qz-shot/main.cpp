// qz-shot: renders what the program draws into an in-memory back buffer and
// writes it as a PNG file, for people to look at and for tests to probe.
//
//   qz-shot --specimen [--size WxH] --out FILE.png [--rgba]
//   qz-shot --catalog URL [--update URL] [--play-fails] [--clock HH:MM] [--size WxH] [--script "STEP;..."]
//           --out FILE.png
//   qz-shot --overlay [--size WxH] [--clock HH:MM] --title T --label L --position-ms P --duration-ms D [--paused]
//           [--message TEXT] [--over IMAGE] --out FILE.png
//
// Each mode is one entry of MODES; the options are shared by all of them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/png_writer.h"
#include "shot.h"

namespace qz::shot {
namespace {

// One row of the mode table. parse_args matches an argument against flag exactly, and main then
// calls run with the finished Options. When takes_value is set, the next argument is consumed into
// Options::mode_value.
struct Mode {
    std::string_view flag;
    bool takes_value;
    std::string_view summary;
    int (*run)(const Options&);
    bool own_options = false;  // unknown arguments go to the mode in Options::mode_args
};

// print_usage lists the modes in this order. Only --overlay sets own_options, so it is the only
// mode that accepts arguments parse_args does not know. The line break and padding inside its
// summary continue that text under the summary column.
constexpr Mode MODES[] = {
    {"--specimen", false, "every interface text at its size and each drawing primitive", run_specimen},
    {"--catalog", true, "the real program against the catalog at URL, driven by --script", run_catalog},
    {"--overlay", false, "one playback overlay frame with its alpha; its own options: --title T --label L\n"
                  "                  --position-ms P --duration-ms D [--paused] [--message TEXT] [--over IMAGE]", run_overlay, true},
};

// Upper bound for each side of --size, checked by parse_side.
constexpr uint32_t MAX_SIDE = 16384;

void print_usage(FILE* to) {
    std::fprintf(to, "usage: qz-shot MODE [--size WxH] [--script STEPS] --out FILE.png [--rgba]\nmodes:\n");
    for (const Mode& m : MODES) {
        // The flag is padded to 12 columns, followed by " URL" or four spaces, so every summary
        // starts in the same column. The views are printed with an explicit length because they
        // need not end in a NUL.
        std::fprintf(to, "  %-12.*s%s %.*s\n", int(m.flag.size()), m.flag.data(), m.takes_value ? " URL" : "    ",
                     int(m.summary.size()), m.summary.data());
    }
    std::fprintf(to,
                 "options:\n  --size WxH   back buffer size, default 1280x720\n"
                 "  --out FILE   PNG file to write after the script\n  --rgba       keep the alpha byte (default RGB)\n"
                 "  --script S   steps separated by ';': a button (Up Down Left Right A B X Y L1 R1 L2 R2\n"
                 "               Select Start Menu), wait:MS (run the loop MS ms), shot:FILE.png\n"
                 "  --update URL update manifest URL for this run (--catalog)\n"
                 "  --play-fails every chosen episode ends as a stream that could not be played (--catalog)\n"
                 "  --clock HH:MM the time of day the status shows (default: no clock, so that\n"
                 "               pictures do not depend on when they are taken); --catalog, --overlay\n");
}

// Accepts only 1 to 5 plain digits, so v is at most 99999 and cannot overflow. For example, "720"
// gives 720, while "0", "+5" and "16385" are refused. out is left untouched on refusal.
bool parse_side(std::string_view text, uint32_t& out) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v == 0 || v > MAX_SIDE) return false;
    out = v;
    return true;
}

// Splits at the first 'x': "1280x720" gives 1280 by 720, while "1280x720x3" fails on the height
// "720x3". A width may already be stored when the height fails, but parse_args then refuses the
// whole command line.
bool parse_size(std::string_view text, Options& o) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    return parse_side(text.substr(0, x), o.width) && parse_side(text.substr(x + 1), o.height);
}

bool valid_clock(std::string_view t) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Comparing the two-character texts works because each half is exactly two digits. For
    // example, "24:00" and "09:60" are refused.
    return t.size() == 5 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]) &&
           t.substr(0, 2) <= "23" && t.substr(3) <= "59";
}

// Points into the static table, so the result stays valid for the whole run. Returns nullptr for
// any argument that is not a mode flag.
const Mode* find_mode(std::string_view flag) {
    for (const Mode& m : MODES) {
        if (m.flag == flag) return &m;
    }
    return nullptr;
}

// Options, or the reason the command line is refused.
std::variant<Options, std::string> parse_args(const std::vector<std::string_view>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Only says that another argument exists. Whatever it is, even a flag such as "--out", it
        // is taken as the value.
        const bool has_value = i + 1 < args.size();
        if (const Mode* m = find_mode(a)) {
            // A second mode flag is refused even when it repeats the first.
            if (!o.mode.empty()) return "only one mode at a time (" + o.mode + " and " + std::string(a) + ")";
            o.mode = a;
            if (m->takes_value) {
                if (!has_value || args[i + 1].empty()) return std::string(a) + " needs a value";
                o.mode_value = args[++i];
            }
        } else if (a == "--size") {
            // The ++i runs only when has_value is true, because of the short-circuit.
            if (!has_value || !parse_size(args[++i], o))
                return "--size needs WxH, each side 1 to " + std::to_string(MAX_SIDE);
        } else if (a == "--out") {
            if (!has_value || args[i + 1].empty()) return "--out needs a file name";
            o.out = args[++i];
        } else if (a == "--script") {
            // Unlike --out and --update, an empty script is allowed.
            if (!has_value) return "--script needs steps";
            o.script = args[++i];
        } else if (a == "--update") {
            if (!has_value || args[i + 1].empty()) return "--update needs a URL";
            o.update_url = args[++i];
        } else if (a == "--play-fails") {
            o.play_fails = true;
        } else if (a == "--clock") {
            // The value is checked before i moves past it.
            if (!has_value || !valid_clock(args[i + 1])) return std::string("--clock needs HH:MM");
            o.clock = args[++i];
        } else if (a == "--rgba") {
            o.rgba = true;
        } else {
            // Collected in order and judged only after the loop, because the mode flag may come
            // after them.
            o.mode_args.push_back(a);
        }
    }
    if (o.mode.empty()) return std::string("no mode given");
    // find_mode cannot fail here, since o.mode was set only from a matched flag.
    if (!o.mode_args.empty() && !find_mode(o.mode)->own_options)
        return "unknown argument: " + std::string(o.mode_args.front());
    if (o.out.empty()) return std::string("--out FILE is required");
    return o;
}

}  // namespace

LocalClock shot_clock(const Options& o) {
    if (o.clock.empty()) return {};
    // valid_clock has already guaranteed digits at positions 0, 1, 3 and 4. For example, "07:45"
    // gives hour 7 and minute 45, with seconds fixed at 0.
    const int hour = (o.clock[0] - '0') * 10 + (o.clock[1] - '0');
    const int minute = (o.clock[3] - '0') * 10 + (o.clock[4] - '0');
    return fixed_local_clock({hour, minute, 0});
}

// Returns 0 or 1 as an exit status. Both the error and the success note go to stderr.
int save_png(const Framebuffer& fb, const std::string& path, bool rgba) {
    const PngWriteResult r = write_png(path, fb, rgba ? PngChannels::Rgba : PngChannels::Rgb);
    if (!r.ok()) {
        std::fprintf(stderr, "qz-shot: %s\n", r.error.c_str());
        return 1;
    }
    std::fprintf(stderr, "qz-shot: wrote %s (%ux%u)\n", path.c_str(), fb.width(), fb.height());
    return 0;
}

}  // namespace qz::shot

int main(int argc, char** argv) {
    using namespace qz::shot;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // --help is looked for before parsing, so it prints usage and exits 0 even among arguments
    // that would be refused.
    for (std::string_view a : args) {
        if (a == "--help" || a == "-h") {
            print_usage(stdout);
            return 0;
        }
    }
    auto parsed = parse_args(args);
    if (const std::string* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "qz-shot: %s\n", error->c_str());
        print_usage(stderr);
        // 2 marks a refused command line, the same status the modes return for their own bad
        // arguments.
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    // The chosen mode's result becomes the exit status.
    return find_mode(options.mode)->run(options);
}
