/*
 * Judges the backup configuration in three ways: problem texts for the status verdict, an
 * exception that stops a run, and page-and-field failures for saving. The first two read the
 * stored TConfigRow, while the save checks read a TSettingsFields that FieldsOf can build from
 * that row. WhyBackupCannotRunYet chains the run gate and the save checks, so its caller gets one
 * text for both. Order matters throughout, because callers usually show only the first element of
 * a list. Nothing is kept between calls, and only ActiveFolders reads from the data module. The
 * rest turns calendar counts and exclusion patterns into text and back.
 */
#include "settings/Validation.h"

#include "settings/ConfigEdit.h"

#include "toolkit/Codec.h"
#include "toolkit/Document.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <utility>

namespace rz {

namespace {

// The number in characters [from, from + 2) of a time, 0 when it is not one.
std::int64_t TimePart(const std::string &t, std::size_t from) {
    // The bounds test comes first because substr throws when the start lies beyond the end, as
    // with the minutes of "7". A result of 0 is therefore ambiguous, and SchedulesValid settles it
    // by comparing the characters again.
    std::int64_t value = 0;
    if (from >= t.size() || !TryParseInt(Trim(t.substr(from, 2)), value)) return 0;
    return value;
}

// Gives the raw, untrimmed characters, so that " 7" differs from the padded "07" although TimePart
// reads both as 7.
std::string Chars(const std::string &t, std::size_t from) {
    return from < t.size() ? t.substr(from, 2) : "";
}

} // namespace

bool SchedulesValid(const std::string &hora1, const std::string &hora2, const std::string &hora3,
                    const std::string &hora4) {
    const std::string times[] = {hora1, hora2, hora3, hora4};
    // Without a digit in any of the four times the result starts false, so four empty times are
    // invalid, while four "00:00" pass.
    bool result = std::any_of(std::begin(times), std::end(times), [](const std::string &t) {
        return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    for (const std::string &t : times) {
        if (t == "00:00" || IsBlankOrZeros(t)) continue;
        const std::int64_t h = TimePart(t, 0), m = TimePart(t, 3);
        // The range test covers numbers that pad back to their own text: "24:00" gives 24 and
        // "07:60" gives 60, and both would survive the comparison below.
        if (h < 0 || h > 23 || m < 0 || m > 59) {
            result = false;
            continue;
        }
        // Catches what TimePart turned into 0 or read too leniently. For "7:30" the hour text is
        // "7:", which reads as 0, and "00" differs from "7:", so the schedules are refused.
        if (ZeroPad(h, 2) != Chars(t, 0) || ZeroPad(m, 2) != Chars(t, 3)) return false;
    }
    return result;
}

// Each rule is tested even after another failed, and the reversal at the end puts the last failing
// rule in front. With no content and a bad document the list is built as NoContent, BadDocument
// and returned as BadDocument, NoContent. Moving a rule therefore changes which message the
// dashboard shows.
std::vector<std::string> SettingsProblems(const TConfigRow &c, const std::string &missingContent) {
    // The rules in the verdict's order; the last failing one is the verdict.
    std::vector<std::string> failing;
    if (c.IFiles == 0) failing.push_back(msg::NoContent);
    if (!missingContent.empty()) failing.push_back(missingContent);
    if (c.EmailEnviar && !IsValidEmail(c.EmailPara)) failing.push_back(msg::BadNotifyEmail);
    if (c.LocalBackup && IsBlank(c.LocalPasta)) failing.push_back(msg::NoLocalFolder);
    if (!c.LocalBackup && !c.BackEnviar) failing.push_back(msg::NoBackupType);
    if (!SchedulesValid(c.Hora1, c.Hora2, c.Hora3, c.Hora4)) failing.push_back(msg::BadSchedules);
    if (IsBlank(c.Nome) || IsBlank(c.BackNome)) failing.push_back(msg::NoIdentification);
    const bool documentOk = IsValidDocument(c.Cnpj);
    if (!documentOk) failing.push_back(msg::BadDocument);
    // The missing cloud password is reported only once the document is valid; otherwise it would
    // outrank the document's message after the reversal.
    if (c.BackEnviar && documentOk && IsBlank(c.BackSenha)) failing.push_back(msg::CloudNeedsPassword);
    if (std::string error = EncryptionError(c); !error.empty()) failing.push_back(error);
    std::reverse(failing.begin(), failing.end());
    return failing;
}

std::vector<std::string> SettingsProblems(const TConfigRow &c, const std::vector<std::string> &folders,
                                          const std::string &missingContent) {
    std::vector<std::string> failing = SettingsProblems(c, missingContent);
    if (std::string error = LocalFolderInsideBackupError(c.LocalBackup, c.LocalPasta, folders);
        !error.empty())
        failing.insert(failing.begin(), error);
    return failing;
}

std::vector<std::string> ActiveFolders(Tdm &dm) {
    std::vector<std::string> folders;
    // Empty pieces are dropped, so an empty list text yields no folders rather than one blank
    // name.
    for (const std::string &line : SplitText(dm.ActiveList("pastas", "ativa", "nome"), "\r\n"))
        if (!line.empty()) folders.push_back(line);
    return folders;
}

std::string CheckSettings(const TConfigRow &c, const std::string &missingContent) {
    const std::vector<std::string> problems = SettingsProblems(c, missingContent);
    return problems.empty() ? std::string(msg::SettingsOk) : problems.front();
}

std::string CheckSettings(const TConfigRow &c, const std::vector<std::string> &folders,
                          const std::string &missingContent) {
    const std::vector<std::string> problems = SettingsProblems(c, folders, missingContent);
    return problems.empty() ? std::string(msg::SettingsOk) : problems.front();
}

std::string LocalFolderInsideBackupError(bool localBackup, const std::string &localFolder,
                                         const std::vector<std::string> &folders) {
    const std::string destination = Trim(localFolder);
    // A blank destination is no error here, since the rules about a missing local folder report
    // it.
    if (!localBackup || destination.empty()) return {};
    for (const std::string &entry : folders) {
        const std::string folder = Trim(entry);
        // Only a destination at or below a backed up folder matters: "/dados/copias" with "/dados"
        // in the backup is refused. The first matching folder ends the search and is the one
        // named.
        if (folder.empty() || !IsSameOrInsideFolder(destination, folder)) continue;
        const std::string where =
            ResolvedPath(destination) == ResolvedPath(folder)
                ? "é uma pasta incluída no backup"
                : "fica dentro da pasta incluída no backup " + WithoutTrailingSlash(folder);
        return "A pasta local " + WithoutTrailingSlash(destination) + " " + where +
               ": cada backup levaria junto os backups anteriores. Escolha uma pasta local fora das pastas "
               "do backup.";
    }
    return {};
}

// The backup type is tested before the content, so when both are missing only the first is
// reported. Unlike the dashboard's content rule, PastasVeltara lets a configuration with IFiles at
// 0 through.
void CheckRunGate(const TConfigRow &c) {
    if (!c.BackEnviar && !c.LocalBackup) throw EKVError(msg::GateNoBackupType);
    if (c.IFiles <= 0 && !c.PastasVeltara) throw EKVError(msg::GateNoContent);
}

TSettingsFields FieldsOf(const TConfigRow &c) {
    TSettingsFields f;
    f.Cnpj = c.Cnpj;
    f.Nome = c.Nome;
    f.BackNome = c.BackNome;
    f.EmailEnviar = c.EmailEnviar;
    f.EmailPara = c.EmailPara;
    f.BackEnviar = c.BackEnviar;
    f.BackSenha = UnprotectText(c.BackSenha);
    f.LocalBackup = c.LocalBackup;
    f.LocalPasta = c.LocalPasta;
    f.UsarRar = c.UsarRar;
    f.Criptografar = c.Criptografar;
    // Both copies come from the one stored password, so the check that the two typed passwords
    // agree cannot fail for a stored configuration.
    f.SenhaArquivo = f.SenhaArquivoConfirmada = UnprotectText(c.SenhaArquivo);
    return f;
}

std::string DocumentNumberError(const std::string &number) {
    if (IsBlankOrZeros(number) || IsValidCpf(number) || IsValidCnpj(number)) return {};
    return msg::SaveBadDocument;
}

std::string NotifyAddressError(const std::string &addresses) {
    return IsBlank(addresses) || IsValidEmail(addresses) ? std::string() : std::string(msg::BadNotifyEmail);
}

// Collects the failures in the order they are to be shown, without reversing them. Each carries
// the page to open and the column to focus, and the page texts must match those that
// SaveChecksOfPage is asked for.
std::vector<TSaveCheck> FailingSaveChecks(const TSettingsFields &f) {
    std::vector<TSaveCheck> failing;
    auto fail = [&failing](std::string message, const char *page, const char *focus) {
        failing.push_back({false, std::move(message), page, focus});
    };
    // Every field is one line of characters the database stores; a pasted
    // line break or tab, or a character outside Windows-1252, is refused
    // first, on the field's own page.
    const struct {
        const char *column;
        // A reference into f, valid because the table lives only during this call.
        const std::string &value;
        const char *page;
    } oneLine[] = {
        {"CNPJ", f.Cnpj, "Dados do cliente"},
        {"NOME", f.Nome, "Dados do cliente"},
        {"BACK_NOME", f.BackNome, "Dados do cliente"},
        {"EMAIL_PARA", f.EmailPara, "Configuração geral"},
        {"LOCAL_PASTA", f.LocalPasta, "Tipo de backup"},
    };
    for (const auto &field : oneLine) {
        std::string error = StorableTextError(field.column, field.value);
        if (!error.empty()) fail(std::move(error), field.page, field.column);
    }
    // Blank or all-zero documents are reported here alone, as DocumentNumberError accepts them;
    // "000" thus gives one message instead of two.
    if (IsBlankOrZeros(f.Cnpj) || IsBlank(f.Nome) || IsBlank(f.BackNome))
        fail(msg::SaveClientData, "Dados do cliente", "CNPJ");
    if (std::string error = DocumentNumberError(f.Cnpj); !error.empty())
        fail(std::move(error), "Dados do cliente", "CNPJ");
    // Blank is tested separately because NotifyAddressError accepts it, yet notification needs an
    // address. Its own text is discarded in favour of the save message.
    if (f.EmailEnviar && (IsBlank(f.EmailPara) || !NotifyAddressError(f.EmailPara).empty()))
        fail(msg::SaveBadEmail, "Configuração geral", "EMAIL_PARA");
    if (f.BackEnviar && IsBlank(f.BackSenha)) fail(msg::SaveBadCloudPassword, "Tipo de backup", "BACK_SENHA");
    if (f.SenhaArquivo != f.SenhaArquivoConfirmada)
        fail(msg::SaveArchivePasswordsDiffer, "Configuração geral", "SENHA_ARQUIVO");
    if (std::string error = ArchivePasswordError(f.SenhaArquivo); !error.empty())
        fail(std::move(error), "Configuração geral", "SENHA_ARQUIVO");
    if (f.Criptografar && f.SenhaArquivo.empty())
        fail(msg::SaveNoArchivePassword, "Configuração geral", "SENHA_ARQUIVO");
    if (f.Criptografar && f.UsarRar) fail(msg::EncryptionWithoutRar, "Configuração geral", "USARRAR");
    if (f.LocalBackup && IsBlank(f.LocalPasta)) fail(msg::SaveNoLocalFolder, "Tipo de backup", "LOCAL_PASTA");
    if (std::string error = LocalFolderInsideBackupError(f.LocalBackup, f.LocalPasta, f.Folders);
        !error.empty())
        fail(std::move(error), "Tipo de backup", "LOCAL_PASTA");
    return failing;
}

TSaveCheck SaveChecks(const TSettingsFields &f) {
    const std::vector<TSaveCheck> failing = FailingSaveChecks(f);
    return failing.empty() ? TSaveCheck{} : failing.front();
}

TSaveCheck SaveChecksOfPage(const TSettingsFields &f, const std::string &page) {
    for (const TSaveCheck &check : FailingSaveChecks(f))
        if (check.Page == page) return check;
    // A page without failures, or a name no check uses, gives the default value, which is Ok.
    return {};
}

// The gate's exception is turned into its text here, so a refusal does not reach the caller. The
// folders must be added after FieldsOf, which leaves them empty; otherwise the check of the local
// folder against them would find nothing.
std::string WhyBackupCannotRunYet(const TConfigRow &config, const std::vector<std::string> &folders) {
    try {
        CheckRunGate(config);
    } catch (const EKVError &refusal) {
        return refusal.what();
    }
    TSettingsFields fields = FieldsOf(config);
    fields.Folders = folders;
    return SaveChecks(fields).Message;
}

std::string CalendarVersionsText(int daily, int weekly, int monthly) {
    const struct {
        int count;
        const char *one, *many;
    } parts[] = {
        {daily, "diário", "diários"}, {weekly, "semanal", "semanais"}, {monthly, "mensal", "mensais"}};
    std::vector<std::string> words;
    for (const auto &part : parts)
        if (part.count > 0)
            words.push_back(std::to_string(part.count) + " " + (part.count == 1 ? part.one : part.many));
    if (words.empty()) return "não mantém versões por calendário";
    std::string text = "mantém " + words.front();
    // The last word is joined with " e " and those before it with a comma: 7, 0 and 1 give "mantém
    // 7 diários e 1 mensal".
    for (std::size_t i = 1; i < words.size(); ++i)
        text += (i + 1 == words.size() ? " e " : ", ") + words[i];
    return text;
}

std::vector<std::string> DefaultGlobalExclusions() {
    // The entries ending in "/" match folders only, so a plain file called ".cache" still enters
    // the backup.
    return {"Thumbs.db", "desktop.ini", ".DS_Store", "~$*", "*.tmp", ".~lock.*#", ".cache/", ".Trash-*/"};
}

std::string ExclusionPatternError(const std::string &pattern) {
    const std::string p = Trim(pattern);
    if (p.empty()) return "O padrão de exclusão está vazio.";
    const std::string quoted = "O padrão de exclusão \"" + p + "\"";
    // Tested before any message that quotes the pattern, so control characters never end up in the
    // text shown.
    if (HasControlCharacters(p))
        return "O padrão de exclusão tem caracteres de controle, como quebras de linha e tabulações.";
    if (!FitsWin1252(p)) return quoted + " tem caracteres que as configurações do sistema não aceitam.";
    // Counts decoded characters, not UTF-8 bytes: 200 times "ã" takes 400 bytes and is accepted.
    if (DecodeUtf8(p).size() > 255) return "O padrão de exclusão tem mais de 255 caracteres: " + p;
    if (p.find(';') != std::string::npos) return quoted + " não pode ter \";\" (o separador das listas).";
    // A pattern made only of "*" and "/" names nothing in particular; "*.tmp" passes because of
    // its dot.
    if (p.find_first_not_of("*/") == std::string::npos)
        return quoted + " excluiria todo o conteúdo das pastas do backup.";
    return {};
}

std::vector<std::string> SplitExclusionList(const std::string &text) {
    std::vector<std::string> patterns;
    std::string current;
    auto flush = [&] {
        const std::string p = Trim(current);
        if (!p.empty()) patterns.push_back(p);
        current.clear();
    };
    for (char c : text) {
        // A "\r\n" pair ends a pattern twice, and flush drops the empty piece between. Splitting
        // by bytes is sound, as these separators never occur inside a multi-byte UTF-8 character.
        if (c == ';' || c == '\n' || c == '\r')
            flush();
        else
            current += c;
    }
    // Stores the last pattern, which usually has no separator after it.
    flush();
    return patterns;
}

// Nothing is escaped: a pattern containing ";" would come back from SplitExclusionList as two,
// which is why ExclusionPatternError refuses it.
std::string JoinExclusionList(const std::vector<std::string> &patterns) {
    std::string text;
    for (const std::string &p : patterns)
        text += (text.empty() ? "" : ";") + p;
    return text;
}

std::string ExclusionListError(const std::vector<std::string> &patterns) {
    for (const std::string &p : patterns)
        if (std::string error = ExclusionPatternError(p); !error.empty()) return error;
    return {};
}

} // namespace rz
