// Setting CONFIG columns from text the way the settings window stores what
// is typed, and the settings-protection check.
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"

#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/GuessDelay.h"
#include "toolkit/Text.h"

#include "SettingsFixture.h"

#include <gtest/gtest.h>

using namespace rz;

namespace {

// Checks how typed text becomes a settings row and how the settings password guards access to it.
// SetConfigColumn takes a column name and a text; it either stores the normalised value or returns
// false with a reason in error, and the tests then compare fields to see that the row was left
// alone. TextAsStored, OneLineFieldError and the other helpers are also checked by themselves. The
// password check receives its question, its sleep and its clock from the test, so growing delays
// are verified without real waiting.
TEST(SetConfigColumn, NormalisesLikeTheSettingsWindow) {
    struct Case {
        const char *column, *value, *expected;
    };
    // The digits of a CPF or CNPJ decide its mask: 11 give 111.444.777-35 and 14 give
    // 11.222.333/0001-81. A number typed with its mask stays the same. Folder names keep their
    // case, and an empty time is a valid value.
    const Case cases[] = {
        {"nome", "  Ana   Lúcia  ", "ANA LÚCIA"},
        {"BACK_NOME", "loja 1", "LOJA 1"},
        {"EMAIL_PARA", " Ana@Exemplo.COM ", "ana@exemplo.com"},
        {"LOCAL_PASTA", " /srv/Cópias de Segurança/ ", "/srv/Cópias de Segurança/"},
        {"CNPJ", "11144477735", "111.444.777-35"},
        {"CNPJ", "11.222.333/0001-81", "11.222.333/0001-81"},
        {"CNPJ", "11222333000181", "11.222.333/0001-81"},
        {"HORA2", "23:59", "23:59"},
        {"HORA3", "", ""},
        {"PASTAOUTROS", "/srv/outros/", "/srv/outros/"},
    };
    for (const auto &c : cases) {
        TConfigRow row;
        std::string error;
        ASSERT_TRUE(SetConfigColumn(row, c.column, c.value, error)) << c.column << ": " << error;
        // The value is read back through the list of display texts, not from the row's fields.
        // Names there are in capitals, hence the UpperCase on the column, which cases may give in
        // lower case.
        const auto display = ConfigDisplay(row);
        // Without this flag a column missing from the list would pass, since the comparison in the
        // loop would never run.
        bool found = false;
        for (const auto &[name, text] : display)
            if (name == UpperCase(c.column)) {
                EXPECT_EQ(text, c.expected) << c.column;
                found = true;
            }
        EXPECT_TRUE(found) << c.column;
    }
}

TEST(SetConfigColumn, BooleansAndDays) {
    TConfigRow row;
    std::string error;
    for (const char *yes : {"true", "Sim", "SIM", "1"}) {
        // The field is set to the opposite first, so a call that returns true without storing
        // anything is caught.
        row.BackEnviar = false;
        EXPECT_TRUE(SetConfigColumn(row, "back_enviar", yes, error));
        EXPECT_TRUE(row.BackEnviar) << yes;
    }
    // In "NÃO" the second UTF-8 byte of Ã is 0x83, which as a lone number falls in the range of
    // the C1 control characters. The check for control characters therefore has to look at whole
    // characters, not bytes.
    for (const char *no : {"false", "não", "NÃO", "nao", "0"}) {
        row.UsarRar = true;
        EXPECT_TRUE(SetConfigColumn(row, "USARRAR", no, error));
        EXPECT_FALSE(row.UsarRar) << no;
    }
    // A word outside the accepted yes and no forms is refused; it is not read as false.
    EXPECT_FALSE(SetConfigColumn(row, "INICIAR", "talvez", error));
    EXPECT_TRUE(SetConfigColumn(row, "LOCAL_DIAS", "", error));
    EXPECT_EQ(row.LocalDias, 0); // empty becomes 0
    EXPECT_TRUE(SetConfigColumn(row, "LOCAL_DIAS", "45", error));
    EXPECT_EQ(row.LocalDias, 45);
}

TEST(SetConfigColumn, RefusesWhatTheWindowWouldNotStore) {
    // One character over the limit of 90. The table below holds pointers into this string, so it
    // has to live as long as the table.
    const std::string longName(91, 'a');
    struct Case {
        const char *column, *value, *reasonPart;
    };
    // INICIAR takes only yes or no, yet "Loja 日本" is refused for its characters: that check comes
    // before the value is interpreted. Passwords have commands of their own, and columns the
    // program maintains itself cannot be set at all.
    const Case cases[] = {
        {"HORA1", "9:05", "Horário inválido"},
        {"HORA1", "24:00", "Horário inválido"},
        {"HORA4", "12:60", "Horário inválido"},
        {"LOCAL_DIAS", "-1", "LOCAL_DIAS"},
        {"LOCAL_DIAS", "dez", "LOCAL_DIAS"},
        {"CNPJ", "111.444.777-3x", "apenas dígitos"},
        {"SENHA_PROT", "x", "config password protection"},
        {"BACK_SENHA", "x", "config password cloud"},
        {"IFILES", "3", "mantida pelo próprio sistema"},
        {"IUBACKUP", "01/01/2026", "mantida pelo próprio sistema"},
        {"NADA", "x", "Coluna desconhecida"},
        {"NOME", longName.c_str(), "no máximo 90"},
        {"NOME", "Loja 日本", "caracteres que as configurações do sistema não aceitam"},
        {"INICIAR", "Loja 日本", "caracteres que as configurações do sistema não aceitam"},
        {"CNPJ", "11.222.333/0001-82", "CPF/CNPJ inválido!"}, // wrong check digit
        {"LOCAL_DIAS", "100000", "de 0 a 99999"},
        {"LOCAL_DIAS", "1.5", "LOCAL_DIAS"},
        {"EMAIL_PARA", "ana", "E-mail inválido"},
        {"BACK_NOME", longName.c_str(), "no máximo 90"},
    };
    for (const auto &c : cases) {
        TConfigRow row;
        const TConfigRow before = row;
        std::string error;
        EXPECT_FALSE(SetConfigColumn(row, c.column, c.value, error)) << c.column << "=" << c.value;
        // The table gives only a fragment of each message, enough to show that the value was
        // refused for the right reason and not by some other rule.
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
        // A refusal must not leave a half-stored value behind, so the fields the cases aim at are
        // compared with the untouched copy.
        EXPECT_EQ(row.Hora1, before.Hora1);
        EXPECT_EQ(row.LocalDias, before.LocalDias);
        EXPECT_EQ(row.Cnpj, before.Cnpj);
        EXPECT_EQ(row.Nome, before.Nome);
        EXPECT_EQ(row.BackNome, before.BackNome);
        EXPECT_EQ(row.EmailPara, before.EmailPara);
    }
}

// What only the record as a whole lacks is no reason to refuse one value:
// blanks clear their column, the longest text fits, the last day counts.
TEST(SetConfigColumn, TakesWhatIsRightOnItsOwn) {
    TConfigRow row;
    // Both columns start filled, so that the blanks given below visibly clear them.
    row.Cnpj = "111.444.777-35";
    row.EmailPara = "ana@loja.com.br";
    std::string error;
    EXPECT_TRUE(SetConfigColumn(row, "CNPJ", "", error)) << error;
    EXPECT_EQ(row.Cnpj, "");
    EXPECT_TRUE(SetConfigColumn(row, "EMAIL_PARA", " ", error)) << error;
    EXPECT_EQ(row.EmailPara, "");
    EXPECT_TRUE(SetConfigColumn(row, "LOCAL_DIAS", "99999", error)) << error;
    EXPECT_EQ(row.LocalDias, 99999);
    // Exactly 90 characters is still accepted, where 91 is refused, and the value is stored in
    // capitals like any other name.
    EXPECT_TRUE(SetConfigColumn(row, "NOME", std::string(90, 'b'), error)) << error;
    EXPECT_EQ(row.Nome, std::string(90, 'B'));
    EXPECT_TRUE(SetConfigColumn(row, "BACK_ENVIAR", "sim", error)) << error; // without its password
    EXPECT_TRUE(row.BackEnviar);
    EXPECT_TRUE(IsConfigColumn("back_enviar"));
    EXPECT_FALSE(IsConfigColumn("NADA"));
}

// Every column set from text is one line: a control character anywhere is
// refused with the field's caption, and the row keeps its values.
TEST(SetConfigColumn, RefusesControlCharactersNamingTheField) {
    struct Case {
        const char *column, *value, *field;
    };
    // The LOCAL_PASTA value is split in two literals because a \x escape takes in all hex digits
    // that follow, and b is one of them. Line breaks at the very end or start must be found before
    // trimming removes them. A column typed in lower case is still named in capitals in the
    // message, and USARRAR appears without a caption.
    const Case cases[] = {
        {"BACK_NOME", "LOJA\r\nCENTRO", "O campo \"Nome para o backup\" (BACK_NOME)"},
        {"back_nome", "\nLOJA",
         "O campo \"Nome para o backup\" (BACK_NOME)"}, // also where trimming would hide it
        {"NOME", "ANA\tLIMA", "O campo \"Nome do cliente\" (NOME)"},
        {"LOCAL_PASTA",
         "/srv/a\x01"
         "b/",
         "O campo \"Pasta local\" (LOCAL_PASTA)"},
        {"EMAIL_PARA", "ana@loja.com.br\x7f", "O campo \"Email para\" (EMAIL_PARA)"},
        {"PASTAOUTROS", "/srv/\xc2\x9b/",
         "O campo \"Pasta para salvar os arquivos do sistema Lumo\" (PASTAOUTROS)"}, // U+009B, a C1 control
        {"CNPJ", "11.222.333/0001-81\r", "O campo \"CPF/CNPJ\" (CNPJ)"},
        {"HORA1", "09:05\n", "O campo \"Horário\" (HORA1)"},
        {"LOCAL_DIAS", "3\n0", "O campo \"Dia(s)\" (LOCAL_DIAS)"},
        {"USARRAR", "sim\r", "O campo USARRAR"},
    };
    for (const auto &c : cases) {
        TConfigRow row;
        // Recognisable values, so that a refused text that was stored anyway, or that emptied the
        // field, shows up below.
        row.BackNome = "ANTES";
        row.Nome = "ANTES";
        row.LocalPasta = "/antes/";
        std::string error;
        EXPECT_FALSE(SetConfigColumn(row, c.column, c.value, error)) << c.column;
        // The whole message is compared here, because the caption and the column name have to be
        // exact.
        EXPECT_EQ(error, std::string(c.field) +
                             " não aceita caracteres de controle, como quebras de linha e tabulações.")
            << c.column;
        EXPECT_EQ(row.BackNome, "ANTES");
        EXPECT_EQ(row.Nome, "ANTES");
        EXPECT_EQ(row.LocalPasta, "/antes/");
        EXPECT_EQ(row.Cnpj, "");
        EXPECT_EQ(row.Hora1, TConfigRow().Hora1);
    }
    // Accents, an ampersand and the empty text contain no control characters. OneLineFieldError
    // answers with an empty text when there is nothing to object to.
    for (const char *fine : {"Loja Centro", "Lojão & Cia", "/srv/cópias/", ""}) {
        EXPECT_FALSE(HasControlCharacters(fine)) << fine;
        EXPECT_EQ(OneLineFieldError("BACK_NOME", fine), "") << fine;
    }
}

TEST(ProtectionPasses, AsksOnlyWhenAPasswordIsSetAndComparesInCapitals) {
    test::TProgramFolder folder{test::PlainCodecConf};
    TConfigRow row;
    int asked = 0;
    // Builds the question handed to ProtectionPasses: it returns a fixed answer and counts how
    // often it was asked.
    auto answer = [&](std::string text) {
        return [&asked, text] {
            ++asked;
            return text;
        };
    };
    // With no password stored, access is granted without running the question, so the counter
    // stays at 0 whatever the answer would have been.
    EXPECT_TRUE(ProtectionPasses(row, answer("qualquer")));
    EXPECT_EQ(asked, 0);
    row.SenhaProt = ProtectText("SEGREDO");
    EXPECT_TRUE(ProtectionPasses(row, answer("segredo"))); // typed in capitals
    EXPECT_FALSE(ProtectionPasses(row, answer("segred")));
    EXPECT_FALSE(ProtectionPasses(row, answer(""))); // cancelled
    // Three calls, three questions: a wrong answer ends the call and is not asked again inside it.
    EXPECT_EQ(asked, 3);
    // The protected form of the password must not appear in any display text, under whatever
    // column name.
    const auto display = ConfigDisplay(row);
    for (const auto &[name, text] : display)
        EXPECT_EQ(text.find(row.SenhaProt), std::string::npos) << name;
}

TEST(WrongGuessDelay, DoublesFromOneSecondToThirtyAndCountsOnTheProgramsClock) {
    using std::chrono::seconds;
    const std::vector<seconds> expected = {seconds(0),  seconds(1),  seconds(2),  seconds(4), seconds(8),
                                           seconds(16), seconds(30), seconds(30), seconds(30)};
    // The index is the number of wrong guesses so far: none gives no wait, five give 16 seconds,
    // and the sixth would give 32 but is held at 30.
    for (int n = 0; n < static_cast<int>(expected.size()); ++n)
        EXPECT_EQ(WrongGuessDelay::DelayAfter(n), expected[static_cast<std::size_t>(n)]) << n;
    // Doubling literally this many times would overflow, so the limit has to hold for very large
    // counts too.
    EXPECT_EQ(WrongGuessDelay::DelayAfter(100000), seconds(30));

    const TDateTime t = FromLocal({2026, 12, 15, 10, 0, 0});
    WrongGuessDelay delay;
    EXPECT_EQ(delay.Remaining(t).count(), 0);
    EXPECT_EQ(delay.Wrong(t), seconds(1));
    // The first wrong guess blocks until t + 1 s, so 400 ms later 600 ms are left, and at exactly
    // t + 1 s nothing is.
    EXPECT_EQ(delay.Remaining(t + std::chrono::milliseconds(400)).count(), 600);
    EXPECT_EQ(delay.Remaining(t + seconds(1)).count(), 0);
    // The second wrong guess in a row runs until t + 3 s. Seen from five hours earlier that would
    // be over five hours of waiting, which is cut to the 30 seconds of the longest delay, not to
    // the 2 of the current one.
    EXPECT_EQ(delay.Wrong(t + seconds(1)), seconds(2));
    // A clock set back never makes the wait longer than the longest delay.
    EXPECT_EQ(delay.Remaining(t - std::chrono::hours(5)), std::chrono::milliseconds(30000));
    delay.Right();
    // Without Right() two seconds would still be left at this moment, so it clears the running
    // wait as well as the count.
    EXPECT_EQ(delay.Remaining(t + seconds(1)).count(), 0);
    EXPECT_EQ(delay.Wrong(t + seconds(2)), seconds(1)) << "a right guess starts the count again";
}

// The command line's form: the wait comes before the refusal, and a question
// asked while an earlier delay runs waits for the rest of it first.
TEST(ProtectionPasses, WrongAnswersWaitEverLongerBeforeTheyAreRefused) {
    test::TProgramFolder folder{test::PlainCodecConf};
    TDateTime now = FromLocal({2026, 12, 15, 10, 0, 0});
    // The replacement clock reads the local variable by reference, so it has to be taken out again
    // before this test ends.
    SetClockForTesting([&now] { return now; });
    std::vector<std::string> events;
    auto sleep = [&](std::chrono::milliseconds wait) {
        events.push_back("espera " + std::to_string(wait.count()));
        // Moving the clock on is what ends the delay. Without it the next question would find the
        // earlier delay still running and record a further wait before it.
        now += wait;
    };
    auto answer = [&](std::string text) {
        return [&events, text] {
            events.push_back("pergunta");
            return text;
        };
    };
    TConfigRow row;
    row.SenhaProt = ProtectText("SEGREDO");
    WrongGuessDelay delay;
    // The fourth answer is empty, as when the user cancels, and counts as wrong like the rest: its
    // wait is the 8000 in the list.
    for (int n = 0; n < 7; ++n)
        EXPECT_FALSE(ProtectionPassesWithDelay(row, answer(n == 3 ? "" : "errada"), delay, sleep));
    EXPECT_EQ(events,
              (std::vector<std::string>{"pergunta", "espera 1000", "pergunta", "espera 2000", "pergunta",
                                        "espera 4000", "pergunta", "espera 8000", "pergunta", "espera 16000",
                                        "pergunta", "espera 30000", "pergunta", "espera 30000"}));
    events.clear();
    // The right answer adds no wait and resets the count, so the wrong one after it costs 1000
    // again and not 30000.
    EXPECT_TRUE(ProtectionPassesWithDelay(row, answer("segredo"), delay, sleep));
    EXPECT_FALSE(ProtectionPassesWithDelay(row, answer("errada"), delay, sleep));
    EXPECT_EQ(events, (std::vector<std::string>{"pergunta", "pergunta", "espera 1000"}));

    // Another question while a delay runs (nothing slept since the wrong one).
    events.clear();
    // This is the second wrong guess in a row, after the one above, so it starts a delay of 2000
    // ms. With 500 ms gone, 1500 remain and are slept before the question is asked.
    delay.Wrong(now);
    now += std::chrono::milliseconds(500);
    EXPECT_TRUE(ProtectionPassesWithDelay(row, answer("segredo"), delay, sleep));
    EXPECT_EQ(events, (std::vector<std::string>{"espera 1500", "pergunta"}));
    // No password set: no question, no wait.
    events.clear();
    // Starts a delay again, to show that a row without a password ignores even one that is
    // running.
    delay.Wrong(now);
    EXPECT_TRUE(ProtectionPassesWithDelay(TConfigRow{}, answer("x"), delay, sleep));
    EXPECT_TRUE(events.empty());
    // Puts the normal clock back; the one set above refers to a variable that is about to go out
    // of scope.
    SetClockForTesting({});
}

} // namespace

TEST(TextAsStored, TheFieldRuleOfEachTextColumn) {
    struct Case {
        const char *column, *typed, *stored;
    };
    // Trimming, collapsing of spaces and change of case depend on the column. CNPJ and HORA1 come
    // back exactly as typed, spaces included, and so does a name that is no column.
    const Case cases[] = {
        {"NOME", " padaria   são  joão ", "PADARIA SÃO JOÃO"},
        {"back_nome", "loja\t1", "LOJA\t1"}, // only spaces are collapsed
        {"EMAIL_PARA", "  Dono@Padaria.TEST ;  Outro@X.TEST ", "dono@padaria.test ; outro@x.test"},
        {"LOCAL_PASTA", "  /srv/Cópias   de Segurança/ ", "/srv/Cópias de Segurança/"},
        {"CNPJ", " 111.444  ", " 111.444  "},   // formatted by its own rule
        {"HORA1", " 09:05", " 09:05"},          // kept as the mask gives it
        {"DESCONHECIDA", "  a  b ", "  a  b "}, // not a column
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextAsStored(c.column, c.typed), c.stored) << c.column;
    EXPECT_EQ(TypedCaseOf("nome"), TTypedCase::Upper);
    EXPECT_EQ(TypedCaseOf("BACK_NOME"), TTypedCase::Upper);
    EXPECT_EQ(TypedCaseOf("EMAIL_PARA"), TTypedCase::Lower);
    EXPECT_EQ(TypedCaseOf("LOCAL_PASTA"), TTypedCase::Keep);
    EXPECT_EQ(TypedCaseOf("CNPJ"), TTypedCase::Keep);
    // The sizes follow the longest stored form: 18 is the length of 11.222.333/0001-81 with its
    // mask, and 5 that of 23:59. INICIAR holds yes or no, not text, so its size is 0.
    EXPECT_EQ(ColumnSize("CNPJ"), 18u);
    EXPECT_EQ(ColumnSize("NOME"), 90u);
    EXPECT_EQ(ColumnSize("LOCAL_PASTA"), 255u);
    EXPECT_EQ(ColumnSize("HORA4"), 5u);
    EXPECT_EQ(ColumnSize("INICIAR"), 0u);
}

TEST(ListPathError, OneLineOfWindows1252UpTo255Characters) {
    EXPECT_EQ(ListPathError("/srv/Cópias de Segurança/"), "");
    // The slash counts: with 254 letters the path has exactly 255 characters and fits, with 255
    // letters it is one too long.
    EXPECT_EQ(ListPathError("/" + std::string(254, 'a')), "");
    EXPECT_NE(ListPathError("/" + std::string(255, 'a')).find("mais de 255 caracteres"), std::string::npos);
    // The message repeats the refused path, so the user can tell which entry of a list it is
    // about.
    EXPECT_NE(ListPathError("/srv/日本/").find("não aceitam: /srv/日本/"), std::string::npos);
    EXPECT_NE(ListPathError("/srv/a\nb/").find("caracteres de controle"), std::string::npos);
}

TEST(SetConfigColumn, EncryptionNeedsItsPasswordAndTheZipArchiver) {
    struct TCase {
        const char *name;
        std::string password; // protected form
        bool rar;
        std::string column, value, error;
    };
    const std::string stored = "(forma protegida)"; // only whether one is stored counts
    // Encryption and rar exclude each other from both sides: neither can be switched on while the
    // other is. A refused case expects its complete message; the last one expects an empty error
    // and success.
    const std::vector<TCase> cases = {
        {"on without a password", "", false, "CRIPTOGRAFAR", "true", msg::EncryptionNeedsPassword},
        {"on with rar", stored, true, "CRIPTOGRAFAR", "sim", msg::EncryptionWithoutRar},
        {"rar while on", stored, false, "USARRAR", "true", msg::EncryptionWithoutRar},
        {"the password as an argument", stored, false, "SENHA_ARQUIVO", "x",
         "Senhas não são informadas como argumento: use \"config password archive\"."},
        {"on with its password", stored, false, "CRIPTOGRAFAR", "true", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        TConfigRow row;
        row.SenhaArquivo = c.password;
        row.UsarRar = c.rar;
        // Only the USARRAR case starts with encryption already on; the others try to switch it on
        // or, for SENHA_ARQUIVO, pass a password.
        row.Criptografar = c.column == "USARRAR";
        const TConfigRow before = row;
        std::string error;
        EXPECT_EQ(SetConfigColumn(row, c.column, c.value, error), c.error.empty());
        // After a success error has to be empty as well, not merely unused.
        EXPECT_EQ(error, c.error);
        if (!c.error.empty()) {
            // Neither switch may move on a refusal; otherwise the row could end up with the very
            // combination that was refused.
            EXPECT_EQ(row.Criptografar, before.Criptografar);
            EXPECT_EQ(row.UsarRar, before.UsarRar);
        } else {
            EXPECT_TRUE(row.Criptografar);
        }
    }
    // ArchivePasswordError returns the reason as text, and an empty text means the password can be
    // used. A line break and a length of 129 are both refused, while a space inside is allowed.
    EXPECT_EQ(ArchivePasswordError("linha\nquebrada").empty(), false);
    EXPECT_EQ(ArchivePasswordError(std::string(129, 'a')).empty(), false);
    EXPECT_EQ(ArchivePasswordError("Cofre 2027"), "");
}
