/*
 * Checks that InputFile and the other file readers (readFileBytes, readFileText, MappedFile)
 * refuse anything that is not a regular file. Each test builds its fixtures in a temporary home: a
 * folder, a named pipe, a symbolic link to a device, a missing name, and a sparse file of 1.2 GB.
 * Sizes are checked against a bound taken from the file's metadata before any byte is read, and
 * expectHeader matches the file's leading bytes. The last test changes the process-wide archive
 * limit and puts the default back when it ends.
 */
#include "Platform/InputFile.hpp"
#include "Platform/FileUtil.hpp"
#include "Platform/MappedFile.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The binary stream writes the text byte for byte, and it is flushed and closed when out leaves
// scope, so the file is complete before the caller opens it.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Everything that is not a regular file is refused by every way of reading a file, without
// waiting (a named pipe with no writer) and without reading (a device that never ends).
TEST(InputFile, WhatIsNoRegularFileIsRefusedByEveryReaderAtOnce) {
    testing::TempHome home;
    const auto folder = home.home().root();
    fs::create_directory(folder / "folder.bin");
    // With no writer, a plain read-only open of this pipe would block, so the readers must refuse
    // it before opening it that way.
    ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);
    // The fixture is a symbolic link, so the readers must follow it to find the device. That is
    // why the expected reason is "it is a device" and not a complaint about the link.
    fs::create_symlink("/dev/zero", folder / "zero.bin");
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"folder.bin", "it is a folder"}, Case{"pipe.bin", "it is a named pipe"},
                          Case{"zero.bin", "it is a device"}, Case{"missing.bin", "No such file"}}) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        const auto opened = InputFile::open(path);
        ASSERT_FALSE(opened);
        // The reason only has to appear somewhere in the message. For the missing file it is the
        // system's error text.
        EXPECT_NE(opened.error().message.find(c.reason), std::string::npos) << opened.error().message;
        // The error carries the path exactly as it was passed in.
        EXPECT_EQ(opened.error().file, path.string());
        EXPECT_FALSE(InputFile::checkRegular(path));
        EXPECT_FALSE(readFileBytes(path));
        EXPECT_FALSE(readFileText(path));
        EXPECT_FALSE(MappedFile::open(path));
    }
}

TEST(InputFile, ABoundIsCheckedBeforeReadingAndTheHeaderBeforeTheRest) {
    testing::TempHome home;
    const auto sparse = home.home().root() / "sparse.bin";
    // 1.2 GB that take no disk: were either check to read the file, the test would take minutes.
    { std::ofstream(sparse).put('x'); }
    // This extends the one-byte file to 1,200,000,000 bytes. On file systems that support holes,
    // the extension takes no disk.
    fs::resize_file(sparse, 1'200'000'000);

    const auto bounded = InputFile::open(sparse, 1'000'000, "archive");
    ASSERT_FALSE(bounded);
    // 1,200,000,000 / 2^30 = 1.117…, shown with one decimal as 1.1 GiB, followed by the exact byte
    // count. The third argument to open names the kind of file in the message.
    EXPECT_NE(
        bounded.error().message.find("the archive is 1.1 GiB (1200000000 bytes), larger than the limit"),
        std::string::npos)
        << bounded.error().message;

    const auto unbounded = InputFile::open(sparse);
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(unbounded->size(), 1'200'000'000u);
    // The sparse file starts with 'x' and then zero bytes, so it fails the header check. The
    // message quotes both the expected header and the description.
    const auto header = unbounded->expectHeader("bplist00", "a binary property list");
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, "not a binary property list (no \"bplist00\" header)");

    // A file shorter than the header, and one that has it.
    const auto shortFile = home.home().root() / "short.bin";
    writeText(shortFile, "bpl");
    // A 3-byte file is shorter than the 8-byte header, and it fails instead of being read past its
    // end.
    EXPECT_FALSE(InputFile::open(shortFile)->expectHeader("bplist00", "a binary property list"));
    const auto good = home.home().root() / "good.bin";
    writeText(good, "bplist00 and the rest");
    // "bplist00 and the rest" is 21 bytes, so a limit of 21 passes and 20 fails: the bound
    // includes its own value.
    const auto file = InputFile::open(good, 21);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->expectHeader("bplist00", "a binary property list"));
    // Checking the header does not move the read position; readText still returns the whole file
    // from its first byte.
    EXPECT_EQ(*file->readText(), "bplist00 and the rest");
    EXPECT_FALSE(InputFile::open(good, 20)); // one byte over
}

TEST(InputFile, TheArchiveLimitDefaultsToOneGibibyteAndZeroLiftsIt) {
    // 1 << 30 is 1,073,741,824 bytes.
    EXPECT_EQ(InputFile::archiveLimit(), std::uint64_t{1} << 30);
    // Zero is stored as kNoLimit, not as a limit of zero bytes.
    InputFile::setArchiveLimit(0);
    EXPECT_EQ(InputFile::archiveLimit(), InputFile::kNoLimit);
    InputFile::setArchiveLimit(4096);
    EXPECT_EQ(InputFile::archiveLimit(), 4096u);
    // The limit is process-wide, so it is restored here to keep it from leaking into other tests
    // in the same binary.
    InputFile::setArchiveLimit(InputFile::kDefaultArchiveLimit);
}

} // namespace
} // namespace velmora
