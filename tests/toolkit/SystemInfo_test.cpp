/*
 * Checks what the program reports about the machine: system, processor, firmware, serials,
 * autostart entries and the limits on processors and memory. Most functions take a root folder, so
 * the tests point them at stored machine trees or at trees written file by file, and expect exact
 * texts even where files are missing. Calls without a root read the running machine, so there the
 * tests check the form of a value or compare it with another function's. Environment variables and
 * the program folder are process-wide, so helper objects hold them for the length of a test or
 * block.
 */
#include "toolkit/SystemInfo.h"

#include "settings/SettingsFixture.h"
#include "support/TestDir.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace rz;

namespace {
// The result is passed as the root that stands in for "/". A name without a folder is allowed and
// acts as a machine with no files.
std::string Machine(const std::string &name) {
    return rz::test::SourcePath("tests/fixtures/system/" + name);
}
} // namespace

// Each text degrades on its own: without a kernel release the Build part goes, without any system
// file the name is just Linux, the width falls back to 32 bits and the memory to zero. Sizes take
// the unit that fits and a decimal comma.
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
        {Machine("pi4-64"), "Debian GNU/Linux 12 (bookworm), Versão 12 (Build 6.1.0-rpi7-rpi-v8)",
         "Sistema operacional de 64 bits", "0,0 B"},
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

// Uses at(), so a missing key fails the test by exception. The escaped quotes inside VERSION must
// stay as plain quotes while the enclosing ones go.
TEST(SystemInfo, OsReleaseValuesLoseQuotesAndEscapesCommentsAreSkipped) {
    const auto values = ReadOsRelease(Machine("raspbian32"));
    EXPECT_EQ(values.at("PRETTY_NAME"), "Raspbian GNU/Linux 11 (bullseye)");
    EXPECT_EQ(values.at("VERSION"), "11 \"bullseye\"");
    EXPECT_EQ(values.at("ID_LIKE"), "debian");
    EXPECT_EQ(values.count("# written by the image builder"), 0u);
    // The exact count shows that neither the comment nor any other line slipped in as an entry.
    EXPECT_EQ(values.size(), 6u);
}

// Nothing exact can be expected of an unknown machine, so this only rules out the fallback texts:
// the Build part must be there and the memory must not be zero.
TEST(SystemInfo, TheMachineUnderTestIsDescribed) {
    const std::string description = WindowsDescription();
    EXPECT_FALSE(description.empty());
    EXPECT_NE(description.find("(Build "), std::string::npos) << description;
    const std::string os = OperatingSystemText();
    EXPECT_TRUE(os == "Sistema operacional de 64 bits" || os == "Sistema operacional de 32 bits") << os;
    EXPECT_GT(TotalMemoryBytes(), 0);
    EXPECT_NE(TotalMemoryText(), "0,0 B");
}

namespace {

// A machine made up in a temporary folder, file by file.
class TMadeUpMachine {
public:
    // A file that a test does not write is simply missing from the machine, which is how the
    // fallbacks are reached.
    void Write(const std::string &relative, const std::string &bytes) {
        rz::test::WriteFile(m_dir / relative, bytes);
    }
    std::string Root() const { return m_dir.Path(); }
    std::string operator/(const std::string &relative) const { return m_dir / relative; }

private:
    rz::test::TTestDir m_dir;
};

// Sets environment variables for one test and puts the former values back.
class TEnvironment {
public:
    // A null value unsets the variable. A name should stand only once in the list: the former
    // values are put back in list order, so a second entry, which saved the value just set, would
    // win.
    TEnvironment(std::initializer_list<std::pair<const char *, const char *>> values) {
        for (const auto &[name, value] : values) {
            const char *former = std::getenv(name);
            // Copied before the change, since setenv may overwrite the text that getenv points to.
            m_former.emplace_back(name, former ? std::optional<std::string>(former) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    // Objects in nested or later declarations end first, so each one gives back what the one
    // before it had set.
    ~TEnvironment() {
        for (const auto &[name, former] : m_former) {
            if (former)
                ::setenv(name.c_str(), former->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would put the former values back when it ends, while the original is still in use.
    TEnvironment(const TEnvironment &) = delete;
    TEnvironment &operator=(const TEnvironment &) = delete;

private:
    // An empty optional means that the variable did not exist, which is restored by unsetting it
    // and not by an empty text.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_former;
};

// Works out the digest apart from the code under test, so HardwareId is not compared with itself.
// The 16 bytes become 32 small hex digits.
std::string Md5HexOf(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two digits and the closing zero that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The serial a hardware description carries on this machine: the root disk's
// when it has a UUID, else the one of the machine id given.
std::string DiskSerialOrMachineIdSerial(const std::string &machineIdSerial) {
    // The zero serial is what VolumeSerial gives when the file system's UUID is unknown.
    const std::string disk = VolumeSerial("/", true);
    return disk == "0000-0000" ? machineIdSerial : disk;
}

} // namespace

// The fallbacks differ by field: the processor becomes N/A and the date 00/00/0000, while the
// model, the BIOS texts and the machine id stay empty. The machine named sid has none of these
// sources and shows them together.
TEST(SystemInfo, HardwareOfKnownMachines) {
    struct Case {
        std::string root;
        const char *processor, *model, *biosText, *biosVersion, *biosDate, *machineId;
    } cases[] = {
        {Machine("debian12"), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz",
         "LENOVO 20L7S0G400 (ThinkPad T480s)", "LENOVO N22ET80W (1.57 )", "N22ET80W (1.57 )", "15/06/2012",
         "5f3c0a9e21d84b7c9e6a4f1b2c3d4e5f"},
        // No DMI: the board's name from proc/device-tree; the machine id only under dbus.
        {Machine("raspbian32"), "ARMv7 Processor rev 4 (v7l)", "Raspberry Pi 3 Model B Rev 1.2", "", "",
         "00/00/0000", "0b8e7d6c5a4f3e2d1c0b9a8f7e6d5c4b"},
        // A 64-bit ARM kernel names no processor model: the device tree (below sys/firmware) does.
        {Machine("pi4-64"), "Raspberry Pi 4 Model B Rev 1.4", "Raspberry Pi 4 Model B Rev 1.4", "", "",
         "00/00/0000", "ac4e1f0b7d2e4a9c8b3f6e5d4c3b2a19"},
        {Machine("sid"), "N/A", "", "", "", "00/00/0000", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ProcessorName(c.root), c.processor) << c.root;
        EXPECT_EQ(ModelName(c.root), c.model) << c.root;
        EXPECT_EQ(BiosText(c.root), c.biosText) << c.root;
        EXPECT_EQ(BiosVersion(c.root), c.biosVersion) << c.root;
        EXPECT_EQ(BiosDate(c.root), c.biosDate) << c.root;
        // Both date functions must give the same text for a machine.
        EXPECT_EQ(BiosReleaseDate(c.root), c.biosDate) << c.root;
        EXPECT_EQ(MachineId(c.root), c.machineId) << c.root;
    }
}

// The cases fix an order of preference: Hardware wins over Processor with a capital P, and cpu
// model over system type. The device tree serves when cpuinfo names nothing, and a model name made
// of blanks counts as missing, so the last case ends at N/A.
TEST(SystemInfo, ProcessorNameFallsBackThroughTheArmAndMipsLines) {
    struct Case {
        // A null device tree model means that the file is not written.
        const char *cpuinfo, *deviceTreeModel, *expected;
    } cases[] = {
        // The first processor's model name, even when the others differ (big.LITTLE).
        {"processor\t: 0\nmodel name\t: Cortex-A55\n\nprocessor\t: 1\nmodel name\t: Cortex-A76\n", nullptr,
         "Cortex-A55"},
        // Old ARM kernels: "Processor" (capital P) before the processors, "Hardware" after them.
        {"Processor\t: ARMv6-compatible processor rev 7 (v6l)\nprocessor\t: 0\n\nHardware\t: BCM2708\n",
         nullptr, "BCM2708"},
        {"Processor\t: ARMv6-compatible processor rev 7 (v6l)\nprocessor\t: 0\nBogoMIPS\t: 697.95\n", nullptr,
         "ARMv6-compatible processor rev 7 (v6l)"},
        {"system type\t\t: MediaTek MT7621 ver:1 eco:3\nprocessor\t\t: 0\ncpu model\t\t: MIPS 1004Kc V2.15\n",
         nullptr, "MIPS 1004Kc V2.15"},
        {"processor\t: 0\nBogoMIPS\t: 108.00\n", "Pine64 RockPro64 v2.1\0", "Pine64 RockPro64 v2.1"},
        {"processor\t: 0\nmodel name\t:   \n", nullptr, "N/A"},
    };
    for (const Case &c : cases) {
        TMadeUpMachine machine;
        machine.Write("proc/cpuinfo", c.cpuinfo);
        // Device tree strings end in a zero byte in the file. The expected text has none, so the
        // reader must drop it.
        if (c.deviceTreeModel) machine.Write("proc/device-tree/model", std::string(c.deviceTreeModel) + '\0');
        EXPECT_EQ(ProcessorName(machine.Root()), c.expected) << c.cpuinfo;
    }
}

// Parts are trimmed and joined by one space, and an empty or missing part leaves no gap and no
// empty parentheses. A maker's name that the product repeats is kept twice, as in "HP HP ProDesk
// 400 G5 SFF".
TEST(SystemInfo, ModelIsMakerAndProductWithTheFamilyInParentheses) {
    struct Case {
        // Null leaves the file out, while a lone line break writes one without content; both must
        // read as no value.
        const char *vendor, *product, *family, *expected;
    } cases[] = {
        {"Dell Inc.\n", "OptiPlex 7050\n", "\n", "Dell Inc. OptiPlex 7050"},
        {"HP\n", "HP ProDesk 400 G5 SFF\n", "103C_53307F HP ProDesk\n",
         "HP HP ProDesk 400 G5 SFF (103C_53307F HP ProDesk)"},
        {nullptr, "OptiPlex 7050\n", nullptr, "OptiPlex 7050"},
        {"  Acme  \n", "\n", "  Box  \n", "Acme (Box)"},
        // What the firmware says stays, placeholders included.
        {"To Be Filled By O.E.M.\n", "To Be Filled By O.E.M.\n", "To Be Filled By O.E.M.\n",
         "To Be Filled By O.E.M. To Be Filled By O.E.M. (To Be Filled By O.E.M.)"},
        {"System manufacturer\n", "System Product Name\n", "Default string\n",
         "System manufacturer System Product Name (Default string)"},
    };
    for (const Case &c : cases) {
        TMadeUpMachine machine;
        if (c.vendor) machine.Write("sys/class/dmi/id/sys_vendor", c.vendor);
        if (c.product) machine.Write("sys/class/dmi/id/product_name", c.product);
        if (c.family) machine.Write("sys/class/dmi/id/product_family", c.family);
        EXPECT_EQ(ModelName(machine.Root()), c.expected) << c.expected;
    }
}

// The first two fields change places: 06/15/2012 becomes 15/06/2012. A two-digit year above 90
// gets 19 in front, others get 20, so 91 gives 1991 and 90 gives 2090. A text in another form,
// such as year first or a month of one digit, gives the zero date instead of a guess.
TEST(SystemInfo, BiosDateTurnsMonthFirstIntoDayFirstWithFourDigitYears) {
    struct Case {
        const char *firmwareDate, *expected;
    } cases[] = {
        {"06/15/2012\n", "15/06/2012"}, {"01/02/99\n", "02/01/1999"},
        {"01/02/91", "02/01/1991"},     {"01/02/90", "02/01/2090"}, // only years above 90 belong to the 1900s
        {"01/02/05\n", "02/01/2005"},   {" 12/31/2019 \n", "31/12/2019"},
        {"00/00/0000\n", "00/00/0000"}, {nullptr, "00/00/0000"},
        {"\n", "00/00/0000"},           {"2012-06-15\n", "00/00/0000"},
        {"6/15/2012\n", "00/00/0000"},
    };
    for (const Case &c : cases) {
        TMadeUpMachine machine;
        if (c.firmwareDate) machine.Write("sys/class/dmi/id/bios_date", c.firmwareDate);
        EXPECT_EQ(BiosDate(machine.Root()), c.expected) << (c.firmwareDate ? c.firmwareDate : "(missing)");
        EXPECT_EQ(BiosReleaseDate(machine.Root()), c.expected);
    }
}

TEST(SystemInfo, UnreadableFirmwareFilesReadEmpty) {
    TMadeUpMachine machine;
    const std::string dmi = "sys/class/dmi/id/";
    // Folders and FIFOs where files belong cannot be read by anyone (and a FIFO must not hang).
    std::filesystem::create_directories(machine / (dmi + "bios_date"));
    std::filesystem::create_directories(machine / (dmi + "product_family"));
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that does not
    // look at the file type first could wait here for good.
    ASSERT_EQ(::mkfifo((machine / (dmi + "sys_vendor")).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((machine / (dmi + "bios_vendor")).c_str(), 0600), 0);
    // Root-only files, as product_serial is; root itself still reads them.
    machine.Write(dmi + "product_name", "Placa\n");
    machine.Write(dmi + "bios_version", "1.0\n");
    std::filesystem::permissions(machine / (dmi + "product_name"), std::filesystem::perms::none);
    std::filesystem::permissions(machine / (dmi + "bios_version"), std::filesystem::perms::none);
    // Root reads files whatever their mode, so the expected texts depend on who runs the tests.
    const bool readsEverything = ::geteuid() == 0;

    // The maker is a FIFO and the family a folder, so the product alone can remain. In the same
    // way BiosText loses its maker and keeps the version.
    EXPECT_EQ(ModelName(machine.Root()), readsEverything ? "Placa" : "");
    EXPECT_EQ(BiosText(machine.Root()), readsEverything ? "1.0" : "");
    EXPECT_EQ(BiosVersion(machine.Root()), readsEverything ? "1.0" : "");
    EXPECT_EQ(BiosDate(machine.Root()), "00/00/0000");
    EXPECT_EQ(ProcessorName(machine.Root()), "N/A");
    EXPECT_EQ(MachineId(machine.Root()), "");
}

// Hyphens are skipped and eight hex digits taken: 4f2a9c1e is shown as 4F2A-9C1E, or as the
// decimal number 1328192542. The decimal form drops leading zeros, and FFFFFFFF shows that it must
// be unsigned. With fewer than eight hex digits the serial is zero, even if the text has eight
// characters, as in 1a2b3cxx.
TEST(SystemInfo, VolumeSerialIsTheFirstEightHexDigitsOfTheFileSystemUuid) {
    struct Case {
        const char *uuid, *formatted, *number;
    } cases[] = {
        {"4f2a9c1e-7b3d-4e8f-9a0b-1c2d3e4f5a6b", "4F2A-9C1E", "1328192542"}, // ext4, btrfs, xfs
        {"1A2B-3C4D", "1A2B-3C4D", "439041101"},                             // FAT
        {"01D9E2F3A4B5C6D7", "01D9-E2F3", "31056627"},                       // NTFS
        {"ffffffff-0000-0000-0000-000000000000", "FFFF-FFFF", "4294967295"},
        {"", "0000-0000", "0"},
        {"1a2b3c", "0000-0000", "0"},
        {"1a2b3cxx", "0000-0000", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VolumeSerialFromUuid(c.uuid, true), c.formatted) << c.uuid;
        EXPECT_EQ(VolumeSerialFromUuid(c.uuid, false), c.number) << c.uuid;
    }

    // This machine: either its root disk has a UUID or the serial is unknown;
    // both forms tell the same number, and a missing path is its nearest parent's.
    const std::string formatted = VolumeSerial("/", true), number = VolumeSerial("/", false);
    // Fatal, because the lines below cut the text at fixed places and need four digits, a hyphen
    // and four digits.
    ASSERT_EQ(formatted.size(), 9u) << formatted;
    EXPECT_EQ(formatted[4], '-');
    EXPECT_EQ(std::to_string(std::stoul(formatted.substr(0, 4) + formatted.substr(5), nullptr, 16)), number);
    // None of these folders exists, so the search climbs to "/" and must give its serial.
    EXPECT_EQ(VolumeSerial("/no/such/folder/here", true), formatted);
}

// Each part is the sum of the byte values of a text, modulo 10000, in four digits. For
// "15/06/2012" the sum is 495, which gives 0495.
TEST(SystemInfo, CpuIdIsThreeByteSumChecksums) {
    // Must stay alive through the test: it decides the program folder, and with it the disk behind
    // the third part.
    test::TProgramFolder folder{test::PlainCodecConf};
    // The third part follows the program folder's disk, whatever this machine gives for it.
    int64_t sum = 0;
    for (const char c : VolumeSerial(ProgramFolderPath(), false))
        sum += static_cast<unsigned char>(c);
    // Adding 10000 and dropping the first digit pads with zeros. The serial "1328192542" sums to
    // 517, so 10517 becomes "0517".
    const std::string diskPart = std::to_string(10000 + sum % 10000).substr(1);

    struct Case {
        std::string root;
        const char *processorAndBios;
    } cases[] = {
        // "6.1596.36362": family 6, mask 15 (processors 0-3), x86_64 = 9, family 6, 142 << 8 | 10;
        // then "15/06/2012".
        {Machine("debian12"), "0619-0495-"},
        // "0.050.0": no family, no online list, arm = 5, no model; then "00/00/0000".
        {Machine("raspbian32"), "0337-0478-"},
        // "0.0120.0": aarch64 = 12.
        {Machine("pi4-64"), "0383-0478-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CpuId(c.root), c.processorAndBios + diskPart) << c.root;
}

// The digest is taken over the protected text, not over the plain lines. The same plain text must
// therefore protect to the same result each time, or a machine's id would change between calls.
TEST(SystemInfo, HardwareIdIsTheMd5OfTheProtectedDescription) {
    test::TProgramFolder folder{test::PlainCodecConf};
    // The plain text is fixed to the byte, with CR LF after each line and the lines kept even when
    // their value is empty. A change in order, name or line end changes the id of a machine.
    struct Case {
        std::string root, plain;
    } cases[] = {
        {Machine("debian12"), "proc=Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\r\n"
                              "pm=LENOVO 20L7S0G400 (ThinkPad T480s)\r\n"
                              "bios=LENOVO N22ET80W (1.57 )\r\n"
                              "biosReleaseDate=15/06/2012\r\n"
                              "serialDiscoWindows=" +
                                  DiskSerialOrMachineIdSerial("5F3C-0A9E") + "\r\n"},
        {Machine("sid"), "proc=N/A\r\npm=\r\nbios=\r\nbiosReleaseDate=00/00/0000\r\nserialDiscoWindows=" +
                             DiskSerialOrMachineIdSerial("0000-0000") + "\r\n"},
    };
    for (const Case &c : cases) {
        const std::string expected = ProtectText(c.plain, "abcdefghijklmnopqrstuvwxyz0123456789");
        EXPECT_EQ(HardwareDescription(c.root), expected) << c.root;
        // Unprotecting must give back the plain lines, so the description stays readable to a
        // holder of the codec key.
        EXPECT_EQ(UnprotectText(HardwareDescription(c.root)), c.plain) << c.root;
        const std::string id = HardwareId(c.root);
        EXPECT_EQ(id, Md5HexOf(expected)) << c.root;
        EXPECT_EQ(id.size(), 32u);
    }
}

// Without the key the description is empty, and the id must be empty as well. The digest of an
// empty text would be a well-formed id shared by such machines.
TEST(SystemInfo, HardwareIdIsEmptyWithoutTheCodecKey) {
    test::TProgramFolder folder{"[settings]\n"};
    EXPECT_EQ(HardwareDescription(Machine("debian12")), "");
    EXPECT_EQ(HardwareId(Machine("debian12")), "");
}

TEST(SystemInfo, UserAndProgramFolders) {
    test::TProgramFolder folder;
    {
        // The block ends the object, so HOME is put back before the next value is tried. With or
        // without a slash at its end, HOME must give a folder with exactly one.
        TEnvironment home{{"HOME", "/home/ana"}};
        EXPECT_EQ(UserProfileFolder(), "/home/ana/");
    }
    {
        TEnvironment home{{"HOME", "/home/ana/"}};
        EXPECT_EQ(UserProfileFolder(), "/home/ana/");
    }
    EXPECT_EQ(WindowsFolder(), "/");
    EXPECT_EQ(ProgramFolderPath(), folder.Path());
    EXPECT_EQ(RegisteredOrganization(), "");
    // The owner depends on the machine's user, so only the absence of a comma can be checked.
    EXPECT_EQ(RegisteredOwner().find(','), std::string::npos);
    // The test program's own modification time.
    const std::string date = ExeDateText();
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)"))) << date;
    // The link leads to the running test program, so its modification time is the one expected. In
    // the format, mm is the month and nn the minutes.
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
    EXPECT_EQ(date, FormatDateTime("dd/mm/yyyy hh:nn", FromUnixTime(st.st_mtim.tv_sec)));
}

namespace {

// System folders /etc/xdg-vendor, /etc/empty (no folder) and /etc/xdg, the
// user's /home/ana/.config, all below a made-up root.
void WriteAutostartTree(TMadeUpMachine &machine, const std::string &systemFirst, const std::string &system,
                        const std::string &user) {
    // The folder arguments must end in a slash, since the names are simply added to them. This
    // file is written before common.desktop but must be listed after it, which shows the sorting.
    machine.Write(systemFirst + "zz-vendor.desktop",
                  "[Desktop Entry]\nType=Application\nExec=vendor-agent\n");
    machine.Write(systemFirst + "common.desktop", "[Desktop Entry]\nExec=vendor-common\n");
    // A folder whose name ends like an entry must not be read as one.
    std::filesystem::create_directories(machine / (systemFirst + "folder.desktop"));
    // The same name as in the first system folder, which comes earlier and wins.
    machine.Write(system + "common.desktop", "[Desktop Entry]\nExec=system-common\n");
    // The first Exec belongs to another section and must be ignored. The real one has blanks round
    // the equals sign and at its end, which are trimmed.
    machine.Write(system + "b-tray.desktop",
                  "[Desktop Action Quit]\nExec=tray --quit\n"
                  "[Desktop Entry]\nName=Tray\nExec = tray --start \nHidden=false\n");
    // Left out for three different reasons: hidden by its own key, a name starting with a dot, and
    // a name without the desktop ending.
    machine.Write(system + "a-disabled.desktop", "[Desktop Entry]\nExec=disabled\nHidden=true\n");
    machine.Write(system + ".secret.desktop", "[Desktop Entry]\nExec=secret\n");
    machine.Write(system + "notes.txt", "[Desktop Entry]\nExec=notes\n");
    machine.Write(system + "user-override.desktop", "[Desktop Entry]\nExec=system-version\n");
    machine.Write(system + "user-disables.desktop", "[Desktop Entry]\nExec=should-not-run\n");
    // A user's file replaces the system file of the same name, so only the user's command may
    // appear.
    machine.Write(user + "user-override.desktop", "[Desktop Entry]\nExec=user-version\n");
    // Has no command and a capital T in its value; it still switches the system's entry off.
    machine.Write(user + "user-disables.desktop", "[Desktop Entry]\nHidden=True\n");
    machine.Write(user + "ROZoruza.desktop", "[Desktop Entry]\nExec=\"/opt/ro zoruza/rozoruza\" /auto\n");
    // The characters that HTML reserves stay raw in the list of programs and must be escaped in
    // the machine report.
    machine.Write(user + "a&b <x>.desktop", "[Desktop Entry]\nExec=run --x=<1> & more\n");
}

} // namespace

TEST(SystemInfo, StartupProgramsFollowTheSessionsAutostartRules) {
    TMadeUpMachine machine;
    // These paths are relative to the made-up root, while the variables below hold them as
    // absolute paths; StartupPrograms joins the two.
    WriteAutostartTree(machine, "etc/xdg-vendor/autostart/", "etc/xdg/autostart/",
                       "home/ana/.config/autostart/");
    TEnvironment xdg{{"XDG_CONFIG_DIRS", "/etc/xdg-vendor:/etc/empty:relative/xdg:/etc/xdg/"},
                     {"XDG_CONFIG_HOME", nullptr},
                     {"HOME", "/home/ana"}};

    // Group names carry the path from the variable, without the made-up root and with one slash at
    // the end.
    const std::vector<TStartupGroup> groups = StartupPrograms(machine.Root());
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // The folder that does not exist and the relative path make no group, which leaves two system
    // folders and the user's.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "/etc/xdg-vendor/autostart/");
    EXPECT_EQ(groups[0].entries,
              (Entries{{"common.desktop", "vendor-common"}, {"zz-vendor.desktop", "vendor-agent"}}));
    EXPECT_EQ(groups[1].name, "/etc/xdg/autostart/");
    // One entry is left here: common.desktop is taken by the folder before, a-disabled is hidden,
    // and the two names that the user also has belong to the user, even the one switched off
    // there.
    EXPECT_EQ(groups[1].entries, (Entries{{"b-tray.desktop", "tray --start"}}));
    EXPECT_EQ(groups[2].name, "/home/ana/.config/autostart/");
    // Names sort by byte value, so a capital R comes before a small a.
    EXPECT_EQ(groups[2].entries, (Entries{{"ROZoruza.desktop", "\"/opt/ro zoruza/rozoruza\" /auto"},
                                          {"a&b <x>.desktop", "run --x=<1> & more"},
                                          {"user-override.desktop", "user-version"}}));

    // XDG_CONFIG_HOME names the user's folder; defaults: /etc/xdg and ~/.config.
    TEnvironment defaults{{"XDG_CONFIG_DIRS", nullptr}, {"XDG_CONFIG_HOME", "/home/ana/.config-elsewhere"}};
    // HOME still points to /home/ana, whose .config holds the former entries. Finding only this
    // file shows that XDG_CONFIG_HOME replaces that folder and is not added to it.
    machine.Write("home/ana/.config-elsewhere/autostart/other.desktop", "[Desktop Entry]\nExec=other\n");
    const std::vector<TStartupGroup> withDefaults = StartupPrograms(machine.Root());
    ASSERT_EQ(withDefaults.size(), 2u);
    EXPECT_EQ(withDefaults[0].name, "/etc/xdg/autostart/");
    // With the vendor folder no longer searched and the user's files elsewhere, nothing stands in
    // front of these names.
    EXPECT_EQ(withDefaults[0].entries.size(), 4u); // common, b-tray, user-override, user-disables
    EXPECT_EQ(withDefaults[1].name, "/home/ana/.config-elsewhere/autostart/");
    EXPECT_EQ(withDefaults[1].entries, (Entries{{"other.desktop", "other"}}));
}

TEST(SystemInfo, MachineReportTextOfThisMachine) {
    test::TProgramFolder folder{test::PlainCodecConf};
    // MachineReportText takes no root, so the variables point straight into the temporary folder,
    // and its path shows up in the group names.
    TMadeUpMachine xdg;
    WriteAutostartTree(xdg, "vendor/autostart/", "system/autostart/", "user/autostart/");
    const std::string systemFolders = xdg.Root() + "/vendor:" + xdg.Root() + "/system";
    const std::string userFolder = xdg.Root() + "/user";
    TEnvironment env{{"XDG_CONFIG_DIRS", systemFolders.c_str()}, {"XDG_CONFIG_HOME", userFolder.c_str()}};

    const std::string report = MachineReportText();
    // The keys stand in the order of the report. The loop below relies on it, and values[i] then
    // belongs to keys[i].
    const char *keys[] = {
        "|CPUID=",   "|HWID=",    "|PROC=",   "|MODELO=",     "|BIOS=",    "|X64=",      "|MEMORIA=",
        "|WINDOWS=", "|USERWIN=", "|EMPWIN=", "|USERFOLDER=", "|NETNAME=", "|USERNAME=", "|RUN="};
    EXPECT_EQ(report.rfind("|CPUID=", 0), 0u) << report;
    std::vector<std::string> values;
    std::size_t position = 0;
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        // Searching from the end of the key before makes a key out of order count as missing. The
        // text between is the earlier key's value: in "|CPUID=1|HWID=2" the value starts at 7 and
        // the next key is found at 8.
        const std::size_t found = report.find(keys[i], position);
        ASSERT_NE(found, std::string::npos) << keys[i] << " in " << report;
        if (i > 0) values.push_back(report.substr(position, found - position));
        position = found + std::strlen(keys[i]);
    }
    // The last value has no key after it and runs to the end of the report.
    values.push_back(report.substr(position));
    ASSERT_EQ(values.size(), std::size(keys));

    EXPECT_TRUE(std::regex_match(values[0], std::regex(R"(\d{4}-\d{4}-\d{4})"))) << values[0];
    EXPECT_TRUE(std::regex_match(values[1], std::regex("[0-9a-f]{32}"))) << values[1];
    EXPECT_EQ(values[1], HardwareId());
    EXPECT_EQ(values[2], ProcessorName());
    // Some kernels name no processor model in cpuinfo, so a real name is demanded only where that
    // line exists.
    if (test::ReadFile("/proc/cpuinfo").find("model name") != std::string::npos) {
        EXPECT_FALSE(values[2].empty());
        EXPECT_NE(values[2], "N/A");
    }
    EXPECT_EQ(values[5], WindowsBits());
    EXPECT_FALSE(values[6].empty());
    EXPECT_NE(values[6], "0,0 B");
    EXPECT_EQ(values[7], WindowsDescription());
    EXPECT_EQ(values[10], UserProfileFolder());
    EXPECT_EQ(values[11], ComputerName());
    EXPECT_EQ(values[12], UserName());
    EXPECT_EQ(values[12], UpperCase(values[12]));

    // Each autostart folder opens with this heading row, followed by a row for each of its
    // entries.
    const std::string row = "<tr class=\"alto\"><td colspan=\"2\" class=\"id\">";
    // Same entries and order as in the list of programs. The reserved characters &, < and > are
    // escaped, while the quotes in the first user entry stay as they are.
    EXPECT_EQ(values[13], row + xdg.Root() +
                              "/vendor/autostart/</td></tr>"
                              "<tr><td>common.desktop</td><td>vendor-common</td></tr>"
                              "<tr><td>zz-vendor.desktop</td><td>vendor-agent</td></tr>" +
                              row + xdg.Root() +
                              "/system/autostart/</td></tr>"
                              "<tr><td>b-tray.desktop</td><td>tray --start</td></tr>" +
                              row + xdg.Root() +
                              "/user/autostart/</td></tr>"
                              "<tr><td>ROZoruza.desktop</td><td>\"/opt/ro zoruza/rozoruza\" "
                              "/auto</td></tr>"
                              "<tr><td>a&amp;b &lt;x&gt;.desktop</td>"
                              "<td>run --x=&lt;1&gt; &amp; more</td></tr>"
                              "<tr><td>user-override.desktop</td><td>user-version</td></tr>");
}

// What the archive builder sizes its workers from: the processors and the
// memory left, within the limits of the process's control group and of the
// groups above it, on the unified hierarchy and on the older one.
TEST(SystemInfo, ProcessorsAndMemoryLeftWithinTheControlGroupLimits) {
    struct TCaso {
        const char *nome;
        std::vector<std::pair<std::string, std::string>> arquivos;
        unsigned processadores;
        std::int64_t memoria;
    };
    const std::string meminfo = "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n";
    // The kernel gives kB of 1024 bytes, so without limits 8192000000 bytes are free.
    const std::int64_t livre = 8000000ll * 1024;
    // A quota is divided by its period and rounded up: 250000 / 100000 gives 3. Page cache can be
    // given back, so it does not count as used: 1073741824 - (805306368 - 536870912) leaves
    // 805306368. The tightest group on the way up decides, as with 104857600 - 4857600 = 100000000
    // from the parent. "max", -1 and the huge v1 number set no limit, and use beyond the limit
    // gives 0, not a negative amount.
    const TCaso casos[] = {
        {"no limits", {{"proc/self/cgroup", "0::/user.slice\n"}}, 8, livre},
        {"v2: a quota of 2.5 processors and a memory limit with page cache in it",
         {{"proc/self/cgroup", "0::/app.slice/rz.service\n"},
          {"sys/fs/cgroup/app.slice/rz.service/cpu.max", "250000 100000\n"},
          {"sys/fs/cgroup/app.slice/rz.service/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/app.slice/rz.service/memory.current", "805306368\n"},
          {"sys/fs/cgroup/app.slice/rz.service/memory.stat", "anon 268435456\nfile 536870912\n"}},
         3,
         1073741824 - 268435456},
        {"v2: the group above is tighter than the process's own",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
          {"sys/fs/cgroup/a/memory.max", "104857600\n"},
          {"sys/fs/cgroup/a/memory.current", "4857600\n"}},
         1,
         100000000},
        {"v1: the cpu and memory controllers' own folders",
         {{"proc/self/cgroup", "4:memory:/job\n2:cpu,cpuacct:/job\n0::/\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2147483648\n"},
          {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1073741824\n"},
          {"sys/fs/cgroup/memory/job/memory.stat", "cache 536870912\nrss 536870912\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         4,
         2147483648 - 536870912},
        {"a memory limit already passed leaves nothing",
         {{"proc/self/cgroup", "0::/x\n"},
          {"sys/fs/cgroup/x/memory.max", "1000\n"},
          {"sys/fs/cgroup/x/memory.current", "5000\n"}},
         8,
         0},
    };
    for (const TCaso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        // A new machine for each case, so limits written for one cannot reach the next.
        TMadeUpMachine m;
        m.Write("proc/meminfo", meminfo);
        // Processors 0 to 7 are online, so 8 is the answer wherever no quota applies.
        m.Write("sys/devices/system/cpu/online", "0-7\n");
        for (const auto &[caminho, texto] : caso.arquivos)
            m.Write(caminho, texto);
        EXPECT_EQ(UsableProcessorCount(m.Root()), caso.processadores);
        EXPECT_EQ(AvailableMemoryBytes(m.Root()), caso.memoria);
    }
    // This machine: at least one processor, and some memory.
    EXPECT_GE(UsableProcessorCount(), 1u);
    EXPECT_GT(AvailableMemoryBytes(), 0);
}
