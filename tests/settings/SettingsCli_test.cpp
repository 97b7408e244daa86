// The command-line verbs over the stored configuration, run as the user runs
// them: exit codes, messages, the protection password and a database held by
// another process.
#include "SettingsFixture.h"
#include "support/TestDir.h"

#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/Validation.h"
#include "toolkit/Codec.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace rz;

namespace {

// Runs the built rozoruza-cli through a shell, one process for each verb, and compares exit codes,
// printed text and the rows left behind. Each test begins with a private folder that holds a
// baseline database and an empty "dados" folder. Commands hand nothing to each other except
// through that folder, so the order of calls within a test matters. Some tests open Tdm in the
// test process to write or read rows directly. The codes expected here are 0 for success, 2 for
// bad usage or a bad value, 3 for a database in use and 4 for a missing item or an incomplete
// record.
class SettingsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Throws when the creation script fails, so a test stops here and does not run its
        // commands against a folder without a database.
        test::CreateBaselineDatabase(folder.Path());
        // The folder has to exist on disk, because "folders add" answers 4 for a path that does
        // not.
        std::filesystem::create_directories(folder / "dados");
    }
    // Runs rozoruza-cli with this program folder; input (a printf format) is fed to its standard input.
    int Cli(const std::string &args, std::string *output = nullptr, const std::string &input = "") {
        // The input becomes the format string of printf, so a caller writes "\\n" for a line break
        // and must keep quotes and percent signs out of it. The arguments are pasted in unquoted,
        // so each caller quotes its own values for the shell. The variable assignment applies to
        // the program alone.
        const std::string command = "printf '" + input + "' | ROZORUZA_HOME='" + folder.Path() + "' '" +
                                    test::BuiltProgram("rozoruza-cli") + "' " + args;
        std::string out;
        const int rc = test::RunShell(command, &out);
        // The text replaces what the caller's string held. A call made without the pointer leaves
        // the text of an earlier command there.
        if (output) *output = out;
        return rc;
    }
    // Stores a record that lacks only something to back up: "check" still answers 4 afterwards,
    // until a folder is added. Turning EMAIL_ENVIAR off spares the record a notification address.
    // The lower-case name with two spaces and the bare digits of the tax number let tests see how
    // values are normalised.
    int Customer() {
        return Cli(
            "config set NOME 'Ana  Lúcia' BACK_NOME loja CNPJ 11144477735 EMAIL_ENVIAR não LOCAL_PASTA '" +
            folder.Path() + "copias/'");
    }
    // Built with the fixture object, so the folder and its conf exist before SetUp runs, and they
    // are removed after the test body.
    test::TProgramFolder folder{test::PlainCodecConf};
};

TEST_F(SettingsCliTest, ConfigSetCheckAndShow) {
    std::string out;
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "CPF/CNPJ informado é inválido!\n");
    EXPECT_EQ(Cli("config set LOCAL_PASTA /srv", &out), 0); // stored; what is missing is told
    EXPECT_EQ(out.find("Aviso: CPF/CNPJ informado é inválido!\n"), out.find("Aviso: ")) << out;
    EXPECT_EQ(Cli("config set HORA1 9:05", &out), 2);
    EXPECT_NE(out.find("Horário inválido"), std::string::npos);
    EXPECT_EQ(Customer(), 0);
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "Nenhuma pasta, arquivo ou banco de dados no backup!\n");
    EXPECT_EQ(Cli("folders add '" + folder.Path() + "dados'", &out), 0) << out;
    EXPECT_EQ(Cli("check", &out), 0);
    EXPECT_EQ(out, "Todas as configurações estão corretas!\n");
    // A local folder inside a folder of the backup is stored with its warning, and check refuses it.
    const std::string inside = "A pasta local " + folder.Path() +
                               "dados/copias fica dentro da pasta incluída "
                               "no backup " +
                               folder.Path() +
                               "dados: cada backup levaria junto os backups "
                               "anteriores. Escolha uma pasta local fora das pastas do backup.";
    EXPECT_EQ(Cli("config set LOCAL_PASTA '" + folder.Path() + "dados/copias/'", &out), 0) << out;
    EXPECT_NE(out.find("Aviso: " + inside + "\n"), std::string::npos) << out;
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, inside + "\n");
    EXPECT_EQ(Cli("config set LOCAL_PASTA '" + folder.Path() + "copias/'", &out), 0) << out;
    EXPECT_EQ(Cli("check", &out), 0) << out;
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("NOME           ANA LÚCIA\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CNPJ           111.444.777-35\n"), std::string::npos);
    EXPECT_NE(out.find("IFILES         1\n"), std::string::npos);
    EXPECT_TRUE(FileExists(folder / "ROZoruzaConfig.ini")); // rewritten after each change
    EXPECT_EQ(Cli("config set", &out), 2);
}

// A folder, file or local database file that the backup reads but that is no
// longer there makes "check" name it; another server's file is not looked at.
// A schema upgrade statement that fails is told by the command that opened
// the database, which goes on with its own work.
TEST_F(SettingsCliTest, AFailedUpgradeStatementIsToldOnStandardError) {
    {
        TKVIConnection cnn;
        cnn.Database = Tdm::DatabaseFile();
        ASSERT_TRUE(cnn.ExecSQL(
            "create table arquivos ( codi  int constraint pk_arquivos primary key, nome  dpasta, ativo "
            "boolean default true);alter table config add ifiles int default 0;"
            "alter table bancos add firebird3 boolean default false;"
            "alter table config add usarRAR boolean default false;"
            "insert into config (codi, nome) values (1, 'RECUSADO');"
            "alter table config add constraint ck_config_recusa check (nome <> 'RECUSADO');"
            "create table versaoBanco ( versao int, versaoSis varchar(26));"
            "insert into versaoBanco (versao) values (12)",
            nullptr, true));
    }
    std::string out;
    EXPECT_EQ(Cli("folders list", &out), 0) << out;
    EXPECT_EQ(out.rfind("ERRO!\nOcorreu um erro ao executar o comando:\nupdate config set pastasVeltara = "
                        "true\n\nMensagem do servidor:\n",
                        0),
              0u)
        << out;
}

TEST_F(SettingsCliTest, CheckNamesContentThatNoLongerExists) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    const std::string dados = folder.Path() + "dados";
    test::WriteFile(dados + "/nota.xml", "<nota/>");
    test::WriteFile(folder.Path() + "contrato.pdf", "pdf");
    ASSERT_EQ(Cli("folders add '" + dados + "'", &out), 0) << out;
    ASSERT_EQ(Cli("files add '" + folder.Path() + "contrato.pdf'", &out), 0) << out;
    ASSERT_EQ(Cli("databases add --server servidor --database /srv/outro/LOJA.FDB"), 0);
    EXPECT_EQ(Cli("check", &out), 0);
    EXPECT_EQ(out, "Todas as configurações estão corretas!\n");

    std::filesystem::rename(dados, folder.Path() + "dados-movidos");
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "Pasta não encontrada: " + dados + "/\n");
    ASSERT_EQ(Cli("databases add --server localhost --database '" + folder.Path() + "SUMIU.FDB'"), 0);
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "Pasta não encontrada: " + dados + "/ (e mais 1)\n");

    // Put back, the folder no longer counts; a disabled row is not looked at.
    std::filesystem::rename(folder.Path() + "dados-movidos", dados);
    ASSERT_EQ(Cli("databases disable 2"), 0);
    EXPECT_EQ(Cli("check", &out), 0) << out;
    std::filesystem::remove(folder.Path() + "contrato.pdf");
    EXPECT_EQ(Cli("check", &out), 4);
    EXPECT_EQ(out, "Arquivo não encontrado: " + folder.Path() + "contrato.pdf\n");
}

TEST_F(SettingsCliTest, ListsReactivateAPathInOtherLetterCase) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    ASSERT_EQ(Cli("folders add '" + folder.Path() + "dados'"), 0);
    // Rows are numbered from 1 in a fresh database, so the folder just added is number 1.
    ASSERT_EQ(Cli("folders disable 1"), 0);
    // On a case-sensitive disk the upper-cased path does not exist, so success depends on matching
    // the stored row without regard to letter case.
    EXPECT_EQ(Cli("folders add '" + UpperCase(folder.Path()) + "DADOS/'", &out), 0) << out;
    EXPECT_NE(out.find("ativado"), std::string::npos);
    EXPECT_EQ(Cli("folders list", &out), 0);
    // There is still one row, active again. It keeps the spelling first given, with the "/" that
    // the first call left out.
    EXPECT_EQ(out, "    1  ativo    " + folder.Path() + "dados/\n");
    EXPECT_EQ(Cli("folders add /nao/existe", &out), 4);
    EXPECT_EQ(Cli("files add '" + folder.Path() + "ROZORUZA.FDB'"), 0);
    EXPECT_EQ(Cli("files remove 1"), 0);
    // The row went with the previous command, so the same number is now unknown.
    EXPECT_EQ(Cli("files remove 1", &out), 4);
    // Port 0 leaves the port out of the listed address, and --firebird3 turns the default V2 into
    // V3.
    EXPECT_EQ(Cli("databases add --server servidor --port 0 --database LOJA --firebird3"), 0);
    // An empty server lists the bare path, unlike an omitted one, which becomes localhost/3050.
    EXPECT_EQ(Cli("databases add --server '' --database /db/x.fdb"), 0);
    EXPECT_EQ(Cli("databases disable 2"), 0);
    EXPECT_EQ(Cli("databases list", &out), 0);
    EXPECT_EQ(out, "    1  ativo    servidor:LOJA|V3\n    2  inativo  /db/x.fdb|V2\n");
    // A well-formed number without a row gives 4, while a command lacking its arguments gives 2.
    EXPECT_EQ(Cli("databases remove 7", &out), 4);
    EXPECT_EQ(Cli("databases add", &out), 2);
}

// A wrong protection password is answered only after a delay (1 s for the
// first of a process), so that guesses cannot be tried by the dozen a second.
TEST_F(SettingsCliTest, AWrongProtectionPasswordIsAnsweredAfterADelay) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    ASSERT_EQ(Cli("config password protection", &out, "segredo\\n"), 0) << out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Cli("config set BACK_NOME outro", &out, "errada\\n"), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(out, "Senha de proteção incorreta!\n");
}

// A running command line has turned core dumps off for itself, whatever
// limit it was started with: a dump would hold the passwords it read in clear.
TEST_F(SettingsCliTest, TheCommandLineRunsWithoutCoreDumps) {
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &inherited), 0);
    if (inherited.rlim_max == 0)
        GTEST_SKIP() << "core dumps are off for the tests themselves: nothing to see";
    ASSERT_EQ(Customer(), 0);
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string cli = test::BuiltProgram("rozoruza-cli");
    const std::string home = folder.Path();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        const rlimit allowed{inherited.rlim_max, inherited.rlim_max};
        ::setrlimit(RLIMIT_CORE, &allowed);
        ::setenv("ROZORUZA_HOME", home.c_str(), 1);
        // Waits on its standard input for the new password.
        ::execl(cli.c_str(), "rozoruza-cli", "config", "password", "protection",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    auto coreLimit = [pid] {
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string line;
        while (std::getline(limits, line))
            if (line.rfind("Max core file size", 0) == 0)
                return line.substr(std::string("Max core file size").size());
        return std::string();
    };
    std::string seen;
    for (int i = 0; i < 500; ++i) {
        seen = coreLimit();
        std::istringstream fields(seen);
        std::string soft, hard;
        fields >> soft >> hard;
        if (soft == "0" && hard == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(input[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream fields(seen);
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << seen;
    EXPECT_EQ(hard, "0") << seen;
}

TEST_F(SettingsCliTest, TheProtectionPasswordGuardsEveryChange) {
    ASSERT_EQ(Customer(), 0);
    std::string out;
    // No password is set yet, so the single input line is the new one. Once it is set, a changing
    // verb reads the current password from the first line.
    EXPECT_EQ(Cli("config password protection", &out, "segredo\\n"), 0) << out;
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("SENHA_PROT     (definida)"), std::string::npos);
    // The listing shows a placeholder in place of the password text.
    EXPECT_EQ(out.find("segredo"), std::string::npos);
    // A wrong answer is refused as bad usage, with the reason and nothing stored.
    const std::vector<std::string> changes = {"config set BACK_NOME outro",
                                              "folders add '" + folder.Path() + "dados'",
                                              "databases add --database /db/x.fdb", "config password cloud"};
    // The second input line would be the new cloud password for the last command. The wrong first
    // line stops it before that, which the empty BACK_SENHA below confirms.
    for (const auto &args : changes) {
        EXPECT_EQ(Cli(args, &out, "errada\\nnuvem\\n"), 2) << args;
        EXPECT_EQ(out, "Senha de proteção incorreta!\n") << args;
    }
    // The listing verbs get no input here and still succeed, so reading needs no password.
    EXPECT_EQ(Cli("folders list", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Cli("databases list", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Cli("config", &out), 0);
    EXPECT_NE(out.find("BACK_NOME      LOJA\n"), std::string::npos) << out;
    EXPECT_NE(out.find("BACK_SENHA     (vazia)\n"), std::string::npos) << out;
    // The password is compared without regard to letter case: SEGREDO opens what segredo locked.
    EXPECT_EQ(Cli("config set BACK_NOME outro", &out, "SEGREDO\\n"), 0) << out;
    EXPECT_EQ(Cli("config password cloud", &out, "segredo\\nnuvem\\n"), 0) << out;
    // The first line is the current password and the empty second line is the new one, which
    // removes the protection.
    EXPECT_EQ(Cli("config password protection", &out, "segredo\\n\\n"), 0) << out; // cleared
    // Works without any input, so the password is no longer asked for.
    EXPECT_EQ(Cli("config set BACK_NOME terceiro", &out), 0) << out;
    Tdm dm;
    EXPECT_EQ(dm.Config.BackNome, "TERCEIRO");
    EXPECT_EQ(dm.Config.SenhaProt, "");
    // Only presence is checked, since the stored form is protected and differs from the text
    // typed.
    EXPECT_NE(dm.Config.BackSenha, "");
}

TEST_F(SettingsCliTest, MissingDatabase) {
    std::filesystem::remove(folder / "ROZORUZA.FDB");
    std::string out;
    EXPECT_EQ(Cli("history", &out), 4);
    EXPECT_EQ(
        out,
        "ERRO!\nDesculpe, mas o arquivo de configurações do sistema não foi encontrado. Reinstale o sistema "
        "para resolver este problema!\n");
    // Opening the configuration must not leave a new, empty database in place of the missing one.
    EXPECT_FALSE(FileExists(folder / "ROZORUZA.FDB"));
}

// While another process holds ROZORUZA.FDB every verb says so and ends with
// its own code at once; the file is intact afterwards.
TEST_F(SettingsCliTest, ADatabaseHeldByAnotherProcess) {
    // The record has to be stored before the database is held, because a change made later would
    // end with code 3.
    ASSERT_EQ(Customer(), 0);
    // Returns once isql has answered a query, or after a bounded wait, so the commands below meet
    // a file already in use.
    test::THeldDatabase held(folder / "ROZORUZA.FDB");
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const int rcCheck = Cli("check", &out);
    const int rcSet = Cli("config set BACK_NOME outro");
    // Taken before Release(), which can itself wait about five seconds for isql to end.
    const auto took = std::chrono::steady_clock::now() - start;
    // The database must be free again before the last command can read it.
    held.Release();
    EXPECT_EQ(rcCheck, 3) << out;
    EXPECT_EQ(rcSet, 3);
    EXPECT_NE(out.find("está em uso por outro processo"), std::string::npos) << out;
    // The limit covers both commands together, so neither may sit waiting for the holder to
    // finish.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(Cli("config", &out), 0);
    // The refused change to BACK_NOME left the earlier value in place.
    EXPECT_NE(out.find("BACK_NOME      LOJA\n"), std::string::npos) << out;
}

// Numbers of rows (CODI) live in 32-bit columns: a larger one is refused as an
// invalid number before any query; the largest one is looked up like any other.
TEST_F(SettingsCliTest, RowNumbersBeyondTheColumnAreInvalid) {
    ASSERT_EQ(Cli("databases add --database /db/x.fdb"), 0);
    struct Case {
        const char *args;
        int code;
        const char *text;
    };
    // 2147483647 is the largest signed 32-bit value, so it is looked up and ends with 4 for want
    // of a row. One more gives 2. The twenty-digit number does not fit 64 bits either, and 0 lies
    // below the first row number.
    const Case cases[] = {
        {"databases remove 2147483648", 2, "CODI: número de linha (CODI) inválido: \"2147483648\""},
        {"databases enable 99999999999999999999", 2, "número de linha (CODI) inválido"},
        {"databases disable 0", 2, "número de linha (CODI) inválido: \"0\""},
        {"history 2147483648", 2, "número de linha (CODI) inválido"},
        {"history show 3000000000", 2, "número de linha (CODI) inválido"},
        {"databases remove 2147483647", 4, "ERRO! Não há banco de dados com o número 2147483647."},
        {"history 2147483647", 4, "ERRO! Não há registro de backup com o número 2147483647."},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(Cli(c.args, &out), c.code) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
        // Words from the database engine would show that the number had reached a query or a
        // conversion there.
        for (const char *raw : {"SQL", "overflow", "arithmetic", "numeric"})
            EXPECT_EQ(out.find(raw), std::string::npos) << c.args << "\n" << out;
    }
    std::string out;
    EXPECT_EQ(Cli("databases list", &out), 0);
    // The row added first is still there and active. It also shows the defaults: localhost, port
    // 3050 and V2.
    EXPECT_EQ(out, "    1  ativo    localhost/3050:/db/x.fdb|V2\n");
}

TEST_F(SettingsCliTest, HistoryTakesTheRecordNumberDirectly) {
    {
        // The inner block destroys dm before the first command runs, since a database still held
        // by this process could make the commands end with code 3.
        Tdm dm;
        TRunSummary run;
        run.QtdArquivos = 3;
        run.LocalBackup = true;
        dm.WriteHistory("Backup iniciado em 15/12/2026\r\n>> BACKUP CONCLUÍDO!", "<p>relatório</p>", run);
    }
    std::string list, direct, shown, html;
    EXPECT_EQ(Cli("history", &list), 0);
    // The line break before the number means that the row starts its own line below some heading
    // text.
    EXPECT_NE(list.find("\n1      "), std::string::npos) << list;
    EXPECT_EQ(Cli("history 1", &direct), 0) << direct;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(direct.rfind("Backup 1 — ", 0), 0u) << direct;
    EXPECT_NE(direct.find("Arquivos: 3"), std::string::npos) << direct;
    EXPECT_NE(direct.find(">> BACKUP CONCLUÍDO!"), std::string::npos) << direct;
    EXPECT_EQ(Cli("history show 1", &shown), 0);
    // The short form and "history show" must print the same text, byte for byte.
    EXPECT_EQ(shown, direct);
    EXPECT_EQ(Cli("history 1 --html", &html), 0);
    // The stored HTML comes out as it was written, followed by one line break and no heading.
    EXPECT_EQ(html, "<p>relatório</p>\n");
    EXPECT_EQ(Cli("history 2", &shown), 4);
}

// A setting is one line: a line break, tab or other control character would
// reach the export file and the names of the archives. The whole command is
// refused and nothing is stored, not even the valid pairs given with it.
TEST_F(SettingsCliTest, ControlCharactersAreRefusedByConfigSet) {
    ASSERT_EQ(Customer(), 0);
    std::string before;
    // The whole listing is kept, so a change to any column it shows is noticed at the end.
    ASSERT_EQ(Cli("config", &before), 0);
    struct Case {
        const char *column;
        std::string value;
        const char *field;
    };
    // The values reach the program raw inside single quotes. The column "nome" is accepted in
    // lower case and reported as NOME. In the CNPJ and HORA3 rows the value would be right without
    // its last character, so the message shows that control characters are looked for first and
    // not trimmed away.
    const Case cases[] = {
        {"BACK_NOME", "Loja\r\nCentro", "O campo \"Nome para o backup\" (BACK_NOME)"},
        {"nome", "Ana\tLima", "O campo \"Nome do cliente\" (NOME)"},
        {"LOCAL_PASTA", "/srv/copias\n", "O campo \"Pasta local\" (LOCAL_PASTA)"},
        {"EMAIL_PARA", "ana@loja.com.br\r", "O campo \"Email para\" (EMAIL_PARA)"},
        {"PASTAOUTROS", "/srv/\x1b[1moutros", "(PASTAOUTROS)"},
        {"CNPJ", "11.222.333/0001-81\n", "O campo \"CPF/CNPJ\" (CNPJ)"},
        {"HORA3", "10:00\x7f", "O campo \"Horário\" (HORA3)"},
        {"BACK_NOME", "Loja\xc2\x85", "(BACK_NOME)"}, // U+0085, the C1 line break
    };
    for (const auto &c : cases) {
        std::string out;
        // A valid pair goes before the bad one, so storing pairs as they are read would change
        // BACK_NOME and show up in the final comparison.
        EXPECT_EQ(Cli("config set BACK_NOME valido " + std::string(c.column) + " '" + c.value + "'", &out), 2)
            << c.column;
        EXPECT_NE(out.find(std::string(c.field) +
                           " não aceita caracteres de controle, como quebras de linha e tabulações."),
                  std::string::npos)
            << c.column << "\n"
            << out;
    }
    std::string after;
    EXPECT_EQ(Cli("config", &after), 0);
    EXPECT_EQ(after, before);
}

// The "Aviso: " lines of a config command's output, in order.
std::vector<std::string> Notices(const std::string &out) {
    // Output without notices gives an empty list. From "Aviso: abc" the seven characters of the
    // prefix are cut and "abc" is kept.
    std::vector<std::string> notices;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Aviso: ", 0) == 0) notices.push_back(line.substr(7));
    return notices;
}

// A command line sets one value at a time: on a fresh record each value that
// is right on its own is stored, and what the record still lacks is told in
// the words of "check" (its verdict first), which keeps refusing the record.
TEST_F(SettingsCliTest, ConfigSetStoresOneValueAtATimeAndTellsWhatIsMissing) {
    struct Step {
        std::string args;
        const char *firstNotice; // nullptr: none is left
    };
    // The order matters, as each step builds on the record left by the one before. Giving the name
    // does not move the verdict, because the backup name ranks higher. Turning on BACK_ENVIAR
    // brings in the need for a password, and storing that uncovers the missing address.
    const Step steps[] = {
        {"config set CNPJ 11.222.333/0001-81", "Sem identificação para o backup!"},
        {"config set NOME 'Loja Centro'", "Sem identificação para o backup!"},
        {"config set BACK_NOME loja BACK_ENVIAR true", "Enviar backup para nuvem requer senha!"},
        {"config password cloud", "E-mail inválido para enviar notificação!"},
        {"config set EMAIL_PARA ana@loja.com.br", "Nenhuma pasta, arquivo ou banco de dados no backup!"},
        {"folders add '" + folder.Path() + "dados'", nullptr},
    };
    for (const auto &step : steps) {
        std::string out, verdict;
        // The input serves the password step. No protection password is set, so its first line is
        // already the new cloud password.
        ASSERT_EQ(Cli(step.args, &out, "nuvem\\n"), 0) << step.args << "\n" << out;
        const int checkCode = Cli("check", &verdict);
        if (step.args.rfind("folders", 0) == 0) { // the lists do not tell; the record is complete
            EXPECT_EQ(checkCode, 0) << verdict;
            EXPECT_EQ(verdict, "Todas as configurações estão corretas!\n");
            continue;
        }
        const std::vector<std::string> notices = Notices(out);
        ASSERT_FALSE(notices.empty()) << step.args << "\n" << out;
        EXPECT_EQ(notices.front(), step.firstNotice) << step.args << "\n" << out;
        EXPECT_EQ(checkCode, 4) << step.args; // still refused as incomplete
        // Ties the two verbs together: the first notice of the change is exactly what "check"
        // prints.
        EXPECT_EQ(verdict, notices.front() + "\n") << step.args;
        // A set drops duplicates, so equal sizes mean that no notice is told twice.
        EXPECT_EQ(std::set<std::string>(notices.begin(), notices.end()).size(), notices.size()) << out;
    }
    // Every notice is gone once the record is complete.
    std::string out;
    EXPECT_EQ(Cli("config set HORA3 10:30", &out), 0) << out;
    // An exact match, so a single leftover notice would fail it.
    EXPECT_EQ(out, "Configuração gravada.\n");
    Tdm dm;
    EXPECT_EQ(dm.Config.Cnpj, "11.222.333/0001-81");
    EXPECT_EQ(dm.Config.Nome, "LOJA CENTRO");
    EXPECT_EQ(dm.Config.BackNome, "LOJA");
    EXPECT_TRUE(dm.Config.BackEnviar);
    // The test process loaded the same rozoruza.conf as the commands, so it can turn the stored
    // password back into text.
    EXPECT_EQ(UnprotectText(dm.Config.BackSenha), "nuvem");
    EXPECT_EQ(dm.Config.EmailPara, "ana@loja.com.br");
    EXPECT_EQ(dm.Config.Hora3, "10:30");
}

// The example of the README, as written, on a fresh record.
TEST_F(SettingsCliTest, TheReadmeExampleWorksOnAFreshRecord) {
    std::string out;
    EXPECT_EQ(Cli("config set CNPJ 11.222.333/0001-81 NOME \"Loja Centro\" LOCAL_PASTA /srv/copias "
                  "LOCAL_DIAS 15",
                  &out),
              0)
        << out;
    // The confirmation comes first and any notices follow it.
    EXPECT_EQ(out.rfind("Configuração gravada.\n", 0), 0u) << out;
    EXPECT_FALSE(Notices(out).empty()) << out; // no backup name nor content yet
    Tdm dm;
    EXPECT_EQ(dm.Config.Cnpj, "11.222.333/0001-81");
    EXPECT_EQ(dm.Config.Nome, "LOJA CENTRO");
    // This path is kept as typed, without the closing "/" that the folder list adds to its
    // entries.
    EXPECT_EQ(dm.Config.LocalPasta, "/srv/copias");
    EXPECT_EQ(dm.Config.LocalDias, 15);
    EXPECT_TRUE(FileExists(folder / "ROZoruzaConfig.ini"));
}

// A value wrong on its own refuses the whole command with exit code 2, naming
// the field; nothing of it is stored, not even the valid pairs beside it.
TEST_F(SettingsCliTest, ConfigSetRefusesAValueWrongOnItsOwn) {
    std::string before;
    ASSERT_EQ(Cli("config", &before), 0);
    // One letter more than the 90 that NOME accepts.
    const std::string longName(91, 'a');
    struct Case {
        std::string pairs;
        const char *message, *field;
    };
    // Several values sit just past a limit: -82 and -36 spoil only the last check digit, 100000 is
    // one above the range, and 12:60 is one minute too far. The sixteen-digit CNPJ is a valid one
    // with two zeros added, so extra digits must not be cut off.
    const Case cases[] = {
        {"CNPJ 11.222.333/0001-82", "CPF/CNPJ inválido!", "CNPJ"},
        {"CNPJ 111.444.777-36", "CPF/CNPJ inválido!", "CNPJ"},
        {"CNPJ 1122233300018100", "CPF/CNPJ inválido!", "CNPJ"},
        {"LOCAL_DIAS abc", "Valor inválido para LOCAL_DIAS", "LOCAL_DIAS"},
        {"LOCAL_DIAS 100000", "de 0 a 99999", "LOCAL_DIAS"},
        {"LOCAL_DIAS -1", "de 0 a 99999", "LOCAL_DIAS"},
        {"HORA1 25:00", "Horário inválido para HORA1", "HORA1"},
        {"HORA4 12:60", "Horário inválido para HORA4", "HORA4"},
        {"BACK_ENVIAR talvez", "use true/false ou sim/não", "BACK_ENVIAR"},
        {"NOME " + longName, "no máximo 90 caracteres", "NOME"},
        {"BACK_NOME 'Loja\tCentro'", "não aceita caracteres de controle", "BACK_NOME"},
        {"NOME 'Loja 日本'", "tem caracteres que as configurações do sistema não aceitam", "NOME"},
        {"EMAIL_PARA ana.loja.com.br", "E-mail inválido para enviar notificação!", "EMAIL_PARA"},
    };
    // Each bad pair is tried after valid pairs and before one, so neither position may let a
    // neighbour be stored.
    for (const auto &c : cases)
        for (const std::string &args : {"config set NOME valido LOCAL_DIAS 7 " + c.pairs,
                                        "config set " + c.pairs + " BACK_NOME valido"}) {
            std::string out;
            EXPECT_EQ(Cli(args, &out), 2) << args << "\n" << out;
            EXPECT_NE(out.find(c.message), std::string::npos) << args << "\n" << out;
            EXPECT_NE(out.find("(campo " + std::string(c.field) + ")"), std::string::npos) << args << "\n"
                                                                                           << out;
            EXPECT_NE(out.find("Nada foi gravado."), std::string::npos) << out;
            EXPECT_EQ(out.find("Configuração gravada."), std::string::npos) << out;
        }
    std::string after;
    EXPECT_EQ(Cli("config", &after), 0);
    // All the refused commands together must leave the record as it was.
    EXPECT_EQ(after, before);
    std::string verdict;
    EXPECT_EQ(Cli("check", &verdict), 4);
    EXPECT_EQ(verdict, "CPF/CNPJ informado é inválido!\n");
}

// The lists hold one path a line too; and what is not a regular file is
// named for what it is.
TEST_F(SettingsCliTest, ListsRefuseControlCharactersAndFilesThatAreNotRegular) {
    ASSERT_EQ(Customer(), 0);
    // The folder really exists, so the refusal comes from the line break in its name and not from
    // a missing path.
    std::filesystem::create_directories(folder / "dois\nnomes");
    const std::string fifo = folder / "fila";
    // A named pipe exists as a path but has no fixed content, and opening it to read normally
    // blocks until a writer appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string args, text;
    };
    const Case cases[] = {
        {"folders add '" + folder.Path() + "dois\nnomes'",
         "ERRO! O caminho tem caracteres de controle, como quebras de linha e tabulações"},
        {"databases add --server 'srv\r' --database /db/x.fdb",
         "ERRO! O servidor ou o banco tem caracteres de controle"},
        {"files add '" + fifo + "'", "ERRO! " + fifo +
                                         " é um pipe nomeado (FIFO), não um arquivo comum; não foi "
                                         "incluído."},
        {"files add /dev/null", "ERRO! /dev/null é um dispositivo de caracteres, não um arquivo comum"},
    };
    for (const auto &c : cases) {
        std::string out;
        // The lists answer 4 to control characters, where "config set" answers 2.
        EXPECT_EQ(Cli(c.args, &out), 4) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
    }
    std::string out;
    for (const char *list : {"folders list", "files list", "databases list"}) {
        EXPECT_EQ(Cli(list, &out), 0);
        // No refused entry may have left a row in its list.
        EXPECT_EQ(out, "") << list;
    }
}

} // namespace

// The archive password: read from standard input, stored protected, shown
// only past the protection password; encryption turned on only with it (and
// a warning), never beside rar, and its password never removed while it is on.
TEST_F(SettingsCliTest, EncryptionIsTurnedOnOnlyWithItsPasswordAndTheZipArchiver) {
    std::string out;
    EXPECT_EQ(Cli("config set CRIPTOGRAFAR true", &out), 2) << out;
    EXPECT_NE(out.find(msg::EncryptionNeedsPassword), std::string::npos) << out;
    EXPECT_EQ(Cli("config set SENHA_ARQUIVO segredo", &out), 2) << out;
    EXPECT_NE(out.find("use \"config password archive\""), std::string::npos) << out;

    ASSERT_EQ(Cli("config password archive", &out, "Cofre da Loja\\n"), 0) << out;
    EXPECT_NE(out.find("Senha gravada."), std::string::npos) << out;
    ASSERT_EQ(Cli("config set CRIPTOGRAFAR sim", &out), 0) << out;
    EXPECT_NE(out.find(msg::EncryptionWarning), std::string::npos) << out;
    EXPECT_EQ(Cli("config set USARRAR true", &out), 2) << out;
    EXPECT_NE(out.find(msg::EncryptionWithoutRar), std::string::npos) << out;
    EXPECT_EQ(Cli("config password archive", &out, "\\n"), 2) << out; // not removed while on
    EXPECT_EQ(Cli("config", &out), 0) << out;
    EXPECT_NE(out.find("CRIPTOGRAFAR   true"), std::string::npos) << out;
    EXPECT_NE(out.find("SENHA_ARQUIVO  (definida)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cofre da Loja"), std::string::npos) << out;
    {
        Tdm dm;
        EXPECT_TRUE(dm.Config.Criptografar);
        EXPECT_NE(dm.Config.SenhaArquivo, "Cofre da Loja");
        EXPECT_EQ(UnprotectText(dm.Config.SenhaArquivo), "Cofre da Loja");
        // The settings export, which goes to the vendor's server with each
        // backup, holds the switch but not the password, in no form.
        const std::string exported = test::ReadFile(dm.ExportTables());
        EXPECT_NE(exported.find("CRIPTOGRAFAR=True|SENHA_ARQUIVO=|"), std::string::npos) << exported;
        EXPECT_EQ(exported.find(dm.Config.SenhaArquivo), std::string::npos);
    }

    // Shown only past the protection password.
    ASSERT_EQ(Cli("config password protection", &out, "chave\\n"), 0) << out;
    EXPECT_EQ(Cli("config password archive --show", &out, "errada\\n"), 2) << out;
    EXPECT_EQ(out.find("Cofre da Loja"), std::string::npos) << out;
    EXPECT_EQ(Cli("config password archive --show", &out, "chave\\n"), 0) << out;
    EXPECT_NE(out.find("Cofre da Loja\n"), std::string::npos) << out;
}
