// A backup of the customer's cloud folder brought back by the command line:
// listed by the fake service API, downloaded from the real FTP peer into a
// private temporary folder, its size checked, read back, then restored.
#include "net/NetFixture.h"

#include "settings/Dm.h"
#include "support/TestDir.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace rz::test {
namespace {

// Runs the built command-line program as a child process to bring an archive back from the cloud
// folder. SetUp writes the customer's settings, makes a real backup of two files with that same
// program, and hands the result to Publish, which puts it on the FTP peer and into the API's
// listing. The tests vary just the published bytes and the listed size, then judge by exit code,
// printed text and what is left on disk. The environment must be set before the first Cli call,
// because the child process inherits it.
class CloudArchiveTest : public TNetTest {
protected:
    void SetUp() override {
        TNetTest::SetUp();
        CreateBaselineDatabase(Folder().Path());
        {
            // dm ends with this block, after Commit, so this process no longer holds it when Cli
            // starts the program.
            Tdm dm;
            dm.Config.Cnpj = "123.456.789-09";
            dm.Config.Nome = "PADARIA SÃO JOÃO";
            dm.PostConfig();
            dm.Commit();
        }
        // Downloads() looks in this folder, so the program's temporary files must land here and
        // not in the system's own.
        Env("TMPDIR", work.Path() + "tmp");
        Env("XDG_CACHE_HOME", work.Path() + "cache");
        Env("ROZORUZA_STAGINGFOLDER", work.Path() + "staging");
        fs::create_directories(work.Path() + "tmp");
        ASSERT_TRUE(ftp.Start());
        api.SetRoute("/v2/ftp/config", {200, FtpConfigReply(ftp)});

        fs::create_directories(work.Path() + "dados/notas");
        WriteAll(work.Path() + "dados/caixa.dat", RandomBytes(200000));
        WriteAll(work.Path() + "dados/notas/n1.xml", "<nota>1</nota>");
        std::string out;
        ASSERT_EQ(Cli("backup --folder '" + work.Path() + "dados' --local '" + work.Path() +
                          "feito' --document 123.456.789-09 --customer Padaria --name Diario",
                      &out),
                  0)
            << out;
        // The program chooses the archive's file name, so the test finds it by its extension.
        for (const auto &e : fs::directory_iterator(work.Path() + "feito"))
            if (e.path().extension() == ".zip") archive = e.path().string();
        ASSERT_FALSE(archive.empty());
        name = fs::path(archive).filename().string();
        // The folder's name must match what the program derives from the settings: the digits of
        // 123.456.789-09 filled with zeros on the left to 14, then the name without its accents.
        // Below it lies one folder for this computer.
        cloud = ftp.Root() + "backups/00012345678909 PADARIA SAO JOAO/" + ComputerName() + "/";
        fs::create_directories(cloud);
        Publish(ReadAll(archive), static_cast<std::int64_t>(fs::file_size(archive)));
    }
    // The archive's bytes in the cloud folder, and the listing's size for it.
    void Publish(const std::string &bytes, std::int64_t listed) {
        WriteAll(cloud + name, bytes);
        // Tests call Publish again after SetUp did, and without overwrite_existing copy_file
        // throws when the .inf is already there.
        fs::copy_file(fs::path(archive).replace_extension(".inf"),
                      cloud + fs::path(name).replace_extension(".inf").string(),
                      fs::copy_options::overwrite_existing);
        api.SetRoute("/backups/v2/files",
                     {200, "[{\"file\": \"" + name + "\", \"size\": " + std::to_string(listed) +
                               ", \"date\": \"15/12/2026 22:00\"}]"});
    }
    // Returns the program's exit code. The arguments pass through a shell, so paths and archive
    // names with spaces or semicolons need single quotes. Input comes from /dev/null, so a
    // question finds end of file instead of waiting, and error text joins the output.
    int Cli(const std::string &args, std::string *output) {
        return RunShell("'" + BuiltProgram("rozoruza-cli") + "' " + args + " < /dev/null 2>&1", output);
    }
    // What is left of downloads in the temporary folder.
    std::vector<std::string> Downloads() const {
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(work.Path() + "tmp"))
            if (e.path().filename().string().rfind("rz-nuvem-", 0) == 0) left.push_back(e.path().string());
        return left;
    }
    static bool Has(const std::string &out, const std::string &text) {
        return out.find(text) != std::string::npos;
    }

    TPeerFolder work{"rz-cloudarchive"};
    TFtpPeer ftp;
    std::string archive, name, cloud;
};

TEST_F(CloudArchiveTest, ACloudArchiveIsDownloadedCheckedReadBackAndRestored) {
    std::string out;
    ASSERT_EQ(Cli("archives --cloud", &out), 0) << out;
    // This column reads "não" before the restore; the same command at the end of the test expects
    // "sim, " there.
    EXPECT_TRUE(Has(out, "Nuvem           não                   " + name)) << out;

    const std::string to = work.Path() + "restaurado";
    ASSERT_EQ(Cli("restore '" + name + "' --to '" + to + "'", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Baixando da nuvem: " + name)) << out;
    EXPECT_TRUE(Has(out, "Backup íntegro: " + name)) << out;
    EXPECT_TRUE(Has(out, "Arquivos restaurados em " + to + "/: 2")) << out;
    // The restore rebuilds the whole source path below the target, so work.Path() appears twice in
    // the restored file's name.
    EXPECT_EQ(ReadAll(to + work.Path() + "dados/caixa.dat"), ReadAll(work.Path() + "dados/caixa.dat"));
    EXPECT_EQ(ReadAll(to + work.Path() + "dados/notas/n1.xml"), "<nota>1</nota>");
    EXPECT_EQ(Downloads(), std::vector<std::string>{}) << "the private copy goes with the command";

    ASSERT_EQ(Cli("archives --cloud", &out), 0) << out;
    EXPECT_TRUE(Has(out, "Nuvem           sim, ")) << out;
}

TEST_F(CloudArchiveTest, AWrongSizeOrDamagedCloudArchiveRestoresNothing) {
    const std::string bytes = ReadAll(archive);
    struct Case {
        const char *what;
        std::string published;
        std::int64_t listed;
        int code;
        std::string text;
    } cases[] = {
        {"the listing says another size", bytes, static_cast<std::int64_t>(bytes.size()) + 1, 4,
         "o arquivo recebido tem " + FormatInt(static_cast<std::int64_t>(bytes.size())) +
             " bytes e a nuvem informa " + FormatInt(static_cast<std::int64_t>(bytes.size()) + 1) + " bytes"},
        {"a byte of the data changed",
         [&] {
             std::string damaged = bytes;
             // Flipping one bit always changes the byte but not the length, so the size check
             // passes and reading the archive back has to find the damage. Random bytes hardly
             // compress, so a third of the way in lies within the data of caixa.dat.
             damaged[damaged.size() / 3] ^= 0x40;
             return damaged;
         }(),
         static_cast<std::int64_t>(bytes.size()), 1, "Backup corrompido: " + name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Publish(c.published, c.listed);
        const std::string to = work.Path() + "nada";
        std::string out;
        EXPECT_EQ(Cli("restore '" + name + "' --to '" + to + "'", &out), c.code) << out;
        EXPECT_TRUE(Has(out, c.text)) << out;
        // The target must not even be created, which also lets both cases and the last command use
        // the same folder name.
        EXPECT_FALSE(fs::exists(to));
        EXPECT_EQ(Downloads(), std::vector<std::string>{});
    }
    std::string out;
    // This name is neither in the backup folder nor in the listing, which still holds the last
    // published archive. A name found nowhere gives the same exit code as a wrong size, 4, while a
    // damaged archive gives 1.
    EXPECT_EQ(Cli("restore 'bak 2020-01-01 00;00;00 X (PC).zip' --to '" + work.Path() + "nada'", &out), 4)
        << out;
    EXPECT_TRUE(Has(out, "não foi encontrado na pasta local, no cache nem na nuvem")) << out;
}

} // namespace
} // namespace rz::test
