#include "settings/ConfigEdit.h"

#include "settings/Validation.h"

#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Document.h"
#include "toolkit/Encoding.h"
#include "toolkit/Text.h"

#include <map>

namespace rz {

namespace {

// The kind selects both the checks and the normalisation in SetConfigColumn, which refuses
// ReadOnly and Password columns outright.
enum class TKind { UpperText, LowerText, PlainText, Document, Time, Days, Bool, Password, ReadOnly };

struct TColumn {
    TKind kind;
    std::size_t size;  // characters the column holds (texts)
    const char *label; // the field's caption in the settings window
};

const std::map<std::string, TColumn> &Columns() {
    static const std::map<std::string, TColumn> columns = {
        {"CODI", {TKind::ReadOnly, 0, nullptr}},
        {"CNPJ", {TKind::Document, 18, "CPF/CNPJ"}},
        {"NOME", {TKind::UpperText, 90, "Nome do cliente"}},
        {"INICIAR", {TKind::Bool, 0, nullptr}},
        {"DETALHES", {TKind::Bool, 0, nullptr}},
        {"SENHA_PROT", {TKind::Password, 0, "Senha de proteção"}},
        {"HORA1", {TKind::Time, 5, "Horário"}},
        {"HORA2", {TKind::Time, 5, "Horário"}},
        {"HORA3", {TKind::Time, 5, "Horário"}},
        {"HORA4", {TKind::Time, 5, "Horário"}},
        {"BACK_NOME", {TKind::UpperText, 90, "Nome para o backup"}},
        {"BACK_ENVIAR", {TKind::Bool, 0, nullptr}},
        {"BACK_SENHA", {TKind::Password, 0, "Senha da conta de backup"}},
        {"LOCAL_BACKUP", {TKind::Bool, 0, nullptr}},
        {"LOCAL_PASTA", {TKind::PlainText, 255, "Pasta local"}},
        {"LOCAL_APAGAR", {TKind::Bool, 0, nullptr}},
        {"LOCAL_DIAS", {TKind::Days, 0, "Dia(s)"}},
        {"EMAIL_ENVIAR", {TKind::Bool, 0, nullptr}},
        {"EMAIL_PARA", {TKind::LowerText, 90, "Email para"}},
        {"IUBACKUP", {TKind::ReadOnly, 0, nullptr}},
        {"ICOMPACTADO", {TKind::ReadOnly, 0, nullptr}},
        {"IFILES", {TKind::ReadOnly, 0, nullptr}},
        {"USARRAR", {TKind::Bool, 0, nullptr}},
        {"PASTASVELTARA", {TKind::Bool, 0, nullptr}},
        {"PASTAOUTROS", {TKind::PlainText, 255, "Pasta para salvar os arquivos do sistema Lumo"}},
        {"CRIPTOGRAFAR", {TKind::Bool, 0, "Criptografar o backup"}},
        {"SENHA_ARQUIVO", {TKind::Password, 0, "Senha do backup"}},
    };
    return columns;
}

// The pointer leads into r itself, so writing through it changes the caller's row. It is null for
// a column that has no entry in the map.
std::string *TextField(TConfigRow &r, const std::string &c) {
    static const std::map<std::string, std::string TConfigRow::*> fields = {
        {"CNPJ", &TConfigRow::Cnpj},
        {"NOME", &TConfigRow::Nome},
        {"HORA1", &TConfigRow::Hora1},
        {"HORA2", &TConfigRow::Hora2},
        {"HORA3", &TConfigRow::Hora3},
        {"HORA4", &TConfigRow::Hora4},
        {"BACK_NOME", &TConfigRow::BackNome},
        {"LOCAL_PASTA", &TConfigRow::LocalPasta},
        {"EMAIL_PARA", &TConfigRow::EmailPara},
        {"PASTAOUTROS", &TConfigRow::PastaOutros},
    };
    auto it = fields.find(c);
    return it == fields.end() ? nullptr : &(r.*(it->second));
}

bool *BoolField(TConfigRow &r, const std::string &c) {
    static const std::map<std::string, bool TConfigRow::*> fields = {
        {"INICIAR", &TConfigRow::Iniciar},           {"DETALHES", &TConfigRow::Detalhes},
        {"BACK_ENVIAR", &TConfigRow::BackEnviar},    {"LOCAL_BACKUP", &TConfigRow::LocalBackup},
        {"LOCAL_APAGAR", &TConfigRow::LocalApagar},  {"EMAIL_ENVIAR", &TConfigRow::EmailEnviar},
        {"USARRAR", &TConfigRow::UsarRar},           {"PASTASVELTARA", &TConfigRow::PastasVeltara},
        {"CRIPTOGRAFAR", &TConfigRow::Criptografar},
    };
    auto it = fields.find(c);
    return it == fields.end() ? nullptr : &(r.*(it->second));
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx): "não" has
// 4 bytes and counts as 3.
std::size_t CharCount(const std::string &utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Needs exactly two digits on each side of the colon: "09:05" passes, "9:05" fails on its length
// and "24:00" on its hour.
bool ValidTime(const std::string &t) {
    if (t.size() != 5 || t[2] != ':') return false;
    for (int i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9') return false;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    return h <= 23 && m <= 59;
}

} // namespace

// When the text is not recognised, value is left as the caller set it.
bool ParseBoolText(const std::string &text, bool &value) {
    const std::string t = LowerCase(Trim(text));
    if (t == "true" || t == "sim" || t == "1" || t == "verdadeiro" || t == "s") {
        value = true;
        return true;
    }
    if (t == "false" || t == "não" || t == "nao" || t == "0" || t == "falso" || t == "n") {
        value = false;
        return true;
    }
    return false;
}

// Only the space character is collapsed. A tab inside the text is copied and ends the run, so
// spaces on both sides of it are kept.
std::string CollapseSpaces(const std::string &text) {
    std::string out;
    bool space = false;
    for (char c : Trim(text)) {
        if (c == ' ') {
            if (!space) out += c;
            space = true;
        } else {
            out += c;
            space = false;
        }
    }
    return out;
}

// Works by a round trip: a character that Windows-1252 lacks does not come back as itself, so the
// texts differ.
bool FitsWin1252(const std::string &text) {
    return Win1252ToUtf8(Utf8ToWin1252(text)) == text;
}

// Tests decoded characters, not bytes, because the bytes of ordinary letters fall into the range
// 7F to 9F: "Á" is stored as C3 81 but is the character C1.
bool HasControlCharacters(std::string_view text) {
    for (char32_t c : DecodeUtf8(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return false;
}

namespace {
// "O campo "Caption" (COLUMN)" of a CONFIG column.
std::string FieldName(const std::string &column) {
    const std::string c = UpperCase(Trim(column));
    const auto it = Columns().find(c);
    // A column with a caption shows both, as in "Horário" (HORA1). One without a caption, such as
    // INICIAR, or an unknown one shows its name alone.
    return it != Columns().end() && it->second.label
               ? "O campo \"" + std::string(it->second.label) + "\" (" + c + ")"
               : "O campo " + c;
}
} // namespace

std::string OneLineFieldError(const std::string &column, const std::string &value) {
    if (!HasControlCharacters(value)) return {};
    return FieldName(column) + " não aceita caracteres de controle, como quebras de linha e tabulações.";
}

std::string StorableTextError(const std::string &column, const std::string &value) {
    // The control-character check comes first, so a value that breaks both rules gets that
    // message.
    std::string error = OneLineFieldError(column, value);
    if (error.empty() && !FitsWin1252(value))
        error = FieldName(column) + " tem caracteres que as configurações do sistema não aceitam.";
    return error;
}

TTypedCase TypedCaseOf(const std::string &column) {
    const auto it = Columns().find(UpperCase(Trim(column)));
    if (it == Columns().end()) return TTypedCase::Keep;
    if (it->second.kind == TKind::UpperText) return TTypedCase::Upper;
    if (it->second.kind == TKind::LowerText) return TTypedCase::Lower;
    return TTypedCase::Keep;
}

// CNPJ answers 18 and the HORA columns 5, since the table gives them a size too.
std::size_t ColumnSize(const std::string &column) {
    const auto it = Columns().find(UpperCase(Trim(column)));
    return it == Columns().end() ? 0 : it->second.size;
}

int PlainPasswordMaxLength() {
    static const int length = [] {
        int n = 1;
        while (n < 90 && ProtectText(std::string(static_cast<std::size_t>(n + 1), 'W')).size() <= 90)
            ++n;
        return n;
    }();
    return length;
}

// Other kinds and unknown columns return the typed text before any trimming. For the three text
// kinds SetConfigColumn measures the length of this result, so surplus spaces do not count against
// the column size.
std::string TextAsStored(const std::string &column, const std::string &typed) {
    const auto it = Columns().find(UpperCase(Trim(column)));
    if (it == Columns().end()) return typed;
    const TKind kind = it->second.kind;
    if (kind != TKind::UpperText && kind != TKind::LowerText && kind != TKind::PlainText) return typed;
    const std::string text = CollapseSpaces(typed);
    if (kind == TKind::UpperText) return UpperCase(text);
    if (kind == TKind::LowerText) return LowerCase(text);
    return text;
}

bool SetConfigColumn(TConfigRow &row, const std::string &column, const std::string &value,
                     std::string &error) {
    const std::string c = UpperCase(Trim(column));
    const auto it = Columns().find(c);
    if (it != Columns().end() && it->second.kind != TKind::ReadOnly && it->second.kind != TKind::Password) {
        error = StorableTextError(c, value);
        if (!error.empty()) return false;
    }
    if (it == Columns().end()) {
        error = "Coluna desconhecida: " + column + ". Use \"config\" para ver as colunas.";
        return false;
    }
    const TColumn &col = it->second;
    switch (col.kind) {
    case TKind::ReadOnly:
        error = "A coluna " + c + " é mantida pelo próprio sistema e não pode ser alterada.";
        return false;
    case TKind::Password:
        error = "Senhas não são informadas como argumento: use \"config password " +
                std::string(c == "SENHA_PROT"      ? "protection"
                            : c == "SENHA_ARQUIVO" ? "archive"
                                                   : "cloud") +
                "\".";
        return false;
    case TKind::Bool: {
        bool b = false;
        if (!ParseBoolText(value, b)) {
            error = "Valor inválido para " + c + ": use true/false ou sim/não.";
            return false;
        }
        TConfigRow changed = row;
        *BoolField(changed, c) = b;
        error = EncryptionError(changed);
        if (!error.empty()) return false;
        row = changed;
        return true;
    }
    case TKind::Days: {
        std::int64_t days = 0;
        const std::string t = Trim(value);
        if (!t.empty() && (!TryParseInt(t, days) || days < 0 || days > 99999)) {
            error = "Valor inválido para LOCAL_DIAS: informe um número inteiro de dias, de 0 a 99999.";
            return false;
        }
        row.LocalDias = days; // empty becomes 0
        return true;
    }
    case TKind::Time: {
        const std::string t = Trim(value);
        if (!t.empty() && !ValidTime(t)) {
            error = "Horário inválido para " + c + ": \"" + value +
                    "\". Use hh:mm, de 00:00 a 23:59 (ex.: 09:05).";
            return false;
        }
        *TextField(row, c) = t;
        return true;
    }
    case TKind::Document: {
        for (char ch : Trim(value))
            if (!(ch >= '0' && ch <= '9') && ch != '.' && ch != '-' && ch != '/' && ch != ' ') {
                error = "CPF/CNPJ aceita apenas dígitos.";
                return false;
            }
        const std::string digits = DigitsOnly(value);
        error = DocumentNumberError(digits);
        if (!error.empty()) return false;
        row.Cnpj = FormatDocumentNumber(digits);
        return true;
    }
    default:
        break;
    }
    const std::string text = TextAsStored(c, value);
    if (CharCount(text) > col.size) {
        error = "Texto longo demais para " + c + ": no máximo " + std::to_string(col.size) + " caracteres.";
        return false;
    }
    if (c == "EMAIL_PARA") {
        error = NotifyAddressError(text);
        if (!error.empty()) return false;
    }
    *TextField(row, c) = text;
    return true;
}

bool IsConfigColumn(const std::string &column) {
    return Columns().count(UpperCase(Trim(column))) != 0;
}

// The path is judged as it stands, without trimming. The tests run in a fixed order and the first
// failure decides the message; exactly 255 characters still pass.
std::string ListPathError(const std::string &path) {
    if (!FitsWin1252(path))
        return "O caminho tem caracteres que as configurações do sistema não aceitam: " + path;
    if (HasControlCharacters(path))
        return "O caminho tem caracteres de controle, como quebras de linha e tabulações, que as "
               "configurações do sistema não aceitam.";
    if (CharCount(path) > 255)
        return "O caminho tem mais de 255 caracteres, o máximo que as configurações do sistema guardam: " +
               path;
    return {};
}

std::vector<std::pair<std::string, std::string>> ConfigDisplay(const TConfigRow &r) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto pw = [](const std::string &v) { return std::string(IsBlank(v) ? "(vazia)" : "(definida)"); };
    return {
        {"CODI", std::to_string(r.Codi)},
        {"CNPJ", r.Cnpj},
        {"NOME", r.Nome},
        {"INICIAR", b(r.Iniciar)},
        {"DETALHES", b(r.Detalhes)},
        {"SENHA_PROT", pw(r.SenhaProt)},
        {"HORA1", r.Hora1},
        {"HORA2", r.Hora2},
        {"HORA3", r.Hora3},
        {"HORA4", r.Hora4},
        {"BACK_NOME", r.BackNome},
        {"BACK_ENVIAR", b(r.BackEnviar)},
        {"BACK_SENHA", pw(r.BackSenha)},
        {"LOCAL_BACKUP", b(r.LocalBackup)},
        {"LOCAL_PASTA", r.LocalPasta},
        {"LOCAL_APAGAR", b(r.LocalApagar)},
        {"LOCAL_DIAS", std::to_string(r.LocalDias)},
        {"EMAIL_ENVIAR", b(r.EmailEnviar)},
        {"EMAIL_PARA", r.EmailPara},
        {"IUBACKUP", r.IUBackup ? DateTimeText(*r.IUBackup) : ""},
        {"ICOMPACTADO", std::to_string(r.ICompactado)},
        {"IFILES", std::to_string(r.IFiles)},
        {"USARRAR", b(r.UsarRar)},
        {"PASTASVELTARA", b(r.PastasVeltara)},
        {"PASTAOUTROS", r.PastaOutros},
        {"CRIPTOGRAFAR", b(r.Criptografar)},
        {"SENHA_ARQUIVO", pw(r.SenhaArquivo)},
    };
}

std::string ArchivePasswordError(const std::string &password) {
    if (HasControlCharacters(password))
        return "A senha do backup não aceita caracteres de controle, como quebras de linha e tabulações.";
    if (password.size() > kArchivePasswordMaxBytes)
        return "A senha do backup é longa demais: no máximo " + std::to_string(kArchivePasswordMaxBytes) +
               " bytes.";
    return {};
}

std::string EncryptionError(const TConfigRow &row) {
    if (!row.Criptografar) return {};
    if (IsBlank(row.SenhaArquivo)) return msg::EncryptionNeedsPassword;
    if (row.UsarRar) return msg::EncryptionWithoutRar;
    return {};
}

bool ProtectionPasses(const TConfigRow &row, const std::function<std::string()> &ask) {
    if (IsBlank(row.SenhaProt)) return true;
    // An empty ask function counts as an empty answer, which fails the check below.
    const std::string answer = ask ? UpperCase(ask()) : std::string();
    // The typed text is in capitals while the stored password is compared as it was saved, so it
    // must be in capitals itself to match. An empty answer is refused before the comparison, even
    // if the stored text decodes to nothing.
    return !answer.empty() && answer == UnprotectText(row.SenhaProt);
}

bool ProtectionPassesWithDelay(const TConfigRow &row, const std::function<std::string()> &ask,
                               WrongGuessDelay &delay,
                               const std::function<void(std::chrono::milliseconds)> &sleep) {
    if (IsBlank(row.SenhaProt)) return true;
    if (const auto left = delay.Remaining(Now()); left.count() > 0 && sleep) sleep(left);
    if (ProtectionPasses(row, ask)) {
        delay.Right();
        return true;
    }
    const std::chrono::milliseconds earned = delay.Wrong(Now());
    if (sleep) sleep(earned);
    return false;
}

} // namespace rz
