// The environment helpers: command-line switches, the documents folder, the
// start-at-login entry, digests, empty values, the trash and file deletion.
#include "SettingsFixture.h"

#include "toolkit/Environment.h"
#include "toolkit/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace rz;

namespace {

// HOME and the XDG folders pointed into a private folder for one test.
class EnvironmentTest : public ::testing::Test {
protected:
    // The old values are read before any of them is changed. A variable that was not set is kept
    // as nullopt and not as an empty text, so that TearDown can tell "unset it" from "set it to
    // nothing".
    void SetUp() override {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char *v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // With both XDG variables unset, the helpers fall back to paths under this HOME, which is
        // why the tests look in home/.config and home/.local/share.
        home = folder / "home";
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        // The casts to void give both branches one type and drop the result codes. TearDown also
        // runs after a failed assertion, so the next test starts from the real environment.
        for (const auto &[name, value] : saved)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
    }
    test::TProgramFolder folder{test::PlainCodecConf};
    std::string home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(HasParam, LowerCasedParametersFramedBySpaces) {
    SetProgramParams({"/AUTO", "Xyz-Config"});
    EXPECT_EQ(ProgramParamsText(), " /auto xyz-config ");
    EXPECT_TRUE(HasParam("auto"));
    EXPECT_TRUE(HasParam("/Auto "));
    EXPECT_FALSE(HasParam("uninstall"));
    const TInfoParametros info = InfoParametros();
    EXPECT_TRUE(info.Auto);
    // "xyz-config" is followed by a blank in the framed text, which is enough for Config although
    // other characters stand before the word.
    EXPECT_TRUE(info.Config); // the switch only has to end the parameter
    EXPECT_FALSE(info.Execute || info.Debug || info.Programacao);
    SetProgramParams({"/automatic", "-p", "debug"});
    // In "/automatic" the word "auto" is followed by "m" and not by a blank, so the switch is not
    // taken.
    EXPECT_FALSE(InfoParametros().Auto);
    EXPECT_TRUE(HasParam("auto")); // the bare test still finds it
    EXPECT_TRUE(InfoParametros().Programacao);
    EXPECT_TRUE(InfoParametros().Debug);
    // The parameters are shared by the whole process, so they are emptied again for later tests.
    // The two framing spaces remain even with nothing between them.
    SetProgramParams({});
    EXPECT_EQ(ProgramParamsText(), "  ");
}

TEST_F(EnvironmentTest, UserDocumentsFolderFromUserDirs) {
    // Without a user-dirs.dirs the answer is "Documents" under HOME, although SetUp created only
    // the home folder itself.
    EXPECT_EQ(UserDocumentsFolder(), home + "/Documents/");
    std::filesystem::create_directories(home + "/.config");
    // The stream is a temporary: it is closed at the end of the statement, so the whole text is on
    // disk before the next lookup.
    std::ofstream(home + "/.config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Mesa\"\n"
                                                    << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
    // The first answer must not be remembered: the same call now has to find the file that
    // appeared in between.
    EXPECT_EQ(UserDocumentsFolder(), home + "/Documentos/");
}

TEST_F(EnvironmentTest, XdgUserFolders) {
    // Unlike the documents folder, a key that cannot be resolved has no default here and gives an
    // empty text.
    EXPECT_EQ(XdgUserFolder("XDG_MUSIC_DIR"), ""); // no user-dirs.dirs
    const std::string config = folder / "config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The first line ends in CR LF, and the CR must not become part of the folder. The last line
    // starts with the same letters as the first key, so comparing only the beginning of a line
    // could return "/velho".
    std::ofstream(config + "/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Música\"\r\n"
                                              << "  XDG_DOWNLOAD_DIR=\"/srv/baixados\"\n"
                                              << "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                                              << "XDG_PICTURES_DIR=\"Imagens\"\n"
                                              << "XDG_MUSIC_DIR_OLD=\"/velho\"\n";
    const struct {
        const char *key;
        std::string folder;
    } cases[] = {
        {"XDG_MUSIC_DIR", home + "/Música/"},   // $HOME expanded, trailing "/" added
        {"XDG_DOWNLOAD_DIR", "/srv/baixados/"}, // leading blanks of the line ignored
        {"XDG_VIDEOS_DIR", ""},                 // the home folder itself: not used
        {"XDG_PICTURES_DIR", ""},               // not absolute
        {"XDG_TEMPLATES_DIR", ""},              // missing
    };
    for (const auto &c : cases)
        EXPECT_EQ(XdgUserFolder(c.key), c.folder) << c.key;
}

TEST_F(EnvironmentTest, StartupEntryIsWrittenOnlyWhenDifferent) {
    const std::string file = home + "/.config/autostart/ROZoruza.desktop";
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "/opt/ro zoruza/rozoruza", "/auto", smRead), "");
    // Setting returns what was stored before and not the new command, hence the empty text on the
    // first write.
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "/opt/ro zoruza/rozoruza", "/auto", smSet), "");
    // The path contains a blank, so it is stored in quotes. Further down "/opt/rz/rozoruza" has
    // none and is stored bare.
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "", "", smRead), "\"/opt/ro zoruza/rozoruza\" /auto");
    const auto written = std::filesystem::last_write_time(file);
    // Moving the file time back one hour makes a rewrite visible whatever the resolution of the
    // file system's clock: a new write would bring the time back to the present.
    std::filesystem::last_write_time(file, written - std::chrono::hours(1));
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "/opt/ro zoruza/rozoruza", "/auto", smSet),
              "\"/opt/ro zoruza/rozoruza\" /auto");
    EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1)); // not rewritten
    RunAtStartupEntry("ROZoruza", "/opt/rz/rozoruza", "/auto", smSet);
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "", "", smRead), "/opt/rz/rozoruza /auto");
    EXPECT_EQ(RunAtStartupEntry("ROZoruza", "", "", smDelete), "");
    EXPECT_FALSE(FileExists(file));
}

TEST(Md5Hex, Rfc1321Vectors) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(IsEmptyValue, EachKind) {
    EXPECT_TRUE(IsEmptyValue(TVariant{}));
    EXPECT_TRUE(IsEmptyValue(TNullValue{}));
    // Zero counts as empty for integers, floating-point numbers and booleans alike. A negative
    // number or a fraction is a value.
    EXPECT_TRUE(IsEmptyValue(std::int64_t{0}));
    EXPECT_FALSE(IsEmptyValue(std::int64_t{-1}));
    EXPECT_TRUE(IsEmptyValue(0.0));
    EXPECT_FALSE(IsEmptyValue(0.5));
    EXPECT_TRUE(IsEmptyValue(false));
    EXPECT_FALSE(IsEmptyValue(true));
    // A text is judged after ignoring blanks and tabs, so one visible character is enough to make
    // it count.
    EXPECT_TRUE(IsEmptyValue(std::string(" \t ")));
    EXPECT_FALSE(IsEmptyValue(std::string(" x ")));
    EXPECT_TRUE(IsEmptyValue(TDateTime{}));
    EXPECT_FALSE(IsEmptyValue(Now()));
}

TEST_F(EnvironmentTest, TrashAndDeleteFiles) {
    const std::string data = folder / "dados/";
    std::filesystem::create_directories(data + "sub");
    for (const char *name : {"a.log", "b.txt", "sub/c.log", ".oculto.log"})
        std::ofstream(data + name) << name;
    EXPECT_TRUE(MoveToRecycleBin(data + "b.txt"));
    EXPECT_FALSE(FileExists(data + "b.txt"));
    const std::string trash = home + "/.local/share/Trash/";
    EXPECT_TRUE(FileExists(trash + "files/b.txt"));
    const std::string info = ReadFileBytes(trash + "info/b.txt.trashinfo");
    // The info file records the full original path. Including the line end in the search makes
    // sure nothing follows the name.
    EXPECT_NE(info.find("Path=" + data + "b.txt\n"), std::string::npos) << info;
    std::ofstream(data + "b.txt") << "again";
    EXPECT_TRUE(MoveToRecycleBin(data + "b.txt")); // a second file of the same name
    // The number goes after the extension, and the first trashed file keeps its place under the
    // plain name.
    EXPECT_TRUE(FileExists(trash + "files/b.txt.2"));
    // A missing file is reported through the return value, without an exception.
    EXPECT_FALSE(MoveToRecycleBin(data + "nao-existe"));

    std::vector<std::string> asked;
    // The answer is given file by file: refusing a.log does not stop the walk, and only the file
    // below "sub" is deleted.
    DeleteFiles(data, "*.log", true, false, false, [&](const std::string &q) {
        asked.push_back(q);
        return q.find("/sub/") != std::string::npos;
    });
    // The order matters in this comparison: the folder's own files are asked about before those in
    // subfolders. The hidden log does not appear, so it was never offered.
    EXPECT_EQ(asked, (std::vector<std::string>{"Excluir o arquivo \"" + data + "a.log\"?",
                                               "Excluir o arquivo \"" + data + "sub/c.log\"?"}));
    EXPECT_TRUE(FileExists(data + "a.log"));
    EXPECT_FALSE(FileExists(data + "sub/c.log"));
    // No question is passed this time, and the second flag sends the file to the trash instead of
    // removing it for good.
    DeleteFiles(data, "*.log", false, true, false);
    EXPECT_FALSE(FileExists(data + "a.log"));
    EXPECT_TRUE(FileExists(trash + "files/a.log"));
    EXPECT_TRUE(FileExists(data + ".oculto.log")); // hidden files left out
}

} // namespace
