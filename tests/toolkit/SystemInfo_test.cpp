#include "toolkit/SystemInfo.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

using namespace rz;

namespace {
std::string Machine(const std::string &name) {
    return rz::test::SourcePath("tests/fixtures/system/" + name);
}
} // namespace

TEST(SystemInfo, AboutBoxLinesOfKnownMachines) {
    struct Case {
        std::string root;
        const char *description, *operatingSystem, *memory;
    } cases[] = {
        {Machine("debian12"), "Debian GNU/Linux 12 (bookworm), Versão 12 (Build 6.1.0-18-amd64)",
         "Sistema operacional de 64 bits", "7,67 GB"},
        // os-release only under usr/lib, single quotes, MemTotal not first.
        {Machine("raspbian32"), "Raspbian GNU/Linux 11 (bullseye), Versão 11 (Build 6.1.21-v7+)",
         "Sistema operacional de 32 bits", "926,08 MB"},
        // No VERSION_ID, no kernel files, no memory file.
        {Machine("sid"), "Debian GNU/Linux trixie/sid", "Sistema operacional de 32 bits", "0,0 B"},
        {Machine("no-such-machine"), "Linux", "Sistema operacional de 32 bits", "0,0 B"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WindowsDescription(c.root), c.description) << c.root;
        EXPECT_EQ(OperatingSystemText(c.root), c.operatingSystem) << c.root;
        EXPECT_EQ(TotalMemoryText(c.root), c.memory) << c.root;
    }
}

TEST(SystemInfo, OsReleaseValuesLoseQuotesAndEscapesCommentsAreSkipped) {
    const auto values = ReadOsRelease(Machine("raspbian32"));
    EXPECT_EQ(values.at("PRETTY_NAME"), "Raspbian GNU/Linux 11 (bullseye)");
    EXPECT_EQ(values.at("VERSION"), "11 \"bullseye\"");
    EXPECT_EQ(values.at("ID_LIKE"), "debian");
    EXPECT_EQ(values.count("# written by the image builder"), 0u);
    EXPECT_EQ(values.size(), 6u);
}

TEST(SystemInfo, TheMachineUnderTestIsDescribed) {
    const std::string description = WindowsDescription();
    EXPECT_FALSE(description.empty());
    EXPECT_NE(description.find("(Build "), std::string::npos) << description;
    const std::string os = OperatingSystemText();
    EXPECT_TRUE(os == "Sistema operacional de 64 bits" || os == "Sistema operacional de 32 bits") << os;
    EXPECT_GT(TotalMemoryBytes(), 0);
    EXPECT_NE(TotalMemoryText(), "0,0 B");
}
