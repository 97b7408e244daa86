// The version stamp every executable carries: the running program reads its own, FileVersion reads a
// file's, and a copy whose stamp was rewritten in place (as the update's tests publish a "newer" program)
// reports the rewritten version when it runs.
#include "BuildInfo.h"
#include "support/TestDir.h"
#include "toolkit/Paths.h"
#include "toolkit/Version.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rz;
using namespace rz::test;

namespace {

bool SameVersion(const TFileVersion &a, const TFileVersion &b) {
    return a.major == b.major && a.minor == b.minor && a.release == b.release && a.build == b.build;
}

std::string Printed(const TFileVersion &v) {
    return VersionText(v, false);
}

// Builds a record of fixed length, the marker plus a NUL-padded text field, so it can overwrite an
// existing stamp byte for byte.
std::string StampRecord(const std::string &text) {
    std::string record(VersionStampMarker);
    record += text;
    record.resize(VersionStampMarker.size() + VersionStampTextSize, '\0');
    return record;
}

// Offsets of the valid stamps in bytes: the marker followed by a version text and NUL padding.
std::vector<std::size_t> StampOffsets(const std::string &bytes) {
    std::vector<std::size_t> found;
    // The search resumes one byte after each hit, so a marker without a valid text doesn't hide a
    // later stamp.
    for (std::size_t at = bytes.find(VersionStampMarker); at != std::string::npos;
         at = bytes.find(VersionStampMarker, at + 1)) {
        std::string text = bytes.substr(at + VersionStampMarker.size(), VersionStampTextSize);
        std::size_t end = text.find('\0');
        // The text must be non-empty, end in a NUL inside its field and hold only digits and dots
        // before it. With 4.5-beta the first other character is at 3, before the NUL at 8, so the
        // record is skipped.
        if (end == 0 || end == std::string::npos || text.find_first_not_of("0123456789.") < end) continue;
        if (text.find_first_not_of('\0', end) != std::string::npos) continue;
        found.push_back(at);
    }
    return found;
}

} // namespace

TEST(VersionStamp, ParsesVersionTexts) {
    // A part that isn't a number or doesn't fit becomes 0 without disturbing the next ones: 70000
    // gives 0, not the wrapped 4464. Missing parts are 0 and a fifth is ignored.
    const struct {
        const char *text;
        TFileVersion expected;
    } cases[] = {
        {"2.1.5.120", {2, 1, 5, 120}}, {"9.9.0.0", {9, 9, 0, 0}}, {"3.10", {3, 10, 0, 0}}, {"", {0, 0, 0, 0}},
        {"1.x.3", {1, 0, 3, 0}},       {"70000.1", {0, 1, 0, 0}}, // 16-bit parts
        {"1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Printed(ParseVersion(c.text)), Printed(c.expected)) << c.text;
}

TEST(VersionStamp, TheRunningProgramAndItsFileCarryTheBuildsVersion) {
    const TFileVersion build = ParseVersion(build::Version);
    // A file without a stamp also reads as 0.0, so a zero build version would let the comparisons
    // below pass with no stamp present.
    EXPECT_NE(build.major + build.minor, 0) << build::Version;
    EXPECT_TRUE(SameVersion(BuildVersion(), build)) << Printed(BuildVersion());
    EXPECT_TRUE(SameVersion(FileVersion(ExecutablePath()), build)) << Printed(FileVersion(ExecutablePath()));
    EXPECT_EQ(StampOffsets(ReadFile(BuiltProgram("rozoruza-cli"))).size(), 1u)
        << "rozoruza-cli must carry exactly one version stamp";
}

TEST(VersionStamp, APatchedCopyReportsThePatchedVersionWhenRead) {
    TTestDir dir;
    const std::string original = BuiltProgram("rozoruza-cli");
    std::string bytes = ReadFile(original);
    std::vector<std::size_t> offsets = StampOffsets(bytes);
    // The patch below goes to the first offset, so a second stamp would leave it unclear which one
    // the program reads.
    ASSERT_EQ(offsets.size(), 1u);
    const std::size_t size = bytes.size();
    // Replacing equal lengths keeps every later byte of the executable at its offset; the size
    // check after it guards this.
    bytes.replace(offsets[0], VersionStampMarker.size() + VersionStampTextSize, StampRecord("9.9.0.0"));
    ASSERT_EQ(bytes.size(), size);
    const std::string copy = dir / "rozoruza-cli";
    WriteFile(copy, bytes);
    // The copy is run through the shell further down, which needs the execute bit.
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);

    EXPECT_EQ(Printed(FileVersion(copy)), "9.9");
    EXPECT_EQ(VersionText(copy, true), "9.9");
    EXPECT_TRUE(SameVersion(FileVersion(original), ParseVersion(build::Version)));

    std::string printed;
    ASSERT_EQ(RunShell("'" + copy + "' --version", &printed), 0) << printed;
    EXPECT_EQ(printed, "RO-Zoruza 9.9\n");
    ASSERT_EQ(RunShell("'" + original + "' --version", &printed), 0) << printed;
    EXPECT_EQ(printed, std::string("RO-Zoruza ") + VersionText(ParseVersion(build::Version), false) + "\n");
}

TEST(VersionStamp, FilesWithoutAValidStampHaveNoVersion) {
    TTestDir dir;
    // The literal is split because a hex escape takes every hex digit that follows, and the E
    // would become part of it.
    const std::string elf = "\x7f"
                            "ELF";
    const std::size_t chunk = 1 << 20; // the reader's chunk: a stamp across its end is still found
    // The stamp in across-chunks starts at 4 + (chunk - 24) = chunk - 20, so its record runs past
    // the chunk's end. In second-is-valid the first marker has an empty text, and the reader must
    // go on to the next one. The not-an-executable case holds a well-formed stamp but lacks the
    // ELF bytes at the start, so it counts as having none.
    const struct {
        const char *name;
        std::string bytes;
        const char *expected;
    } cases[] = {
        {"stamped", elf + std::string(100, 'x') + StampRecord("4.5.6.7") + "tail", "4.5.6.7"},
        {"across-chunks", elf + std::string(chunk - 4 - 20, 'x') + StampRecord("4.5.6.7"), "4.5.6.7"},
        {"second-is-valid",
         elf + VersionStampMarker.data() + std::string(3, '\0') + "abc" + StampRecord("1.2"), "1.2"},
        {"not-an-executable", "text " + StampRecord("4.5.6.7"), "0.0"},
        {"marker-and-letters", elf + StampRecord("4.5-beta"), "0.0"},
        {"text-after-padding",
         elf + VersionStampMarker.data() + std::string("4.5") + '\0' + "x" + std::string(40, '\0'), "0.0"},
        {"cut-short", elf + StampRecord("4.5").substr(0, 20), "0.0"},
        {"empty", "", "0.0"},
    };
    for (const auto &c : cases) {
        std::string path = dir / c.name;
        WriteFile(path, c.bytes);
        EXPECT_EQ(Printed(FileVersion(path)), c.expected) << c.name;
    }
    // A file that can't be opened gives the same zero version as one without a stamp.
    EXPECT_EQ(Printed(FileVersion(dir / "missing")), "0.0");
}
