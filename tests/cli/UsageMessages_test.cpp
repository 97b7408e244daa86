// What rozoruza-cli says when it is called the wrong way: every message in
// Portuguese, naming the option or argument, with ranges in whole numbers,
// and exit code 2. None of these reaches the configuration database.
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Calls the built command-line program through the shell with wrong arguments and reads what it
// prints. A single table drives the test: each row holds an argument line and a piece of the
// expected message, and the loop puts every row through the same checks on exit code, opening
// words, message, closing hint and leftover English. The rows share one temporary folder as the
// program's home.
class UsageMessagesTest : public ::testing::Test {
protected:
    // The program folder is made but left empty, so no configuration database is prepared for
    // these calls.
    void SetUp() override { std::filesystem::create_directories(dir / "programa"); }
    // args goes into the shell line unquoted, so the shell splits it at spaces: "backup --local"
    // arrives as two arguments. Input comes from /dev/null, so a call that tried to read an answer
    // would meet end of file instead of hanging the test.
    int Run(const std::string &args, std::string *out) {
        return rz::test::RunShell("env ROZORUZA_HOME='" + dir / "programa" + "' '" +
                                      rz::test::BuiltProgram("rozoruza-cli") + "' " + args + " < /dev/null",
                                  out);
    }
    rz::test::TTestDir dir;
};

// Pieces of the parser's own English texts; none may reach the user.
const char *const EnglishTexts[] = {"is required", "not expected", "Could not", "not in range",  "Expected",
                                    "At least",    "At Most",      "missing",   "allowed value", "Should be",
                                    "subcommand",  "Value ",       ".000000",   "not in {"};

TEST_F(UsageMessagesTest, TheParserSpeaksPortuguese) {
    struct Case {
        const char *args;
        const char *text;
    };
    // A text may be only part of the message, as with "trinta", because it is searched for
    // anywhere in the output.
    const Case cases[] = {
        {"",
         "informe o comando: backup, status, config, folders, files, databases, check, history, mail-test, "
         "remote-list, service, archives, list, verify ou restore."},
        {"voar", "comando desconhecido: \"voar\"."},
        {"backup --keep-days -1 --folder x",
         "--keep-days: o valor \"-1\" está fora do intervalo permitido, de 0 a 99999."},
        {"backup --keep-days 1.5",
         "--keep-days: o valor \"1.5\" não é um número inteiro; informe um número de "
         "0 a 99999."},
        {"backup --keep-days trinta", "--keep-days: o valor \"trinta\" não é um número inteiro"},
        {"backup --local", "falta o valor de --local (Pasta local que recebe o backup)."},
        {"backup --pasta /srv", "argumentos inesperados ao comando backup: \"--pasta\" e \"/srv\"."},
        {"backup --rar=sim", "--rar não recebe valor: use apenas --rar."},
        {"databases add --database x --port 70000",
         "--port: o valor \"70000\" está fora do intervalo permitido, de 0 a 65535."},
        {"databases", "falta o argumento AÇÃO (list, add, remove, enable ou disable)."},
        {"databases apagar", "AÇÃO: valor inválido \"apagar\"; use list, add, remove, enable ou disable."},
        {"folders list a b", "argumento inesperado ao comando folders: \"b\"."},
        {"config set NOME", "PARES requer pelo menos 2 valores (recebido: 1)."},
        {"config password root", "SENHA: valor inválido \"root\"; use protection, cloud ou archive."},
        {"history ontem",
         "CODI: número de linha (CODI) inválido: \"ontem\"; informe um número inteiro de 1 a "
         "2147483647."},
        {"history show", "falta o argumento CODI (número do registro (CODI) a mostrar)."},
        {"history 1 2", "argumento inesperado ao comando history: \"2\"."},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(Run(c.args, &out), 2) << c.args << "\n" << out;
        // rfind with position 0 can match only at the start, so nothing may be printed before this
        // prefix.
        EXPECT_EQ(out.rfind("Uso incorreto: ", 0), 0u) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
        EXPECT_NE(out.find("Use --help para ver as opções."), std::string::npos) << c.args;
        // The search covers the whole output, and messages quote the user's argument back. A new
        // row whose args contain one of these pieces, such as "missing", would therefore fail
        // here.
        for (const char *english : EnglishTexts)
            EXPECT_EQ(out.find(english), std::string::npos) << c.args << " shows \"" << english << "\"\n"
                                                            << out;
    }
}

} // namespace
