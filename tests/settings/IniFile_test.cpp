// Ini files: the written layout, what a malformed file reads as, typed
// values, and when ProgramIni reaches the disk (at every change).
#include "SettingsFixture.h"

#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rz;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    test::TProgramFolder folder{test::PlainCodecConf};
    // Binary mode keeps line ends and single bytes such as \xE9 exactly as given, so a test
    // decides the encoding itself. The temporary stream closes before the function returns.
    void WriteRaw(const std::string &name, const std::string &bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
};

TEST_F(IniFileTest, WritesSortedSectionsKeysInStoredOrderAndAnEmptyLineAfterEach) {
    // A bare name is resolved against the program folder, which the fixture points at a folder of
    // its own.
    TIniFile ini("layout.ini");
    EXPECT_EQ(ini.FileName(), folder / "layout.ini");
    ini.WriteString("Info", "b", "2");
    ini.WriteString("Config", "Zeta", "1");
    ini.WriteString("Config", "Alfa", "0");
    ini.WriteString("Formulários", "TfmMain(1920x1080)", "10,20,300,400,0,");
    ini.WriteString("_contagem_rest_", "cont", "7");
    ini.WriteString("config", "zeta", "9"); // same key in other case: replaced in place
    ini.UpdateFile();
    // The order is not plain byte order: "_" (0x5F) would come after "C" (0x43), yet
    // "_contagem_rest_" is expected first. Section and key keep the spelling of their first write,
    // so "config"/"zeta" only changes the value to 9.
    const std::string expected = "[_contagem_rest_]\r\ncont=7\r\n\r\n"
                                 "[Config]\r\nZeta=9\r\nAlfa=0\r\n\r\n"
                                 "[Formulários]\r\nTfmMain(1920x1080)=10,20,300,400,0,\r\n\r\n"
                                 "[Info]\r\nb=2\r\n\r\n";
    // Callers use UTF-8 while the file holds Windows-1252, so "á" is two bytes in the program and
    // the single byte E1 on disk.
    EXPECT_EQ(ReadFileBytes(folder / "layout.ini"), Utf8ToWin1252(expected));
    EXPECT_NE(ReadFileBytes(folder / "layout.ini").find("Formul\xE1rios"), std::string::npos);

    // Sorting is applied when the text is produced and does not reorder what is stored. Without it
    // the sections come out as they were first written, and "Info" was the first.
    ini.SortSections = false;
    EXPECT_EQ(ini.Text().substr(0, 8), "[Info]\r\n");
}

TEST_F(IniFileTest, ReadsMalformedFileWithoutLosingValues) {
    WriteRaw("odd.ini", "orphan=before any section\n"
                        "; a comment\n"
                        "[Config]\n"
                        "  Pasta = /srv/dados|x=y  \r\n"
                        "line without equals\n"
                        "\n"
                        "[ Outro ]\n"
                        "Nome=Jos\xE9\n"
                        "[CONFIG]\n"
                        "Debug=1\n"
                        "[broken\n"
                        "=no key\n");
    TIniFile ini("odd.ini");
    // Blanks inside the brackets are dropped, "[CONFIG]" joins "Config", and "[broken" opens
    // nothing because its bracket is never closed. That leaves two sections.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Config", "Outro"}));
    // Only the first "=" separates key from value, so the one in "x=y" stays in the value. Blanks
    // around both parts are removed, and so is the CR.
    EXPECT_EQ(ini.ReadString("config", "PASTA"), "/srv/dados|x=y");
    EXPECT_EQ(ini.ReadString("Outro", "Nome"), "José");
    EXPECT_TRUE(ini.ReadBool("Config", "Debug", false)); // a repeated section adds to the first
    // A line before the first section belongs to none of them, so it must not turn up in "Config".
    EXPECT_EQ(ini.ReadString("Config", "orphan", "none"), "none");
    EXPECT_EQ(ini.ReadString("Config", "", "none"), "no key"); // "[broken" is a plain line of [CONFIG]
    // Lines that are not pairs survive a rewrite.
    EXPECT_NE(ini.Text().find("line without equals\r\n"), std::string::npos);
}

TEST_F(IniFileTest, TypedValuesAndTheirDefaults) {
    TIniFile ini("typed.ini");
    ini.WriteBool("Config", "Debug", true);
    ini.WriteInteger("Config", "Erros", -3);
    ini.WriteString("Config", "Dois", "2");
    ini.WriteString("Config", "Texto", "abc");
    // The text has the right shape but 31 February does not exist. It is stored as it is, and only
    // the typed read refuses it.
    ini.WriteString("Config", "DataRuim", "31/02/2026 10:00:00");
    const TDateTime moment = FromLocal({2026, 12, 15, 8, 30, 5});
    ini.WriteDateTime("Config", "UltimoBackup", moment);
    EXPECT_EQ(ini.ReadString("Config", "Debug"), "1");
    EXPECT_EQ(ini.ReadString("Config", "UltimoBackup"), "15/12/2026 08:30:05");
    EXPECT_EQ(ini.ReadInteger("Config", "Erros", 0), -3);
    EXPECT_TRUE(ini.ReadBool("Config", "Dois", false)); // any non-zero number
    EXPECT_TRUE(ini.ReadBool("Config", "Texto", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("Config", "Texto", false));
    EXPECT_EQ(ini.ReadInteger("Config", "Texto", 42), 42);
    EXPECT_EQ(ini.ReadDateTime("Config", "UltimoBackup", {}), moment);
    EXPECT_EQ(ini.ReadDateTime("Config", "DataRuim", {}), TDateTime{});
    EXPECT_EQ(ini.ReadDateTime("Config", "Falta", {}), TDateTime{});
    TDateTime dateOnly{};
    // A date without a time is accepted and means midnight, local time.
    EXPECT_TRUE(TryParseDateTimeText("01/03/2024", dateOnly));
    EXPECT_EQ(dateOnly, FromLocal({2024, 3, 1, 0, 0, 0}));
    // In order: nothing at all, a leap day in a year without one, an hour past 23, a stray
    // character after a complete time, and a word. The trailing "x" shows that the whole text must
    // be consumed.
    for (const char *bad : {"", "29/02/2023", "1/1/2024 24:00", "01/01/2024 10:00:00x", "ontem"}) {
        TDateTime v{};
        EXPECT_FALSE(TryParseDateTimeText(bad, v)) << bad;
    }
}

// A year no moment can hold (an edited or damaged file) reads as unreadable:
// the caller's fallback, never a wrapped value.
TEST_F(IniFileTest, DatesNoMomentCanHoldAreUnreadable) {
    // These lines must be on disk before ProgramIni is first used below, so that the shared file
    // opens with them. The last year is the largest a signed 32-bit integer holds, so adding even
    // one to it would overflow.
    WriteRaw("ROZoruza.ini", "[Config]\r\n"
                             "UltimoBackup=01/01/9999 00:00:00\r\n"
                             "Antigo=01/01/1601 00:00:00\r\n"
                             "Antes=30/12/1899 12:00:00\r\n"
                             "Limite=30/12/2190 23:59:59\r\n"
                             "AnoGigante=01/01/2147483647 00:00:00\r\n");
    // The fallback is a real moment and not a zero value, so a result that was merely left at its
    // default cannot pass for it.
    const TDateTime fallback = FromLocal({2026, 1, 2, 3, 4, 5});
    TIniFile &ini = ProgramIni();
    for (const char *key : {"UltimoBackup", "Antigo", "Antes", "AnoGigante"}) {
        EXPECT_EQ(ini.ReadDateTime("Config", key, fallback), fallback) << key;
        TDateTime v{};
        // The stored text itself is still readable as a string, and the parser refuses it on its
        // own too, without relying on the ini file's fallback.
        EXPECT_FALSE(TryParseDateTimeText(ini.ReadString("Config", key), v)) << key;
    }
    const TDateTime limite = ini.ReadDateTime("Config", "Limite", fallback);
    EXPECT_EQ(DateTimeText(limite), "30/12/2190 23:59:59");
    // 2190 has to come out later than 2026. A value that had wrapped around could land before it.
    EXPECT_GT((limite - fallback).count(), 0);
}

// Sections are found by name whatever their number and case, also after one
// is erased (positions move) and when one is added.
TEST_F(IniFileTest, ManySectionsAreFoundByNameAfterEraseAndAdd) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "[Sec" + std::to_string(i) + "]\r\nv=" + std::to_string(i) + "\r\n";
    // "[sec7]" adds a key to "Sec7" and no new section, so the count below is 2000 + 1 = 2001.
    text += "[Ação]\r\nv=acentos\r\n[sec7]\r\nw=repetida\r\n";
    WriteRaw("many.ini", Utf8ToWin1252(text));
    TIniFile ini("many.ini");
    EXPECT_EQ(ini.ReadSections().size(), 2001u);
    EXPECT_EQ(ini.ReadString("SEC1999", "v"), "1999");
    EXPECT_EQ(ini.ReadString("Sec7", "w"), "repetida"); // a repeated section adds to the first
    // Ignoring case must also work for accented letters: "ÇÃ" has to match "çã", which lowering
    // only A to Z would miss.
    EXPECT_EQ(ini.ReadString("AÇÃO", "v"), "acentos");
    // The first erase moves every later section down by one, the second moves those behind it once
    // more: Sec1001 goes from position 1001 to 999. A lookup still holding old positions would
    // return a neighbour's value.
    ini.EraseSection("sec0");
    ini.EraseSection("SEC1000");
    EXPECT_FALSE(ini.SectionExists("Sec0"));
    EXPECT_FALSE(ini.SectionExists("Sec1000"));
    EXPECT_EQ(ini.ReadString("Sec1", "v"), "1");
    EXPECT_EQ(ini.ReadString("Sec1001", "v"), "1001");
    EXPECT_EQ(ini.ReadString("ação", "v"), "acentos");
    ini.WriteString("Sec1999", "v", "mudou");
    // The second write finds the section just added despite its other case, so both keys end up in
    // one section.
    ini.WriteString("Nova", "x", "1");
    ini.WriteString("NOVA", "y", "2");
    EXPECT_EQ(ini.ReadSection("nova"), (std::vector<std::string>{"x", "y"}));
    // 2001 sections, less the two erased, plus "Nova".
    EXPECT_EQ(ini.ReadSections().size(), 2000u);
    ini.UpdateFile();
    // A second object reads the file afresh, which proves that the changes and the erased sections
    // reached the disk and not only the memory of the first.
    TIniFile again("many.ini");
    EXPECT_EQ(again.ReadString("sec1999", "v"), "mudou");
    EXPECT_FALSE(again.SectionExists("Sec1000"));
    ini.Clear();
    EXPECT_FALSE(ini.SectionExists("Sec1"));
    // After Clear the name must lead to a new section and not to a position remembered from
    // before.
    ini.WriteString("Sec1", "v", "de novo");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Sec1"}));
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
    TIniFile ini("erase.ini");
    ini.WriteString("A", "x", "1");
    ini.WriteString("A", "y", "2");
    ini.WriteString("B", "x", "3");
    ini.DeleteKey("a", "X");
    EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"y"}));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    // Asking for a key in a section that no longer exists is simply answered with false.
    EXPECT_FALSE(ini.ValueExists("B", "x"));
}

// ROZoruza.ini is written through: what a call set is on the disk when the
// call returns, so a process killed right after it loses nothing.
TEST_F(IniFileTest, ProgramIniReachesTheDiskWithEveryChange) {
    const std::string path = folder / "ROZoruza.ini";
    auto inode = [&path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ProgramIni().WriteInteger("Config", "Erros", 2);
    EXPECT_EQ(ProgramIni().FileName(), path);
    EXPECT_EQ(ReadFileBytes(path), "[Config]\r\nErros=2\r\n\r\n");
    EXPECT_FALSE(ProgramIni().HasUnsavedChanges());

    // A value set again as it was is not written again.
    const auto written = inode();
    ProgramIni().WriteInteger("Config", "Erros", 2);
    EXPECT_EQ(inode(), written);

    // Changes made together reach the disk together, in one write.
    {
        TIniFile::TDeferredWrites together(ProgramIni());
        ProgramIni().WriteInteger("Config", "Erros", 0);
        ProgramIni().WriteString("Config", "UltimoBackup", "15/03/2024 14:05:09");
        EXPECT_EQ(ReadFileBytes(path), "[Config]\r\nErros=2\r\n\r\n");
        together.Write();
        EXPECT_EQ(ReadFileBytes(path), "[Config]\r\nErros=0\r\nUltimoBackup=15/03/2024 14:05:09\r\n\r\n");
    }
    {
        TIniFile::TDeferredWrites ended(ProgramIni()); // without Write(): at its end
        ProgramIni().DeleteKey("Config", "Erros");
    }
    EXPECT_EQ(ReadFileBytes(path), "[Config]\r\nUltimoBackup=15/03/2024 14:05:09\r\n\r\n");
    ProgramIni().EraseSection("Config");
    EXPECT_EQ(ReadFileBytes(path), "");

    // Another file of the program is written only when asked.
    TIniFile plain("plain.ini");
    plain.WriteString("A", "b", "c");
    EXPECT_FALSE(FileExists(folder / "plain.ini"));
    EXPECT_TRUE(plain.HasUnsavedChanges());

    ProgramIni().WriteString("Config", "Debug", "1");
    ReleaseProgramIni();
    EXPECT_EQ(ProgramIni().ReadBool("Config", "Debug", false), true); // opened again from the file
}

TEST_F(IniFileTest, UnwritableFolderRaisesOnlyWhenAWriteIsAskedFor) {
    WriteRaw("notafolder", "x");
    TIniFile ini(folder / "notafolder/sub.ini");
    ini.WriteString("A", "b", "c");
    EXPECT_THROW(ini.UpdateFile(), EInOutError);

    // A change written through that cannot reach the disk stays, to be
    // written later; only the caller that asks for the write hears of it.
    SetProgramFolder(folder / "notafolder/deeper");
    EXPECT_NO_THROW(ProgramIni().WriteString("A", "b", "c"));
    EXPECT_EQ(ProgramIni().ReadString("A", "b"), "c");
    EXPECT_TRUE(ProgramIni().HasUnsavedChanges());
    {
        TIniFile::TDeferredWrites together(ProgramIni());
        ProgramIni().WriteString("A", "d", "e");
        EXPECT_THROW(together.Write(), EInOutError);
    }
    EXPECT_NO_THROW(ReleaseProgramIni());
}

TEST_F(IniFileTest, AFailedWriteKeepsTheOldFile) {
    WriteRaw("keep.ini", "[A]\r\nb=old\r\n\r\n");
    TIniFile ini("keep.ini");
    // From here memory holds "new" and the disk "old". The failed update must leave the disk side
    // untouched.
    ini.WriteString("A", "b", "new");
    // Make the rename fail: the target becomes a non-empty folder for a moment.
    std::filesystem::rename(folder / "keep.ini", folder / "keep.saved");
    std::filesystem::create_directory(folder / "keep.ini");
    std::ofstream(folder / "keep.ini/x") << "x";
    EXPECT_THROW(ini.UpdateFile(), EInOutError);
    std::filesystem::remove_all(folder / "keep.ini");
    std::filesystem::rename(folder / "keep.saved", folder / "keep.ini");
    EXPECT_EQ(ReadFileBytes(folder / "keep.ini"), "[A]\r\nb=old\r\n\r\n");
    // No temporary file is left behind.
    int leftovers = 0;
    // Each comparison adds 0 or 1, so the sum counts the files whose name starts like a temporary
    // copy of keep.ini.
    for (const auto &e : std::filesystem::directory_iterator(folder.Path()))
        leftovers += e.path().filename().string().starts_with("keep.ini.tmp-");
    EXPECT_EQ(leftovers, 0);
}

// A process killed while it rewrites the file leaves a whole file: the
// old one or the new one, never a mixture.
TEST_F(IniFileTest, AKilledWriterLeavesAWholeFile) {
    // Both objects open the name before the file exists, so each keeps its own content and neither
    // picks up the other's values.
    TIniFile a("killed.ini"), b("killed.ini");
    for (int i = 0; i < 3000; ++i) {
        a.WriteString("pas", "R" + std::to_string(i),
                      "CODI=" + std::to_string(i) + "|NOME=/srv/á|ATIVA=True|");
        b.WriteString("pas", "R" + std::to_string(i),
                      "CODI=" + std::to_string(i) + "|NOME=/srv/b|ATIVA=False|");
    }
    // The first version is written before the fork, so a whole file exists even if the child is
    // killed before finishing a single write. The text of b is taken from memory and converted,
    // because b has not been written yet.
    a.UpdateFile();
    const std::string textA = ReadFileBytes(a.FileName());
    const std::string textB = Utf8ToWin1252(b.Text());
    const pid_t child = ::fork();
    if (child == 0) {
        // The loop alternates between the two contents, starting with b, and is long enough to be
        // still writing when the signal comes. _exit skips destructors and exit handlers, so the
        // child cannot clean up the folder the parent still uses.
        for (int i = 0; i < 100000; ++i)
            (i % 2 ? a : b).UpdateFile();
        ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so nothing is writing any more. "True" and "False" differ by
    // one letter in each line, so the two versions also differ in size, and the size printed on
    // failure hints at which one was cut.
    const std::string after = ReadFileBytes(a.FileName());
    EXPECT_TRUE(after == textA || after == textB) << after.size();
}

} // namespace

// The window and the run's worker use the shared file at the same time:
// every value each of them wrote is there afterwards.
TEST_F(IniFileTest, TwoThreadsWritingAtOnceLoseNothing) {
    TIniFile ini("Compartilhado.ini");
    // The object is captured by reference and shared by both threads, so it must outlive them.
    // Listing the sections after each write mixes reading with the moments when the other thread
    // adds sections.
    const auto writer = [&ini](const std::string &section) {
        for (int i = 0; i < 3000; ++i) {
            ini.WriteInteger(section + std::to_string(i % 40), "k" + std::to_string(i), i);
            (void)ini.ReadSections();
        }
    };
    std::thread window(writer, "janela");
    std::thread worker(writer, "trabalho");
    // Both threads must have ended before the values are checked, otherwise a key could be missing
    // just because it was not written yet.
    window.join();
    worker.join();
    // -1 is never written, so it can only mean a lost key. Each prefix spreads its 3000 keys over
    // 40 sections, 75 in each, which gives the 80 sections counted at the end.
    for (const std::string section : {"janela", "trabalho"})
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(ini.ReadInteger(section + std::to_string(i % 40), "k" + std::to_string(i), -1), i)
                << section << " " << i;
    EXPECT_EQ(ini.ReadSections().size(), 80u);
}
