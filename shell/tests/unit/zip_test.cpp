// The rules for ZIP update packages: what is extracted, what is refused before it is written, and
// which file is the installer. Archives are made by libarchive's own ZIP writer.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/system.h"
#include "lib/updater/package.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// One member of a test archive. The defaults in the constructor make a plain file, so most rows
// give just a name and contents; a link passes AE_IFLNK, empty contents and the target.
struct Entry {
    Entry(std::string name_, std::string data_, mode_t type_ = AE_IFREG, std::string link_to_ = {})
        : name(std::move(name_)), data(std::move(data_)), type(type_), link_to(std::move(link_to_)) {}
    std::string name;
    std::string data;
    mode_t type;
    std::string link_to;  // for AE_IFLNK
};

// Builds the archive in memory: libarchive hands its output to the callback, which appends it to
// `out`. Names go in as the test gives them, so `../../outside.exe`, absolute paths and
// backslashes reach extract_zip() uncleaned. Folders get no entry of their own: for `docs/z.msi`
// the extraction has to make `docs` itself.
std::vector<std::uint8_t> make_zip(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Without this the last block is padded with zeros to the full block size, and half of a small
    // archive, as DamagedArchivesAreRefused cuts it, could still hold all of it.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
            auto* bytes = static_cast<const std::uint8_t*>(data);
            static_cast<std::vector<std::uint8_t>*>(sink)->insert(
                static_cast<std::vector<std::uint8_t>*>(sink)->end(), bytes, bytes + size);
            // The callback answers how many bytes it took; zero or less would make libarchive give
            // up the archive.
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link_to.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name << ": " << archive_error_string(a);
        // An entry without contents, such as a link or an empty file, is complete with its header.
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the central directory and flushes the last block through the callback, so
    // `out` is a whole archive only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Every file and folder below `root`, relative to it, in UTF-8 with '/' between folders.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(path_utf8(fs::relative(e.path(), root).generic_string<char8_t>()));
    // The folder iterator promises no order; sorting makes two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// gtest makes a new fixture object for each test, so `root_` is asked for anew before each one and
// removed with all its contents afterwards. Tests with several cases give each case a subfolder,
// to keep one case's files out of another's listing.
class Zip : public ::testing::Test {
protected:
    void SetUp() override { root_ = tests::fresh_test_folder("duvarel-zip"); }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(Zip, RulesOfExtractionAndTheInstallerFound) {
    const std::string not_found = "binary for the current target not found in the archive";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::uint64_t limit;
        std::string error;      // of the extraction; empty: it extracts
        std::string installer;  // what find_installer answers after a good extraction
        std::vector<std::string> extracted;
    } cases[] = {
        {"the one installer, folders not searched",
         {{"b-setup.exe", "nsis"}, {"a-readme.txt", "x"}, {"docs/z.msi", "msi"}},
         1 << 20,
         "",
         "b-setup.exe",
         {"a-readme.txt", "b-setup.exe", "docs", "docs/z.msi"}},
        {"two installers: which one is meant cannot be told",
         {{"b-setup.exe", "nsis"}, {"a-setup.exe", "nsis"}, {"c.msi", "msi"}},
         1 << 20,
         "",
         "the archive holds more than one installer: `a-setup.exe`, `b-setup.exe`, `c.msi`",
         {"a-setup.exe", "b-setup.exe", "c.msi"}},
        {"an msi", {{"Duvarel.msi", "msi"}}, 1 << 20, "", "Duvarel.msi", {"Duvarel.msi"}},
        {"names are UTF-8 whatever the locale",
         {{"Instalação do Duvarel.exe", "nsis"}},
         1 << 20,
         "",
         "Instalação do Duvarel.exe",
         {"Instalação do Duvarel.exe"}},
        {"backslashes are folders",
         {{"docs\\readme.txt", "x"}},
         1 << 20,
         "",
         not_found,
         {"docs", "docs/readme.txt"}},
        {"an upper-case extension is one, as on Windows",
         {{"SETUP.EXE", "x"}},
         1 << 20,
         "",
         "SETUP.EXE",
         {"SETUP.EXE"}},
        {"an empty installer is not one", {{"setup.exe", ""}}, 1 << 20, "", not_found, {"setup.exe"}},
        {"a folder named like an installer is not one",
         {{"x.exe/readme.txt", "x"}},
         1 << 20,
         "",
         not_found,
         {"x.exe", "x.exe/readme.txt"}},
        {"climbing out",
         {{"ok.txt", "x"}, {"../../outside.exe", "x"}},
         1 << 20,
         "invalid Zip archive: the entry `../../outside.exe` points outside the folder",
         "",
         {"ok.txt"}},
        {"climbing out from within",
         {{"docs/../../outside.exe", "x"}},
         1 << 20,
         "invalid Zip archive: the entry `docs/../../outside.exe` points outside the folder",
         "",
         {}},
        {"an absolute path",
         {{"/tmp/abs.exe", "x"}},
         1 << 20,
         "invalid Zip archive: the entry `/tmp/abs.exe` has an absolute path",
         "",
         {}},
        {"a link",
         {{"setup.exe", "", AE_IFLNK, "/etc/passwd"}},
         1 << 20,
         "invalid Zip archive: the entry `setup.exe` is a link",
         "",
         {}},
        {"more than the limit in one entry",
         {{"bomb.exe", std::string(5000, '\0')}},
         4096,
         "invalid Zip archive: the archive unpacks to more than 4096 bytes",
         "",
         {}},
        {"more than the limit in all entries together",
         {{"a.exe", std::string(3000, 'a')}, {"b.exe", std::string(3000, 'b')}},
         4096,
         "invalid Zip archive: the archive unpacks to more than 4096 bytes",
         "",
         {"a.exe"}},
        {"exactly the limit", {{"a.exe", std::string(4096, 'a')}}, 4096, "", "a.exe", {"a.exe"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // three levels down, so that a climb out lands inside the test's own folder, where it shows
        fs::path folder = root_ / std::to_string(n++) / "a" / "b";
        fs::create_directories(folder);
        Status status = extract_zip(make_zip(c.entries), folder, c.limit);
        EXPECT_EQ(status ? "" : status.error(), c.error) << c.name;
        std::vector<std::string> expected{"a", "a/b"};
        for (const std::string& e : c.extracted) expected.push_back("a/b/" + e);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(folder.parent_path().parent_path()), expected) << c.name;
        if (!status) continue;
        auto found = find_installer(folder);
        EXPECT_EQ(found ? path_utf8(found->path.filename()) : found.error(), c.installer) << c.name;
    }
}

// The archive is written correctly and its size fields are then overwritten in place. A declared
// size of 10 is well under the limit of 4096, so a check of the headers alone would let the entry
// through; the bytes that really come out have to be counted.
TEST_F(Zip, EntryLongerThanItDeclaresIsRefused) {
    // an entry whose headers say 10 bytes but whose deflated data unpacks to 100000
    std::vector<std::uint8_t> zip = make_zip({{"bomb.exe", std::string(100000, 'z')}});
    int patched = 0;
    // 46 bytes is the fixed part of a central directory record, which keeps the furthest write, at
    // i + 24 to i + 27, inside the buffer. Local headers and data descriptors come before that
    // directory, so stopping early misses none of them.
    for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
        const std::uint32_t size = 10;
        if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0) {  // central directory: uncompressed size at 24
            std::memcpy(&zip[i + 24], &size, 4);
            ++patched;
        } else if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0) {  // local header: at 22
            std::memcpy(&zip[i + 22], &size, 4);
            ++patched;
        } else if (std::memcmp(&zip[i], "PK\x07\x08", 4) == 0) {  // data descriptor: at 12
            std::memcpy(&zip[i + 12], &size, 4);
            ++patched;
        }
    }
    // One entry has one local header and one central record, plus a data descriptor if the writer
    // used one. Fewer than two patches would mean the archive still tells its true size somewhere
    // that matters.
    ASSERT_GE(patched, 2);
    Status status = extract_zip(zip, root_, 4096);
    // refused, with no more written than the limit allows, whichever notices first: the reader
    // (the entry is longer than it says) or the limit
    EXPECT_TRUE(!status && status.error().starts_with("invalid Zip archive: "))
        << (status ? "" : status.error());
    std::error_code ec;
    EXPECT_LE(fs::file_size(root_ / "bomb.exe", ec), 4096u);
}

// An entry whose headers say 10 bytes but that unpacks to 300000, read 64 KiB at a time: the bound
// lets exactly its bytes through and ends the entry one byte past (the reader's own check on the
// size comes only at the entry's end).
TEST_F(Zip, BoundEndsAnEntryOneBytePast) {
    std::vector<std::uint8_t> zip = make_zip({{"bomb.exe", std::string(300000, 'z')}});
    for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
        const std::uint32_t size = 10;
        if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0) std::memcpy(&zip[i + 24], &size, 4);
        if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0) std::memcpy(&zip[i + 22], &size, 4);
        if (std::memcmp(&zip[i], "PK\x07\x08", 4) == 0) std::memcpy(&zip[i + 12], &size, 4);
    }
    struct Case {
        std::uint64_t limit;
        std::uintmax_t written;
    } cases[] = {{65536, 65536}, {65535, 0}};
    for (const Case& c : cases) {
        fs::path folder = root_ / std::to_string(c.limit);
        fs::create_directories(folder);
        Status status = extract_zip(zip, folder, c.limit);
        EXPECT_EQ(status ? "" : status.error(), "invalid Zip archive: the archive unpacks to more than " +
                                                    std::to_string(c.limit) + " bytes");
        EXPECT_EQ(fs::file_size(folder / "bomb.exe"), c.written);
    }
}

// Cuts one good archive at several lengths. The record that closes a ZIP is its last part, so each
// cut loses it; even empty input has to be an error and not an archive without files.
TEST_F(Zip, DamagedArchivesAreRefused) {
    std::vector<std::uint8_t> whole = make_zip({{"setup.exe", std::string(5000, 'x')}});
    for (std::size_t size : {std::size_t{0}, std::size_t{30}, std::size_t{60}, whole.size() / 2}) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        // The target folder is not made beforehand here, and the error must still be the one about
        // the archive.
        Status status = extract_zip(cut, root_ / std::to_string(size), 1 << 20);
        EXPECT_TRUE(!status && status.error().starts_with("invalid Zip archive: ")) << size;
    }
}

// Names Windows would read as other ones: it drops trailing dots and spaces (".. " is ".."), takes
// "a:b" as a stream of "a" and "CON" as a device. Refused there before anything is written; on
// other systems they are plain names.
TEST_F(Zip, NamesWindowsReadsAsOthers) {
    // Known when compiling, yet tested with a plain `if`, so both branches are compiled on each
    // system.
    const bool windows = fs::path::preferred_separator == '\\';
    const char* names[] = {"docs/.. /.. /.. /outside.exe",
                           "docs/x/... /... /outside.exe",
                           "setup.exe.",
                           "setup.exe ",
                           "a.txt:setup.exe",
                           "CON",
                           "nul.txt",
                           "docs/com1/x.exe",
                           "a?.exe"};
    int n = 0;
    // Copied into a std::string, since the expected message below is joined with `+`.
    for (const std::string name : names) {
        fs::path top = root_ / std::to_string(n++);
        fs::path folder = top / "a" / "b";
        fs::create_directories(folder);
        Status status = extract_zip(make_zip({{name, "x"}}), folder, 1 << 20);
        if (!windows) {
            EXPECT_TRUE(status) << name;
            continue;
        }
        EXPECT_EQ(status ? "" : status.error(),
                  "invalid Zip archive: the entry `" + name + "` has a name this system cannot keep");
        // Only the test's own folders may be there: for `docs/com1/x.exe` the whole name is judged
        // before `docs` is made.
        EXPECT_EQ(tree(top), (std::vector<std::string>{"a", "a/b"})) << name;
    }
}

// 1 MiB times a hundred is 100 MiB, so the floor of 256 MiB applies, as it does for an empty
// package; 10 MiB gives 1000 MiB. The two rules meet at 2.56 MiB.
TEST(ZipLimit, HundredfoldThePackageAndAtLeast256MiB) {
    EXPECT_EQ(zip_unpack_limit(0, UpdaterLimits{}), 256u << 20);
    EXPECT_EQ(zip_unpack_limit(1 << 20, UpdaterLimits{}), 256u << 20);
    EXPECT_EQ(zip_unpack_limit(10 << 20, UpdaterLimits{}), 1000ull << 20);
}

}  // namespace
}  // namespace duvarel
