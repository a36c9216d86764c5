// The zip listing that decides whether a package may be unpacked: archives
// built byte by byte (stored entries), then spoiled one way at a time, and
// the real test packages as made by Python's zipfile.
#include "update/zip_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

// mode goes into the high 16 bits of the central record's external attributes. data is stored
// uncompressed, with both sizes equal to its length.
struct Entry {
    std::string name;
    uint32_t mode = S_IFREG | 0644;
    std::string data = "x";
    std::string local_name = {};  // when set, the local header names this instead
    std::string extra = {};       // extra fields of both headers
};

// One extra field: id, length, data.
std::string extra_field(uint16_t id, const std::string& data) {
    // Header fields are little-endian, low byte first; for example, id 0x5455 with five data bytes
    // gives 55 54 05 00, followed by the data.
    std::string f;
    f += static_cast<char>(id & 0xff);
    f += static_cast<char>(id >> 8);
    f += static_cast<char>(data.size() & 0xff);
    f += static_cast<char>(data.size() >> 8);
    return f + data;
}

// Writes little-endian as zip fields are, and put32 writes its low half first, so 0x12345678 comes
// out as 78 56 34 12.
void put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8);
}
void put32(std::string& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v & 0xffff));
    put16(b, static_cast<uint16_t>(v >> 16));
}

// A plain archive of stored entries (CRCs are not checked by the listing).
std::string make_zip(const std::vector<Entry>& entries, const std::string& comment = "") {
    // Local headers and data go into out while the matching central records collect in central.
    // The directory then follows the data, and a 22-byte end record plus the comment closes the
    // file.
    std::string out, central;
    for (const Entry& e : entries) {
        const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
        // The central record stores where its local header starts, so a reader can check that the
        // two agree.
        const auto offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        // Version 20 needed, then flags, method 0 (stored), time and date, all zero.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, e.data.size()), put32(out, e.data.size());
        // The local header takes its name length from local_name, so LocalNameDiffers can make the
        // two headers disagree while the central record keeps e.name.
        put16(out, local_name.size()), put16(out, e.extra.size());
        out += local_name + e.extra + e.data;

        put32(central, 0x02014b50);
        // In 0x0314 the high byte 3 marks a Unix host, which ReadsNamesAndModesInOrder reads back
        // as made_by >> 8; the low byte 0x14 is 20.
        put16(central, 0x0314), put16(central, 20), put16(central, 0), put16(central, 0);
        put16(central, 0), put16(central, 0);
        put32(central, 0), put32(central, e.data.size()), put32(central, e.data.size());
        put16(central, e.name.size()), put16(central, e.extra.size()), put16(central, 0), put16(central, 0);
        put16(central, 0);
        // With name length at 28 bytes into the record, the local offset lands at 42, the two
        // spots that NameRunsIntoTheEndRecord and LocalHeaderOffsetWrong spoil.
        put32(central, e.mode << 16), put32(central, offset);
        central += e.name + e.extra;
    }
    const auto cd_offset = static_cast<uint32_t>(out.size());
    out += central;
    // End record layout the spoil cases patch: disk number at +4, entries on this disk at +8,
    // total entries at +10, directory size at +12, directory offset at +16 and comment length at
    // +20.
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, entries.size()), put16(out, entries.size());
    put32(out, central.size()), put32(out, cd_offset);
    put16(out, comment.size());
    return out + comment;
}

// One executable, one plain file and one folder, in the order the listing must return them.
const std::vector<Entry> GOOD = {{"bin/qz-nuvalto-native64", S_IFREG | 0755}, {"launch.sh"}, {"share/", S_IFDIR | 0755}};

TEST(ZipListing, ReadsNamesAndModesInOrder) {
    auto entries = list_zip_entries(make_zip(GOOD, "a comment"));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "bin/qz-nuvalto-native64");
    EXPECT_EQ((*entries)[0].external_attributes >> 16, uint32_t(S_IFREG | 0755));
    EXPECT_EQ((*entries)[0].made_by >> 8, 3);  // Unix
    EXPECT_EQ((*entries)[2].name, "share/");
    // With no entries the archive is just the 22-byte end record, and it still lists, as an empty
    // vector.
    EXPECT_TRUE(list_zip_entries(make_zip({}))->empty());
    // An extended timestamp, as Info-ZIP's zip writes it, is no obstacle.
    auto stamped = list_zip_entries(make_zip({{"launch.sh", S_IFREG | 0755, "x", "",
                                               extra_field(0x5455,
                                                           "\x01"
                                                           "abcd")}}));
    ASSERT_TRUE(stamped.has_value());
    EXPECT_EQ(stamped->at(0).name, "launch.sh");
}

struct SpoilCase {
    const char* name;
    std::function<std::string()> bytes;
};
void PrintTo(const SpoilCase& c, std::ostream* os) { *os << c.name; }

class ZipListingRefuses : public ::testing::TestWithParam<SpoilCase> {};

// Each case must be refused by the listing itself, before any per-entry check runs.
TEST_P(ZipListingRefuses, WhatUnzipMightReadDifferently) { EXPECT_FALSE(list_zip_entries(GetParam().bytes())); }

std::string good() { return make_zip(GOOD); }
// Overwrites width bytes at position at in little-endian order, on a copy, so each case spoils
// exactly one field.
std::string with(std::string b, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return b;
}
// Holds only with an empty comment, which every archive patched here has.
size_t end_record(const std::string& b) { return b.size() - 22; }

// CountsDisagree changes only the entries-on-this-disk count, SecondDisk sets the disk number to
// 1, and DirectorySizeOverflows claims a directory size that runs far past the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipListingRefuses,
    ::testing::Values(
        SpoilCase{"Empty", [] { return std::string(); }},
        SpoilCase{"HtmlPage", [] { return std::string("<html><body>404 Not Found</body></html>\n"); }},
        SpoilCase{"CutInHalf", [] { return good().substr(0, good().size() / 2); }},
        SpoilCase{"EndRecordCutShort", [] { return good().substr(0, good().size() - 1); }},
        SpoilCase{"TrailingBytes", [] { return good() + "junk"; }},
        SpoilCase{"DataBeforeTheArchive", [] { return "MZ prefix" + good(); }},
        SpoilCase{"CommentLongerThanTheFile", [] { return with(good(), end_record(good()) + 20, 5, 2); }},
        SpoilCase{"MoreEntriesClaimed",
                  [] {
                      // Both entry counts say 4 while the directory holds 3 records; the counts
                      // agree with each other, so only the comparison against the records catches
                      // it.
                      auto b = with(good(), end_record(good()) + 8, 4, 2);
                      return with(b, end_record(b) + 10, 4, 2);
                  }},
        SpoilCase{"FewerEntriesClaimed",
                  [] {
                      // Both counts say 2 while 3 records follow, so a reader that stopped at the
                      // claimed count would miss the last entry.
                      auto b = with(good(), end_record(good()) + 8, 2, 2);
                      return with(b, end_record(b) + 10, 2, 2);
                  }},
        SpoilCase{"CountsDisagree", [] { return with(good(), end_record(good()) + 8, 2, 2); }},
        SpoilCase{"SecondDisk", [] { return with(good(), end_record(good()) + 4, 1, 2); }},
        SpoilCase{"DirectoryOffsetPastTheEnd", [] { return with(good(), end_record(good()) + 16, 0xfffffff0u, 4); }},
        SpoilCase{"DirectorySizeOverflows", [] { return with(good(), end_record(good()) + 12, 0xffffffffu, 4); }},
        SpoilCase{"Zip64Markers",
                  [] {
                      // Entry counts of 0xffff and a directory offset of 0xffffffff are the values
                      // that make a reader look for a Zip64 record, which this archive does not
                      // have.
                      auto b = with(good(), end_record(good()) + 8, 0xffff, 2);
                      b = with(b, end_record(b) + 10, 0xffff, 2);
                      return with(b, end_record(b) + 16, 0xffffffffu, 4);
                  }},
        SpoilCase{"LocalNameDiffers",
                  [] {
                      // The central name is harmless while the local header names a path that
                      // climbs out of the folder.
                      return make_zip({{"share/readme.txt", S_IFREG | 0644, "x", "../x.txt"}});
                  }},
        SpoilCase{"LocalHeaderOffsetWrong",
                  [] {
                      // The first central record's local offset, 42 bytes into it.
                      const std::string b = good();
                      // The low 16 bits of the directory offset are enough, because good() is far
                      // shorter than 64 KiB.
                      const size_t cd = static_cast<uint8_t>(b[end_record(b) + 16]) |
                                        static_cast<uint8_t>(b[end_record(b) + 17]) << 8;
                      // 3 points inside the first local header, not at its start at offset 0.
                      return with(b, cd + 42, 3, 4);
                  }},
        SpoilCase{"NameRunsIntoTheEndRecord",
                  [] {
                      const std::string b = make_zip({{"a"}});
                      // A one-entry archive's central record is 46 fixed bytes plus the one-byte
                      // name, so it starts 47 bytes before the end record.
                      const size_t cd = end_record(b) - 47;
                      // A name length of 200 makes the name run past the record's end, into and
                      // beyond the end record.
                      return with(b, cd + 28, 200, 2);
                  }},
        // unzip would write the entry under the Unicode path, not the name checked.
        SpoilCase{"UnicodePathField",
                  [] {
                      // The name that is checked is safe.txt, while the 0x7075 extra field carries
                      // a different path.
                      return make_zip({{"safe.txt", S_IFREG | 0644, "x", "", extra_field(0x7075, "\x01....../evil")}});
                  }},
        SpoilCase{"UnicodePathAfterATimestamp",
                  [] {
                      // The 0x7075 field comes second, so the listing must walk every extra field,
                      // not only the first.
                      return make_zip({{"safe.txt", S_IFREG | 0644, "x", "",
                                        extra_field(0x5455,
                                                    "\x01"
                                                    "abcd") +
                                            extra_field(0x7075, "\x01....x")}});
                  }},
        SpoilCase{"CentralSignatureSpoiled",
                  [] {
                      // Only the four signature bytes of the single central record change; all
                      // lengths and offsets stay consistent.
                      const std::string b = make_zip({{"a"}});
                      return with(b, end_record(b) - 47, 0x12345678u, 4);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryCase {
    const char* name;
    Entry entry;
    bool safe;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ZipEntrySafety : public ::testing::TestWithParam<EntryCase> {};

// Only name and mode are set, so unsafe_zip_entry must decide from these two alone.
TEST_P(ZipEntrySafety, OnlyPlainRelativeFilesAndFolders) {
    const EntryCase& c = GetParam();
    ZipEntry e;
    e.name = c.entry.name;
    e.external_attributes = c.entry.mode << 16;
    // On a mismatch the message shows the reason given, or "safe" when none was given.
    EXPECT_EQ(!unsafe_zip_entry(e).has_value(), c.safe) << unsafe_zip_entry(e).value_or("safe");
}

// A mode of 0, as DOS-made archives have, passes as a plain file. Backslash counts as a separator,
// so a .. part between backslashes is refused just like one between slashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipEntrySafety,
    ::testing::Values(EntryCase{"File", {"bin/qz-nuvalto-native64"}, true},
                      EntryCase{"Folder", {"share/", S_IFDIR | 0755}, true},
                      EntryCase{"NoModeFromDos", {"launch.sh", 0}, true},
                      EntryCase{"DotsInsideANameAreFine", {"a..b/..c/d..", S_IFREG | 0644}, true},
                      EntryCase{"CurrentFolderPart", {"./launch.sh"}, true},
                      EntryCase{"Empty", {""}, false},
                      EntryCase{"Absolute", {"/etc/passwd"}, false},
                      EntryCase{"AbsoluteBackslash", {"\\etc\\passwd"}, false},
                      EntryCase{"DriveLetter", {"C:evil"}, false},
                      EntryCase{"ParentAtStart", {"../escaped.txt"}, false},
                      EntryCase{"ParentInside", {"sub/../../escaped2.txt"}, false},
                      EntryCase{"ParentAtEnd", {"sub/.."}, false},
                      EntryCase{"ParentAlone", {".."}, false},
                      EntryCase{"ParentWithBackslash", {"sub\\..\\..\\x"}, false},
                      EntryCase{"NulByte", {std::string("bin/a\0b", 7)}, false},
                      EntryCase{"Symlink", {"share/link", S_IFLNK | 0777}, false},
                      EntryCase{"Fifo", {"share/fifo", S_IFIFO | 0644}, false},
                      EntryCase{"Device", {"dev", S_IFBLK | 0644}, false},
                      EntryCase{"Socket", {"sock", S_IFSOCK | 0644}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The packages the update tests serve, as Python's zipfile writes them.
TEST(ZipListing, ReadsTheTestPackages) {
    test::TempDir dir;
    // The listing accepts traversal.zip, absolute.zip and symlink.zip structurally, and the
    // per-entry check flags them.
    test::make_update_packages(dir / "p", "/tmp/qz-abs.txt");
    auto list = [&](const char* name) { return list_zip_entries(test::read_file(dir / (std::string("p/") + name))); };
    auto any_unsafe = [](const std::vector<ZipEntry>& entries) {
        for (const auto& e : entries) {
            if (unsafe_zip_entry(e)) return true;
        }
        return false;
    };
    for (const char* name : {"good.zip", "noprogram.zip", "badcrc.zip", "older.zip", "noversion.zip"}) {
        auto entries = list(name);
        ASSERT_TRUE(entries.has_value()) << name;
        EXPECT_FALSE(any_unsafe(*entries)) << name;
    }
    // good.zip must list all six of its entries.
    EXPECT_EQ(list("good.zip")->size(), 6u);
    for (const char* name : {"traversal.zip", "absolute.zip", "symlink.zip"}) {
        auto entries = list(name);
        ASSERT_TRUE(entries.has_value()) << name;
        EXPECT_TRUE(any_unsafe(*entries)) << name;
    }
    // badcrc.zip lists above because CRCs are not checked here, while corrupt.zip and html.zip
    // fail the structural checks themselves.
    EXPECT_FALSE(list("corrupt.zip").has_value());
    EXPECT_FALSE(list("html.zip").has_value());
}

}  // namespace
}  // namespace qz
