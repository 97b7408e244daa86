#include "net/KVEmail.h"

#include "net/Curl.h"
#include "net/Json.h"
#include "net/RestServer.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <map>

namespace rz {
namespace {

// Tab is the one control character accepted. Any byte from 0x80 up, so any accented UTF-8 letter,
// makes the callers choose an encoded word instead of plain text.
bool IsAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c < 0x20 && c != '\t')) return false;
    return true;
}

std::string Base64(std::string_view bytes) {
    // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock also writes a closing
    // NUL, hence the extra 1. Four input bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<int>(bytes.size()));
    // n does not count the NUL, so this cuts it off; it would otherwise end up inside the message.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(std::string_view bytes) {
    std::string encoded = Base64(bytes), out;
    // A full line stands for 57 input bytes. 58 bytes encode to 80 characters, giving one line of
    // 76 and one of 4; empty input gives no line at all.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        out += encoded.substr(i, 76) + "\r\n";
    return out;
}

// Header values never carry a line break of their own.
std::string HeaderSafe(const std::string &text) {
    return net::OneLine(text);
}

// The address inside angle brackets, or the whole trimmed text.
std::string BareAddress(const std::string &entry) {
    // Searching from the end picks the last bracket pair, so a "<" inside the display name does
    // not start the address. Brackets that are missing or in the wrong order fall through to the
    // whole text.
    auto lt = entry.rfind('<');
    auto gt = entry.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt)
        return Trim(entry.substr(lt + 1, gt - lt - 1));
    return Trim(entry);
}

// An address list for a header: display names encoded, one address per folded line.
std::string HeaderAddresses(const std::string &list) {
    std::string out;
    // HeaderSafe runs before the split, so a line break in the input cannot start a header of its
    // own. The only breaks in the result are the folds added below.
    for (const auto &raw : SplitText(ReplaceAll(HeaderSafe(list), ";", ","), ",")) {
        std::string entry = Trim(raw);
        if (entry.empty()) continue;
        std::string text = entry;
        auto lt = entry.rfind('<');
        // An entry that starts with "<" has no display name and is kept as it is, as is one
        // without brackets.
        if (lt != std::string::npos && lt > 0) {
            std::string name = Trim(entry.substr(0, lt));
            // The outer quotes are taken off first: an ASCII name gets fresh ones below, and an
            // encoded word must not contain them.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            std::string address = BareAddress(entry);
            text = (IsAscii(name) ? "\"" + ReplaceAll(name, "\"", "") + "\"" : EncodeHeaderText(name)) +
                   " <" + address + ">";
        }
        // The space after CRLF marks a continuation of the same header; without it the next
        // address would be read as a new header line. "a@b;c@d" becomes "a@b," and, on the next
        // line, " c@d".
        out += (out.empty() ? "" : ",\r\n ") + text;
    }
    return out;
}

std::string DateHeader() {
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::chrono::system_clock::to_time_t(Now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string RandomHex(int bytes) {
    // bytes must not exceed the 32 of this buffer. The result is twice as long as bytes: 16 gives
    // 32 digits.
    unsigned char buffer[32] = {};
    RAND_bytes(buffer, bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += hex[buffer[i] >> 4];
        out += hex[buffer[i] & 15];
    }
    return out;
}

// Removes every tag that stands before the first ">", as the plain-text body wants.
std::string StripTags(std::string text) {
    // Each round erases from the first "<" to the first ">": "<b>Oi</b>" turns into "Oi</b>" and
    // then "Oi". The loop ends when no such pair is left, and the counter bounds it in any case.
    for (int guard = 0; guard < 1000000; ++guard) {
        auto lt = text.find('<');
        auto gt = text.find('>');
        if (lt == std::string::npos || gt == std::string::npos || lt >= gt) break;
        text.erase(lt, gt - lt + 1);
    }
    return text;
}

// name=value lines, names lower-cased.
std::map<std::string, std::string> NameValues(const std::string &text) {
    std::map<std::string, std::string> values;
    for (const auto &raw : SplitText(ReplaceAll(text, "\r", ""), "\n")) {
        auto eq = raw.find('=');
        if (eq == std::string::npos) continue;
        // Only the first "=" separates, so a Base64 value keeps its own "=" padding. When a name
        // is repeated, the last line wins.
        values[LowerCase(Trim(raw.substr(0, eq)))] = raw.substr(eq + 1);
    }
    return values;
}

// A missing name and an empty value both come back as "", so callers need just one test for the
// two.
std::string Value(const std::map<std::string, std::string> &values, const std::string &name) {
    auto it = values.find(name);
    return it == values.end() ? "" : Trim(it->second);
}

// What SmtpTrace remembers between its calls. Each flag lets its status text appear once, and
// greeted also tells Send afterwards whether the server ever answered.
struct TSendState {
    TKVEmail *email = nullptr;
    std::function<void(const std::string &)> status;
    bool greeted = false;
    bool sendingShown = false;
};

// libcurl calls this for each piece of traffic. The data has no closing NUL, so the size is
// checked before ten bytes are compared. It must return 0.
int SmtpTrace(CURL *, curl_infotype type, char *data, size_t size, void *userData) {
    auto *state = static_cast<TSendState *>(userData);
    // Only the server's replies and the command names are looked at: the
    // client's AUTH lines carry the credentials and are never kept.
    if (type == CURLINFO_HEADER_IN && !state->greeted) {
        state->greeted = true;
        state->status("Conectado.");
    } else if (type == CURLINFO_HEADER_OUT && !state->sendingShown && size >= 10 &&
               std::string_view(data, 10) == "MAIL FROM:") {
        state->sendingShown = true;
        state->status("Enviando mensagem...");
    }
    return 0;
}

// A read position in a message owned by Send. The text is not copied, so it has to stay alive and
// unchanged until the transfer ends.
struct TUploadSource {
    const std::string *text = nullptr;
    std::size_t offset = 0;
};

size_t ReadMessage(char *buffer, size_t size, size_t count, void *userData) {
    auto *source = static_cast<TUploadSource *>(userData);
    // Never more than libcurl's buffer holds or than is left. Once offset reaches the end this
    // gives 0, which libcurl takes as the end of the message.
    size_t n = std::min(size * count, source->text->size() - source->offset);
    std::memcpy(buffer, source->text->data() + source->offset, n);
    source->offset += n;
    return n;
}

} // namespace

// Used for the SMTP envelope, where display names have no place. Empty entries are dropped and
// duplicates stay: "a@b;;Ana <c@d>" gives a@b and c@d.
std::vector<std::string> SplitAddresses(const std::string &list) {
    std::vector<std::string> out;
    for (const auto &raw : SplitText(ReplaceAll(list, ";", ","), ",")) {
        std::string address = BareAddress(raw);
        if (!address.empty()) out.push_back(address);
    }
    return out;
}

std::string EncodeHeaderText(const std::string &text) {
    std::string clean = HeaderSafe(text);
    // ASCII longer than 60 bytes is encoded too, because encoding is what provides the places to
    // fold it.
    if (IsAscii(clean) && clean.size() <= 60) return clean;
    // Encoded words of at most 36 bytes, cut between characters, one per folded line.
    std::string out;
    std::size_t i = 0;
    while (i < clean.size()) {
        // 36 bytes become 48 Base64 characters, and with the 12 of "=?UTF-8?B?" and "?=" a word is
        // 60 long, within the 75 that RFC 2047 allows.
        std::size_t end = std::min(clean.size(), i + 36);
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to where that
        // character starts. If a two-byte letter occupies bytes 35 and 36, end drops from 36 to 35
        // and the letter opens the next word.
        while (end < clean.size() && end > i && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80)
            --end;
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + Base64(clean.substr(i, end - i)) +
               "?=";
        i = end;
    }
    return out;
}

// The pump runs right after the label is set, so a waiting window can process events before the
// next blocking step. Both callbacks are optional.
void TKVEmail::Status(const std::string &text) {
    if (LabelMens) LabelMens(text);
    if (Pump) Pump();
}

void TKVEmail::RecordError(const std::string &text) {
    m_lastError = text;
    if (LabelMens) LabelMens(text);
}

// The reply is lines of name=value. Host and port are checked before the first field is assigned,
// so a reply failing those checks leaves the current settings as they were.
bool TKVEmail::LoadSystemSettings() {
    THORSE_CONSULTA reply = RestServer().Get("emailSistemas");
    if (!reply.ok)
        throw EEmailSettings("Não foi possível conectar-se ao servidor e buscar as configurações de e-mail!");
    auto values = NameValues(reply.text);
    if (IsBlank(Value(values, "host")))
        throw EEmailSettings("Erro: Configurações para o envio do e-mail inválidas!");
    std::int64_t port = 0;
    std::string portText = Value(values, "port");
    if (!TryParseInt(portText, port))
        throw EEmailSettings("'" + portText + "' não é um número inteiro válido");
    ConServidor = Value(values, "host");
    ConUsuario = Value(values, "user");
    // The password travels as Base64 of Windows-1252 text, while the program holds UTF-8.
    ConSenha = Win1252ToUtf8(Decode64(Value(values, "password")));
    ConPorta = static_cast<int>(port);
    ConAutentica = Value(values, "auth") == "1";
    ConSSL = Value(values, "ssl") == "1";
    ConTLS = Value(values, "tls") == "1";
    EmailDe = std::string(ApplicationTitle) + " <" + ConUsuario + ">";
    // Send fetches the default settings while this is set, which would replace the ones just
    // loaded.
    EmailPadrao = false;
    return true;
}

bool TKVEmail::LoadDefaultSettings() {
    THORSE_CONSULTA reply = RestServer().Get("v2/email/config");
    if (!reply.ok)
        throw EEmailSettings(
            "Não foi possível conectar-se ao servidor e buscar as configurações de e-mail padrão!||" +
            reply.text);
    try {
        nlohmann::json object = net::ParseObject(reply.text);
        // An "error" key decides the outcome before any other key is read. Its value is shown as
        // text, or as raw JSON if it is not a string.
        if (const nlohmann::json *error = net::FindKey(object, "error"))
            throw EEmailSettings(error->is_string() ? error->get<std::string>() : error->dump());
        if (!net::FindKey(object, "host") || !net::FindKey(object, "user"))
            throw EEmailSettings("Erro interno: Configurações para o envio do e-mail inválidas!");
        ConServidor = net::TextKey(object, "host");
        ConUsuario = net::TextKey(object, "user");
        ConSenha = UnprotectDigits(net::TextKey(object, "pass"), BuiltInKey());
        ConPorta = static_cast<int>(net::IntKey(object, "port"));
        ConAutentica = net::BoolKey(object, "auth");
        ConSSL = net::BoolKey(object, "ssl");
        ConTLS = net::BoolKey(object, "tls");
    } catch (const EEmailSettings &) {
        throw;
    } catch (const std::exception &e) {
        throw EEmailSettings(e.what());
    }
    EmailDe = std::string(ApplicationTitle) + " <" + ConUsuario + ">";
    // Later sends on this object reuse the loaded fields without a new request.
    EmailPadrao = false;
    return true;
}

// This is the only place where EmailParaCCO is used. BuildMessage writes no header for it, so
// those recipients get the message without being visible to the others.
std::vector<std::string> TKVEmail::Recipients() const {
    std::vector<std::string> list = SplitAddresses(EmailPara);
    for (const auto &a : SplitAddresses(EmailParaCopia))
        list.push_back(a);
    for (const auto &a : SplitAddresses(EmailParaCCO))
        list.push_back(a);
    return list;
}

std::string TKVEmail::BuildMessage() {
    std::string charset = UpperCase(Charset);
    // A listed domain matches anywhere in the server name. The change to ConTLS stays in the
    // object and affects the address scheme, so Send must call this method before it forms the
    // URL.
    for (const auto &domain : SplitText(Setting(conf::ForcedTlsDomains), ";"))
        if (!IsBlank(domain) && ConServidor.find(Trim(domain)) != std::string::npos) ConTLS = true;

    // Whether this list is empty decides the form of the whole message: a single part of TipoEmail
    // without attachments, or multipart with a plain-text body. Paths that do not exist are left
    // out before that choice.
    std::vector<std::string> attachments;
    for (const auto &raw : SplitText(ReplaceAll(Anexos, "\r", ""), "\n"))
        if (!IsBlank(raw) && FileExists(Trim(raw))) attachments.push_back(Trim(raw));

    // Texts are UTF-8 inside the program: the body is sent in the declared
    // character set, UTF-8 as it is and any other set as Windows-1252 bytes.
    std::string body = Texto;
    if (attachments.empty()) {
        if (!ContainsText(body, "<html")) body = ReplaceAll(body, "\r\n", "<br>");
    } else {
        // "<br>" must become a line break before the tags are stripped, or the lines would run
        // together.
        body = StripTags(ReplaceAll(body, "<br>", "\r\n"));
    }
    // The conversion comes last, since the text steps above work on UTF-8. With an empty Charset
    // the body stays UTF-8 and the header names no character set.
    if (!charset.empty() && charset != "UTF-8") body = Utf8ToWin1252(body);
    std::string charsetParam = charset.empty() ? "" : "; charset=" + charset;

    std::string m;
    m += "From: " + HeaderAddresses(EmailDe) + "\r\n";
    if (!IsBlank(EmailPara)) m += "To: " + HeaderAddresses(EmailPara) + "\r\n";
    if (!IsBlank(EmailParaCopia)) m += "Cc: " + HeaderAddresses(EmailParaCopia) + "\r\n";
    if (!IsBlank(EmailResposta)) m += "Reply-To: " + HeaderAddresses(EmailResposta) + "\r\n";
    m += "Subject: " + EncodeHeaderText(Assunto) + "\r\n";
    m += "Date: " + DateHeader() + "\r\n";
    std::string from = SplitAddresses(EmailDe).empty() ? "rozoruza.local" : SplitAddresses(EmailDe)[0];
    m += "Message-ID: <" + RandomHex(16) +
         from.substr(from.find('@') == std::string::npos ? from.size() : from.find('@')) + ">\r\n";
    if (PrioridadeAlta)
        m += "X-Priority: 1 (Highest)\r\nX-MSMail-Priority: High\r\nImportance: High\r\n";
    else
        m += "X-Priority: 3 (Normal)\r\nX-MSMail-Priority: Normal\r\nImportance: Normal\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (attachments.empty()) {
        m += "Content-Type: " + HeaderSafe(TipoEmail) + charsetParam + "\r\n";
        // Base64 keeps the lines short and the bytes within ASCII, whatever the character set of
        // the body. The empty line ends the headers.
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += Base64Lines(body);
        return m;
    }
    // "_" is not in the Base64 alphabet, so this boundary cannot occur inside an encoded part.
    std::string boundary = "=_rozoruza_" + RandomHex(12);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain" + charsetParam + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Lines(body);
    for (const auto &file : attachments) {
        // The file is read before its boundary is written, so a skipped file leaves no empty part
        // behind.
        std::string bytes;
        try {
            bytes = ReadFileBytes(file);
        } catch (const EInOutError &) {
            continue; // a file that vanished is skipped like a missing one
        }
        std::string name = ExtractFileName(file);
        // Quotes inside an ASCII name are removed because they would end the quoted parameter
        // early.
        std::string headerName =
            IsAscii(name) ? "\"" + ReplaceAll(name, "\"", "") + "\"" : "\"" + EncodeHeaderText(name) + "\"";
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream; name=" + headerName + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; filename=" + headerName + "\r\n\r\n";
        m += Base64Lines(bytes);
    }
    // The trailing "--" marks the end of the last part.
    m += "--" + boundary + "--\r\n";
    return m;
}

bool TKVEmail::Send() {
    struct TSendingMark {
        bool &flag;
        explicit TSendingMark(bool &f) : flag(f) { flag = true; }
        ~TSendingMark() { flag = false; }
    } mark(m_sending);
    m_lastError.clear();

    if (EmailPadrao) LoadDefaultSettings();
    if (OnBeforeSend) OnBeforeSend(*this);
    std::string message = BuildMessage();

    char errorBuffer[CURL_ERROR_SIZE];
    net::TCurlHandle handle = net::NewHandle(errorBuffer, &Pump);
    TSendState state;
    state.email = this;
    state.status = [this](const std::string &text) { Status(text); };
    std::string url = std::string(ConSSL || ConTLS ? "smtps://" : "smtp://") + ConServidor + ":" +
                      std::to_string(ConPorta > 0 ? ConPorta : 587);
    net::TSlist recipients;
    for (const auto &address : Recipients())
        net::Append(recipients, "<" + address + ">");
    std::string from = SplitAddresses(EmailDe).empty() ? "" : SplitAddresses(EmailDe)[0];
    TUploadSource source{&message, 0};
    CURLcode code = CURLE_FAILED_INIT;
    if (handle) {
        CURL *h = handle.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // A plain connection still moves to TLS when the server offers it, so
        // a password is not sent in the clear where that can be avoided.
        if (!(ConSSL || ConTLS)) curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        if (ConAutentica) {
            curl_easy_setopt(h, CURLOPT_USERNAME, ConUsuario.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, ConSenha.c_str());
            curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        }
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
        curl_easy_setopt(h, CURLOPT_READDATA, &source);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, SmtpTrace);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, &state);
        Status("Conectando ao servidor...");
        Status("Resolvendo conexão...");
        Status("Conectando...");
        code = curl_easy_perform(h);
    }
    if (code != CURLE_OK && !state.greeted) {
        RecordError("** Erro ao conectar ao servidor de e-mail: " + net::CurlErrorText(code, errorBuffer));
        if (OnAfterSend) OnAfterSend(*this, seError);
        throw EAbort();
    }
    Status("Desconectando...");
    handle.reset();
    Status("Desconectado.");
    if (code != CURLE_OK) {
        RecordError("** Erro ao enviar a mensagem: " + net::CurlErrorText(code, errorBuffer));
        if (OnAfterSend) OnAfterSend(*this, seError);
        return false;
    }
    if (OnAfterSend) OnAfterSend(*this, seOK);
    return true;
}

} // namespace rz
