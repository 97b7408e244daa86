// The status check, the schedule rule, the run gate and the save checks,
// each with the texts the user sees.
#include "settings/Validation.h"

#include "settings/ConfigEdit.h"

#include "toolkit/Codec.h"
#include "toolkit/Environment.h"

#include "SettingsFixture.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace rz;

namespace {

// A configuration that passes every rule.
TConfigRow GoodConfig() {
    // Only the fields the rules read are filled in; the rest keep their defaults. Cloud backup
    // must be off by default, because the tests below switch it on without a password and expect
    // that to be an error of its own.
    TConfigRow c;
    // The check digits are right. Weights 10 down to 2 over 111444777 add up to 162, remainder 8
    // by 11, so the first digit is 11 - 8 = 3. Weights 11 down to 2 over those nine digits and the
    // 3 give 204, remainder 6, so the second is 5. The tests that end the number in 36 therefore
    // break the second digit alone.
    c.Cnpj = "111.444.777-35";
    c.Nome = "CLIENTE";
    c.BackNome = "LOJA";
    c.IFiles = 2;
    c.EmailEnviar = true;
    c.EmailPara = "ana@exemplo.com.br";
    c.LocalBackup = true;
    c.LocalPasta = "/srv/copias/";
    // One time is enough for the schedule rule, so a test breaks the whole schedule by spoiling
    // this single field.
    c.Hora1 = "09:05";
    return c;
}

// Covers two conditions together: at least one of the four times is set, and each time that is set
// is a full HH:MM from 00:00 to 23:59. Position does not matter, and neither do repeated times.
TEST(SchedulesValid, TimesTable) {
    struct Case {
        const char *h1, *h2, *h3, *h4;
        bool valid;
    };
    // A wrong time is not skipped in favour of a right one: "-1:00" beside "10:00" fails, and so
    // does "10:5 " beside "10:00". An empty mask is skipped: "  :  " beside "23:59" passes, while
    // "  :  " with nothing else fails because no time is left.
    const Case cases[] = {
        {"09:05", "", "", "", true},
        {"9:05", "", "", "", false}, // one-digit hour
        {"24:00", "", "", "", false},
        {"12:60", "", "", "", false},
        {"", "", "", "", false},      // all unset
        {"  :  ", "", "", "", false}, // the mask's blanks hold no digit
        {"00:00", "00:00", "00:00", "00:00", true},
        {"  :  ", "23:59", "00:00", "", true},
        {"-1:00", "10:00", "", "", false},
        {"10:00", "10:5 ", "", "", false},
        {"24:00", "9:05", "", "", false},
    };
    // The four inputs are printed on failure, since the table rows carry no names.
    for (const auto &c : cases)
        EXPECT_EQ(SchedulesValid(c.h1, c.h2, c.h3, c.h4), c.valid)
            << c.h1 << "|" << c.h2 << "|" << c.h3 << "|" << c.h4;
}

// The rules run in a fixed order and a later failure replaces an earlier one, so the single
// message shown belongs to the last rule that failed. Each row changes a good record just enough
// to reach one message.
TEST(CheckSettings, EachRuleAndTheLastFailingOneWins) {
    struct Case {
        std::function<void(TConfigRow &)> change;
        const char *message;
        // The default lets most rows leave this out, which stands for content that was all found.
        // A text here is passed to CheckSettings and comes back unchanged as the message, unless a
        // later rule fails too.
        const char *missing = ""; // what MissingContentText found
    };
    // Used in three rows to fix the place of this rule. It wins over "no content" when IFiles is
    // 0, so it comes later, and it loses to the schedule message when Hora1 is "9:05", so it comes
    // before that one.
    const char *const moved = "Pasta não encontrada: /srv/fiscal/";
    const Case cases[] = {
        {[](TConfigRow &) {}, "Todas as configurações estão corretas!"},
        // Content that no longer exists: a rule right after "no content".
        {[](TConfigRow &) {}, moved, moved},
        {[](TConfigRow &c) { c.IFiles = 0; }, moved, moved},
        {[](TConfigRow &c) { c.Hora1 = "9:05"; }, "Horários de backup inválidos!", moved},
        {[](TConfigRow &c) { c.IFiles = 0; }, "Nenhuma pasta, arquivo ou banco de dados no backup!"},
        {[](TConfigRow &c) { c.EmailPara = ""; }, "E-mail inválido para enviar notificação!"},
        {[](TConfigRow &c) {
             // A malformed address does no harm while notification is off, because the e-mail rule
             // looks at the address only when EmailEnviar is set.
             c.EmailEnviar = false;
             c.EmailPara = "malformado";
         },
         "Todas as configurações estão corretas!"},
        {[](TConfigRow &c) { c.LocalPasta = "  "; }, "Faltando o local para salvar o backup!"},
        {[](TConfigRow &c) { c.LocalBackup = false; }, "Nenhum tipo de backup selecionado!"},
        {[](TConfigRow &c) { c.Hora1 = "9:05"; }, "Horários de backup inválidos!"},
        {[](TConfigRow &c) { c.BackNome = ""; }, "Sem identificação para o backup!"},
        {[](TConfigRow &c) { c.Cnpj = "000.000.000-00"; }, "CPF/CNPJ informado é inválido!"},
        {[](TConfigRow &c) { c.BackEnviar = true; }, "Enviar backup para nuvem requer senha!"},
        // Two problems: the later rule's message is shown.
        {[](TConfigRow &c) {
             c.IFiles = 0;
             c.Cnpj = "123";
         },
         "CPF/CNPJ informado é inválido!"},
        // Rule 9 only runs for a valid tax number.
        {[](TConfigRow &c) {
             // Two things are wrong here, the missing cloud password and the check digit 6 where 5
             // is due. If the password rule ran regardless, its message would come last and win.
             // The number is written without punctuation, a form in which its digits are judged as
             // well.
             c.BackEnviar = true;
             c.Cnpj = "11144477736";
         },
         "CPF/CNPJ informado é inválido!"},
    };
    for (const auto &c : cases) {
        // A fresh record for each row keeps one row's damage from reaching the next.
        TConfigRow row = GoodConfig();
        c.change(row);
        EXPECT_EQ(CheckSettings(row, c.missing), c.message);
    }
}

// The gate is narrower than the status check. It throws EKVError only when no kind of backup is
// chosen or when there is nothing to back up, and leaves the other rules to CheckSettings.
TEST(RunGate, RefusesARunThatCouldDoNothing) {
    TConfigRow c = GoodConfig();
    EXPECT_NO_THROW(CheckRunGate(c));
    c.LocalBackup = false;
    // A try block instead of EXPECT_THROW, because the text matters as well as the type.
    // ADD_FAILURE is reached only when the gate lets the record through.
    try {
        CheckRunGate(c);
        ADD_FAILURE();
    } catch (const EKVError &e) {
        EXPECT_STREQ(e.what(),
                     "Acesse as configurações do sistema e escolha pelo menos uma opção de backup para "
                     "continuar: Backup local e/ou Backup na nuvem!");
    }
    // Starts again from a good record, since the local backup switched off above would be refused
    // first and hide the content rule.
    c = GoodConfig();
    c.IFiles = 0;
    // The gate accepts this flag as content even with IFiles at 0, whereas CheckSettings goes by
    // the count and still reports that nothing is selected.
    c.PastasVeltara = true;
    EXPECT_NO_THROW(CheckRunGate(c)); // the status line still complains
    EXPECT_EQ(CheckSettings(c), "Nenhuma pasta, arquivo ou banco de dados no backup!");
    // With both sources of content gone the gate has to refuse, which shows that the flag alone
    // had let the run through.
    c.PastasVeltara = false;
    try {
        CheckRunGate(c);
        ADD_FAILURE();
    } catch (const EKVError &e) {
        EXPECT_STREQ(e.what(), "Nenhuma pasta, arquivo ou banco de dados foi selecionado para o backup!");
    }
}

// Every failing rule, the verdict first, then the others from the last rule
// back to the first; none for good settings.
TEST(SettingsProblems, AllFailingRulesTheVerdictFirst) {
    // The empty list is the counterpart of the "all correct" text: CheckSettings has a sentence
    // for good settings, while this function returns nothing.
    EXPECT_TRUE(SettingsProblems(GoodConfig()).empty());
    TConfigRow c; // a record with nothing filled in
    // The fields that decide a rule are set by hand, so that the expected list does not hang on
    // the defaults of TConfigRow.
    c.IFiles = 0;
    c.EmailEnviar = true;
    c.EmailPara = "";
    c.LocalBackup = true;
    c.LocalPasta = "";
    c.BackEnviar = true;
    // All four have to be cleared, since a single valid time would satisfy the schedule rule and
    // take its message off the list.
    c.Hora1 = c.Hora2 = c.Hora3 = c.Hora4 = "";
    // Last rule first: the tax number is the latest rule that fails here and the content rule the
    // earliest.
    const std::vector<std::string> expected = {
        "CPF/CNPJ informado é inválido!",
        "Sem identificação para o backup!",
        "Horários de backup inválidos!",
        "Faltando o local para salvar o backup!",
        "E-mail inválido para enviar notificação!",
        "Nenhuma pasta, arquivo ou banco de dados no backup!",
    }; // no cloud password rule while the tax number is invalid
    EXPECT_EQ(SettingsProblems(c), expected);
    // Ties the two functions together: the status line is the head of the full list, so a new rule
    // must keep the same order in both.
    EXPECT_EQ(CheckSettings(c), expected.front());
    // A valid CNPJ. Its first twelve digits with weights 5 to 2 and then 9 to 2 add up to 102,
    // remainder 3, giving 8. The second sum is 120, remainder 10, giving 1.
    c.Cnpj = "11.222.333/0001-81";
    // The password rule now gets its turn, and as the last rule it takes the front of the list.
    EXPECT_EQ(SettingsProblems(c).front(), "Enviar backup para nuvem requer senha!");
    // The count stays at six: the tax number message has gone and the password message has come
    // in.
    EXPECT_EQ(SettingsProblems(c).size(), expected.size());
}

// The single-field rules of the save checks are the ones the command line
// applies to one value: the same verdict and the same text for each value.
TEST(SaveChecks, SingleFieldRulesAreSharedWithTheValueCheck) {
    struct Case {
        const char *column, *value;
        const char *message; // "" when the value is right on its own
    };
    // The wrong numbers cover each way to fail: a last check digit off by one for both kinds of
    // number, too few digits with "1234", and sixteen digits where a CNPJ has fourteen. The
    // addresses show that a semicolon separates several, and that a domain without a dot is
    // refused.
    const Case cases[] = {
        {"CNPJ", "11.222.333/0001-81", ""},
        {"CNPJ", "111.444.777-35", ""},
        {"CNPJ", "11.222.333/0001-82", "CPF/CNPJ inválido!"},
        {"CNPJ", "111.444.777-36", "CPF/CNPJ inválido!"},
        {"CNPJ", "1234", "CPF/CNPJ inválido!"},
        {"CNPJ", "1122233300018100", "CPF/CNPJ inválido!"},
        {"EMAIL_PARA", "ana@loja.com.br", ""},
        {"EMAIL_PARA", "ana@loja.com.br; bia@loja.com.br", ""},
        {"EMAIL_PARA", "ana.loja.com.br", "E-mail inválido para enviar notificação!"},
        {"EMAIL_PARA", "ana@loja", "E-mail inválido para enviar notificação!"},
    };
    test::TProgramFolder folder{test::PlainCodecConf};
    for (const auto &c : cases) {
        const std::string column = c.column;
        // This verdict is the reference for the row. The column setter and the save checks below
        // have to agree with it.
        const std::string single =
            column == "CNPJ" ? DocumentNumberError(c.value) : NotifyAddressError(c.value);
        EXPECT_EQ(single, c.message) << c.column << "=" << c.value;
        TConfigRow row;
        // Starts empty and is compared after a successful call too, so SetConfigColumn must leave
        // no text behind when it accepts a value.
        std::string error;
        EXPECT_EQ(SetConfigColumn(row, c.column, c.value, error), single.empty()) << c.value;
        EXPECT_EQ(error, single) << c.value;
        // The other fields are all good, so a refusal can only come from the value put in here.
        TSettingsFields fields = FieldsOf(GoodConfig());
        (column == "CNPJ" ? fields.Cnpj : fields.EmailPara) = c.value;
        EXPECT_EQ(SaveChecks(fields).Ok, single.empty()) << c.value;
        // The text is compared for the tax number only. For an address the window has a longer
        // sentence of its own, so there the two sides agree on the verdict but not on the words.
        if (column == "CNPJ" && !single.empty()) {
            EXPECT_EQ(SaveChecks(fields).Message, single);
        }
    }
    // Blank (or only zeros) on its own is no value, left to the whole-record checks.
    EXPECT_EQ(DocumentNumberError(""), "");
    // The value check lets a number of zeros pass, but SaveChecks refuses the same number as
    // missing client data.
    EXPECT_EQ(DocumentNumberError("000.000.000-00"), "");
    EXPECT_EQ(NotifyAddressError("  "), "");
}

// One change to good settings and the save check's expected verdict.
struct TSaveCheckCase {
    // Edits a copy of good fields. The three texts below are the message, the window page to open
    // and the column that gets the focus.
    std::function<void(TSettingsFields &)> change;
    const char *message, *page, *focus;
};

// N is deduced from the array, so each test hands over its own local table without stating its
// length.
template <std::size_t N>
void ExpectEachRefused(const TSettingsFields &good, const TSaveCheckCase (&cases)[N]) {
    for (const auto &c : cases) {
        // Copied for each row, because the change works in place and would otherwise pile up over
        // the table.
        TSettingsFields f = good;
        c.change(f);
        const TSaveCheck check = SaveChecks(f);
        EXPECT_FALSE(check.Ok);
        EXPECT_EQ(check.Message, c.message);
        EXPECT_EQ(check.Page, c.page);
        EXPECT_EQ(check.Focus, c.focus);
    }
}

// The save checks stop at the first failure, the opposite of CheckSettings, where the last one
// wins. Missing client data is reported on CNPJ whichever of the client fields is blank.
TEST(SaveChecks, FirstFailureWithItsPageAndField) {
    const TSaveCheckCase cases[] = {
        {[](TSettingsFields &f) { f.Cnpj = "000.000.000-00"; },
         "Os dados do cliente não estão preenchidos corretamente!", "Dados do cliente", "CNPJ"},
        {[](TSettingsFields &f) { f.BackNome = " "; },
         "Os dados do cliente não estão preenchidos corretamente!", "Dados do cliente", "CNPJ"},
        {[](TSettingsFields &f) { f.Cnpj = "111.444.777-36"; }, "CPF/CNPJ inválido!", "Dados do cliente",
         "CNPJ"},
        {[](TSettingsFields &f) { f.EmailPara = "sem-arroba.com"; },
         "Foi configurado para enviar e-mail de notificação, mas não foi informado um e-mail válido!",
         "Configuração geral", "EMAIL_PARA"},
        {[](TSettingsFields &f) { f.BackEnviar = true; }, "Senha do backup na nuvem é inválida!",
         "Tipo de backup", "BACK_SENHA"},
        {[](TSettingsFields &f) { f.LocalPasta = ""; },
         "O backup local está marcado, mas nenhuma pasta foi selecionada!", "Tipo de backup", "LOCAL_PASTA"},
        {[](TSettingsFields &f) { // order: the client data come first
             f.LocalPasta = "";
             f.Nome = "";
         },
         "Os dados do cliente não estão preenchidos corretamente!", "Dados do cliente", "CNPJ"},
    };
    test::TProgramFolder folder{test::PlainCodecConf};
    const TSettingsFields good = FieldsOf(GoodConfig());
    // The starting point has to pass, otherwise the refusals below would prove nothing about the
    // single change in each row.
    EXPECT_TRUE(SaveChecks(good).Ok);
    ExpectEachRefused(good, cases);
    TConfigRow cloud = GoodConfig();
    cloud.BackEnviar = true;
    // The record holds the password in protected form, while the window's fields hold it in plain
    // text. FieldsOf does the conversion, so putting plain text straight into BackSenha of a
    // record would not match what it expects.
    cloud.BackSenha = ProtectText("segredo");
    EXPECT_EQ(FieldsOf(cloud).BackSenha, "segredo");
    EXPECT_TRUE(SaveChecks(FieldsOf(cloud)).Ok);
}

TEST(SaveChecks, AFieldWithAControlCharacterFailsFirstOnItsPage) {
    // Two kinds of refusal with different texts: control characters, and characters the settings
    // cannot take, such as Japanese letters or an emoji. Both name the label and the column, and
    // both put the focus on the faulty field itself instead of the page's usual one.
    const TSaveCheckCase cases[] = {
        {[](TSettingsFields &f) { f.BackNome = "LOJA\r\nCENTRO"; },
         "O campo \"Nome para o backup\" (BACK_NOME) não aceita caracteres de controle, como quebras de "
         "linha "
         "e tabulações.",
         "Dados do cliente", "BACK_NOME"},
        {[](TSettingsFields &f) { f.Cnpj += "\n"; },
         "O campo \"CPF/CNPJ\" (CNPJ) não aceita caracteres de controle, como quebras de linha e tabulações.",
         "Dados do cliente", "CNPJ"},
        {[](TSettingsFields &f) {
             f.EmailEnviar = false; // checked even when no e-mail is sent
             f.EmailPara = "ana@loja.com.br\t";
         },
         "O campo \"Email para\" (EMAIL_PARA) não aceita caracteres de controle, como quebras de linha e "
         "tabulações.",
         "Configuração geral", "EMAIL_PARA"},
        {[](TSettingsFields &f) {
             // The character 0x7F (DEL) counts as a control character although it lies above the
             // printable ASCII range. The escape ends before the "o" because that is no
             // hexadecimal digit; a letter from a to f in its place would be read as part of the
             // number.
             f.LocalPasta = "/srv/c\x7fopias/";
             f.Nome = ""; // before the client data check
         },
         "O campo \"Pasta local\" (LOCAL_PASTA) não aceita caracteres de controle, como quebras de linha e "
         "tabulações.",
         "Tipo de backup", "LOCAL_PASTA"},
        {[](TSettingsFields &f) { f.Nome = "LOJA 日本"; },
         "O campo \"Nome do cliente\" (NOME) tem caracteres que as configurações do sistema não aceitam.",
         "Dados do cliente", "NOME"},
        {[](TSettingsFields &f) { f.LocalPasta = "/srv/😀/"; },
         "O campo \"Pasta local\" (LOCAL_PASTA) tem caracteres que as configurações do sistema não aceitam.",
         "Tipo de backup", "LOCAL_PASTA"},
    };
    test::TProgramFolder folder{test::PlainCodecConf};
    const TSettingsFields good = FieldsOf(GoodConfig());
    ExpectEachRefused(good, cases);
}

// A local folder that a folder of the backup holds (or is) would put every
// archive already there into the next archive: refused by the save checks
// and named first among the problems; links count as the folders they lead to.
TEST(LocalFolderInsideBackup, RefusedWhereverAFolderOfTheBackupHoldsIt) {
    test::TTestDir dir;
    // Creates docs on the way. The sibling folder "outra" serves as a place outside the backup.
    std::filesystem::create_directories(dir / "docs/copias");
    std::filesystem::create_directories(dir / "outra");
    // The link "atalho" leads to docs. ASSERT stops the test here, since the rows that go through
    // the link would mean nothing without it.
    ASSERT_EQ(::symlink((dir / "docs").c_str(), (dir / "atalho").c_str()), 0);
    const std::string docs = dir / "docs";
    // The expected text carries both paths without their trailing slashes, although the row passes
    // them with slashes.
    const std::string inside = "A pasta local " + docs + "/copias fica dentro da pasta incluída no backup " +
                               docs +
                               ": cada backup levaria junto os backups anteriores. Escolha uma pasta local "
                               "fora das pastas do backup.";
    // Paths are compared by whole names, so docs-copias is not inside docs. A local folder that
    // does not exist yet is judged too. Links are followed for the comparison, but the message
    // shows the path as it was entered. The reverse nesting, a backup folder inside the local
    // folder, is allowed.
    const struct {
        const char *what;
        bool localBackup;
        std::string localFolder;
        std::vector<std::string> folders;
        std::string error;
    } cases[] = {
        {"inside, with trailing slashes", true, docs + "/copias/", {dir / "outra/", docs + "/"}, inside},
        {"inside, not yet created",
         true,
         docs + "/novas/copias",
         {docs},
         "A pasta local " + docs + "/novas/copias fica dentro da pasta incluída no backup " + docs +
             ": cada backup levaria junto os backups anteriores. Escolha uma pasta local fora das pastas do "
             "backup."},
        {"the folder itself",
         true,
         docs,
         {docs + "/"},
         "A pasta local " + docs +
             " é uma pasta incluída no backup: cada backup levaria junto os backups anteriores. Escolha uma "
             "pasta local fora das pastas do backup."},
        {"inside through a link",
         true,
         dir / "atalho/copias",
         {docs},
         "A pasta local " + dir / "atalho/copias" + " fica dentro da pasta incluída no backup " + docs +
             ": cada backup levaria junto os backups anteriores. Escolha uma pasta local fora das pastas do "
             "backup."},
        {"a folder of the backup reached through a link",
         true,
         docs + "/copias",
         {dir / "atalho"},
         "A pasta local " + docs + "/copias fica dentro da pasta incluída no backup " + dir / "atalho" +
             ": cada backup levaria junto os backups anteriores. Escolha uma pasta local fora das pastas do "
             "backup."},
        {"a name that only begins like the folder", true, docs + "-copias", {docs}, ""},
        {"the local folder holds the folder of the backup", true, dir.Path(), {docs}, ""},
        {"beside it", true, dir / "outra", {docs}, ""},
        {"the local copy off", false, docs + "/copias", {docs}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LocalFolderInsideBackupError(c.localBackup, c.localFolder, c.folders), c.error);
        TConfigRow config = GoodConfig();
        config.LocalBackup = c.localBackup;
        config.LocalPasta = c.localFolder;
        const std::vector<std::string> problems = SettingsProblems(config, c.folders);
        if (c.error.empty()) {
            // Compared with the result without folders and not with an empty list, because the row
            // with the local copy off has a problem of its own: no kind of backup is selected.
            EXPECT_EQ(problems, SettingsProblems(config)) << "no rule added";
            continue;
        }
        // ASSERT, because front() on an empty list would be undefined behaviour.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems.front(), c.error);
        EXPECT_EQ(CheckSettings(config, c.folders), c.error);
        EXPECT_EQ(CheckSettings(config), "Todas as configurações estão corretas!") << "needs the folders";

        test::TProgramFolder folder{test::PlainCodecConf};
        TSettingsFields fields = FieldsOf(config);
        // FieldsOf gets only the record, so the folder list has to be added by hand before the
        // save checks can see it.
        fields.Folders = c.folders;
        const TSaveCheck check = SaveChecks(fields);
        EXPECT_FALSE(check.Ok);
        EXPECT_EQ(check.Message, c.error);
        EXPECT_EQ(check.Page, "Tipo de backup");
        EXPECT_EQ(check.Focus, "LOCAL_PASTA");
    }
}

// One page's checks see only that page's fields: a wrong field of another
// page neither hides nor replaces its verdict, and the order within the
// page is the window's.
TEST(SaveChecks, OnePageJudgedAloneWithTheWindowsTexts) {
    test::TProgramFolder folder{test::PlainCodecConf};
    // One set of fields with four faults on three pages is used throughout, and repaired step by
    // step further down.
    TSettingsFields f = FieldsOf(GoodConfig());
    f.Nome = "";                    // "Dados do cliente"
    f.EmailPara = "sem-arroba.com"; // "Configuração geral"
    f.LocalPasta = "";              // "Tipo de backup"
    f.BackEnviar = true;            // ... and before it, the cloud password
    const struct {
        const char *page, *message, *focus;
    } pages[] = {
        {"Dados do cliente", "Os dados do cliente não estão preenchidos corretamente!", "CNPJ"},
        {"Configuração geral",
         "Foi configurado para enviar e-mail de notificação, mas não foi informado um e-mail válido!",
         "EMAIL_PARA"},
        {"Tipo de backup", "Senha do backup na nuvem é inválida!", "BACK_SENHA"},
    };
    for (const auto &p : pages) {
        // The page is chosen by its visible name, the same text that SaveChecks returns in Page.
        const TSaveCheck check = SaveChecksOfPage(f, p.page);
        EXPECT_FALSE(check.Ok) << p.page;
        EXPECT_EQ(check.Message, p.message) << p.page;
        EXPECT_EQ(check.Focus, p.focus) << p.page;
    }
    EXPECT_EQ(SaveChecks(f).Message, pages[0].message); // the whole window: its first failure
    // Four failures from three pages, since the backup type page contributes both the cloud
    // password and the local folder.
    EXPECT_EQ(FailingSaveChecks(f).size(), 4u);
    // A page on which nothing is wrong passes while the other pages still fail.
    EXPECT_TRUE(SaveChecksOfPage(f, "Horários").Ok);

    // Fixed on their pages one after another, each page passes alone.
    f.BackEnviar = false;
    // With the cloud off the password no longer matters, and the second fault of the page comes to
    // light.
    EXPECT_EQ(SaveChecksOfPage(f, "Tipo de backup").Message,
              "O backup local está marcado, mas nenhuma pasta foi selecionada!");
    f.LocalPasta = "/srv/copias/";
    EXPECT_TRUE(SaveChecksOfPage(f, "Tipo de backup").Ok);
    EXPECT_FALSE(SaveChecksOfPage(f, "Dados do cliente").Ok);
    f.Nome = "LOJA";
    // The name is filled in now, so the check for missing data passes and the one for the number's
    // digits gets its turn.
    f.Cnpj = "111.444.777-36";
    EXPECT_EQ(SaveChecksOfPage(f, "Dados do cliente").Message, "CPF/CNPJ inválido!");
    f.Cnpj = "111.444.777-35";
    // The address stays malformed; switching the notification off is enough to clear its check.
    f.EmailEnviar = false;
    EXPECT_TRUE(FailingSaveChecks(f).empty());
}

// What keeps a stored configuration from running a backup: the run gate
// first, then the save checks; nothing for one that can run.
TEST(WhyBackupCannotRunYet, TheGateThenTheSaveChecks) {
    test::TProgramFolder folder{test::PlainCodecConf};
    TConfigRow fresh; // a new installation: times, the local folder and the support address set
    fresh.LocalPasta = "/home/ana/Documentos/RO-Zoruza/";
    // A valid address, so the e-mail check cannot be what stops a new installation.
    fresh.EmailPara = "suporte@exemplo.com.br";
    fresh.Hora1 = "09:17";
    fresh.Hora2 = "16:03";
    // An empty reason means the backup can run. Rows that change only a field or two build on the
    // fresh record, while those that assign GoodConfig() replace it completely.
    const struct {
        const char *what;
        std::function<void(TConfigRow &)> change;
        std::vector<std::string> folders;
        std::string reason;
    } cases[] = {
        {"a new installation", [](TConfigRow &) {}, {}, msg::SaveClientData},
        {"a customer, the management product's folders standing for the content",
         [](TConfigRow &c) {
             c.Cnpj = "111.444.777-35";
             c.Nome = c.BackNome = "LOJA";
         },
         {},
         ""},
        {"no content at all",
         [](TConfigRow &c) {
             // Both are cleared, since either a count above zero or the flag would satisfy the
             // gate.
             c = GoodConfig();
             c.IFiles = 0;
             c.PastasVeltara = false;
         },
         {},
         msg::GateNoContent},
        {"no kind of backup, and no customer either",
         [](TConfigRow &c) { c.LocalBackup = false; },
         {},
         msg::GateNoBackupType},
        {"the local folder inside a folder of the backup",
         [](TConfigRow &c) { c = GoodConfig(); },
         {"/srv/"},
         LocalFolderInsideBackupError(true, "/srv/copias/", {"/srv/"})},
        {"a notification address that is none",
         [](TConfigRow &c) {
             c = GoodConfig();
             c.EmailPara = "ana";
         },
         {},
         msg::SaveBadEmail},
        {"ready", [](TConfigRow &c) { c = GoodConfig(); }, {"/home/ana/"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The fresh record also lacks client data, so the row that only switches the local backup
        // off shows that the gate speaks before the save checks.
        TConfigRow config = fresh;
        c.change(config);
        EXPECT_EQ(WhyBackupCannotRunYet(config, c.folders), c.reason);
    }
}

} // namespace
