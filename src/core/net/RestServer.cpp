#include "net/RestServer.h"

#include "net/Curl.h"
#include "net/Json.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/Encoding.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

namespace rz {
namespace {

// There are two kinds of failure: with transferred false there was no complete reply and status is
// 0; with transferred true and a status from 400 up, error is filled as well. Callers have to test
// both.
struct THttpReply {
    bool transferred = false; // a reply came (any status)
    long status = 0;
    std::string body;
    std::string error; // why the request failed, on one line
};

// The defaults describe a plain anonymous GET, which callers get by passing {}.
struct THttpOptions {
    bool basicAuth = false;
    std::string user;
    std::string password;
    bool listingHeaders = false; // the data module's component: its headers, redirects and cookies
};

size_t CollectBody(char *data, size_t size, size_t count, void *userData) {
    static_cast<std::string *>(userData)->append(data, size * count);
    // libcurl aborts the transfer when the returned count differs from the bytes it offered. A
    // body can arrive in several calls, hence the append.
    return size * count;
}

// Characters a URL cannot carry as they are; everything else is inserted as given.
std::string UrlSafe(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // "%" is not in the set, so text that FormEncode has already escaped passes through
        // without being escaped twice. "a b|c" becomes "a%20b%7Cc".
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>\\^`{}|#").find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

THttpReply HttpGet(const std::string &url, const THttpOptions &options, const EventPump &pump) {
    THttpReply reply;
    char errorBuffer[CURL_ERROR_SIZE];
    net::TCurlHandle handle = net::NewHandle(errorBuffer, &pump);
    if (!handle) {
        reply.error = "Não foi possível iniciar a conexão";
        return reply;
    }
    CURL *h = handle.get();
    std::string safeUrl = UrlSafe(url);
    curl_easy_setopt(h, CURLOPT_URL, safeUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    // Declared outside the condition because libcurl keeps only the pointer; the list has to exist
    // until the transfer has finished.
    net::TSlist headers;
    if (options.listingHeaders) {
        net::Append(headers, "Content-Type: text/html");
        net::Append(headers, "Accept: text/html, */*");
        net::Append(headers, "Accept-Charset: utf-8");
        net::Append(headers, "Content-Language: pt-br");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
        // Only the listing follows redirects. For the other calls a 3xx status comes back as an
        // ordinary reply below 400.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    }
    if (options.basicAuth) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, options.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, options.password.c_str());
    }
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        reply.error = net::CurlErrorText(code, errorBuffer);
        return reply;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.transferred = true;
    // The start of the body is added because it may hold the server's explanation; it is put on
    // one line and limited to 200 bytes.
    if (reply.status >= 400)
        reply.error = "HTTP " + std::to_string(reply.status) + " " + net::OneLine(reply.body).substr(0, 200);
    return reply;
}

// "http://" + host, or the host as it is when it names its own scheme
// ("https://..."), then ":" + port unless the port is 0.
std::string Address(const std::string &host, int port) {
    std::string url = host.find("://") == std::string::npos ? "http://" + host : host;
    if (port != 0) url += ":" + std::to_string(port);
    return url;
}

// Counts one call in ProgramIni under the programming switch.
void Contar(const std::string &key) {
    TIniFile &ini = ProgramIni();
    // A key that does not exist yet counts from 0, so its first call writes 1.
    ini.WriteInteger("_contagem_rest_", key, ini.ReadInteger("_contagem_rest_", key, 0) + 1);
}

} // namespace

TRestServer::TRestServer() {
    LoadSettings();
}

// Replaces whatever was assigned to host and port by hand.
void TRestServer::LoadSettings() {
    host = Setting(conf::ApiHost);
    port = SettingInt(conf::ApiPort, 8488);
}

// The slash is part of the base, so paths given to Get start without one, as in "v2/ftp/config".
std::string TRestServer::BaseAddress() const {
    return Address(host, port) + "/";
}

THORSE_CONSULTA TRestServer::Get(const std::string &path, const std::vector<std::string> &params) {
    THORSE_CONSULTA result;
    result.url = BaseAddress() + path;
    if (!params.empty()) {
        result.url += "?p=";
        for (std::size_t i = 0; i < params.size(); ++i)
            result.url += (i ? "|" : "") + params[i];
    }
    THttpReply reply = HttpGet(result.url, {}, Pump);
    if (reply.transferred && reply.status < 400) {
        result.text = reply.body;
        result.ok = reply.status == 200;
    } else {
        // The marker makes a failed request look like an error text sent by the service itself, so
        // the single test below covers both.
        result.text = "[ERROR]\r\n" + reply.error;
        result.ok = false;
    }
    // The service can report an error inside a normal reply, so a text containing the marker
    // counts as failed even with status 200. The test sees the text before it is decoded.
    result.ok = !ContainsText(result.text, "[ERROR]");
    // rfind with position 0 matches only at the very start. The 9 characters of "[ENCODED]" are
    // dropped, and the rest is Base64 of Windows-1252 text.
    if (result.ok && result.text.rfind("[ENCODED]", 0) == 0) {
        result.encoded = true;
        result.text = Win1252ToUtf8(Decode64(result.text.substr(9)));
    }
    // Failed calls are counted too.
    if (Contando()) Contar("cont");
    return result;
}

TRestServer &RestServer() {
    // Built on first use, which is also when the settings are first read. Later changes to the
    // settings need LoadSettings.
    static TRestServer server;
    return server;
}

THORSE_FTP FetchFtpConfig() {
    THORSE_FTP config;
    THORSE_CONSULTA reply = RestServer().Get("v2/ftp/config");
    config.ok = reply.ok;
    // Set before the check, so a failed call hands its error text to the caller.
    config.message = reply.text;
    if (!config.ok) return config;
    nlohmann::json object = net::ParseObject(reply.text);
    if (const nlohmann::json *error = net::FindKey(object, "error")) {
        config.ok = false;
        config.message = error->is_string() ? error->get<std::string>() : error->dump();
        return config;
    }
    config.host = net::TextKey(object, "host");
    config.user = net::TextKey(object, "user");
    config.backup = net::TextKey(object, "backup");
    config.update = net::TextKey(object, "update");
    config.port = static_cast<int>(net::IntKey(object, "port"));
    config.passive = net::BoolKey(object, "passive");
    config.password = UnprotectDigits(net::TextKey(object, "pass"), BuiltInKey());
    return config;
}

std::string RemoteMethodGet(const std::string &host, int port, const std::string &className,
                            const std::string &methodName, const std::vector<std::string> &params) {
    std::string url = Address(host, port) + "/datasnap/rest/" + className + "/" + methodName;
    for (const auto &param : params)
        url += "/" + param;
    // Uses the shared client's pump although the host and port come from the caller.
    THttpReply reply = HttpGet(url, {}, RestServer().Pump);
    if (RestServer().Contando()) Contar("dataSnap");
    if (!reply.transferred || reply.status >= 400 || reply.body.size() < 15) return "\\ERROR\\";
    // Cuts 12 characters from the front and 3 from the end, the size of {"result":[" and "]}. A
    // body of exactly 15 gives an empty text, and JSON escapes inside it stay as they are.
    return reply.body.substr(12, reply.body.size() - 15);
}

std::string FormEncode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 letter of two bytes gives two escapes: "A b/ç" becomes
    // "A+b%2F%C3%A7".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<TRemoteBackup> ReadRemoteBackups(const std::string &folder, const EventPump &pump) {
    THttpOptions options;
    options.basicAuth = true;
    options.user = Setting(conf::ApiUser);
    options.password = Setting(conf::ApiPassword);
    options.listingHeaders = true;
    std::string url = Address(Setting(conf::ApiHost), SettingInt(conf::ListingPort, 80)) +
                      "/backups/v2/files?f=" + FormEncode(folder);
    THttpReply reply = HttpGet(url, options, pump);
    if (!reply.transferred || reply.status >= 400)
        throw ERemoteListing("Erro ao ler os backups no servidor! " + reply.error);
    if (IsBlank(reply.body)) throw ERemoteListing("Erro ao ler os backups no servidor!");
    // Malformed JSON is the service's fault, not the user's: the parser's error goes on as it is.
    const auto parse = [&reply] {
        try {
            return nlohmann::json::parse(reply.body);
        } catch (const nlohmann::json::exception &e) {
            throw EMalformedListing(std::string("Lista de backups do serviço inválida: ") + e.what());
        }
    };
    if (reply.body[0] != '[') {
        const nlohmann::json object = parse();
        if (!object.is_object()) throw ERemoteListing("Resposta do servidor inválida!");
        const nlohmann::json *error = net::FindKey(object, "error");
        throw ERemoteListing(error && error->is_string() ? error->get<std::string>()
                                                         : "Erro ao ler os backups no servidor!");
    }
    const nlohmann::json array = parse();
    std::vector<TRemoteBackup> list;
    for (const auto &element : array) {
        if (!element.is_object())
            throw EMalformedListing("Lista de backups do serviço inválida: elemento " +
                                    std::to_string(list.size() + 1) +
                                    " não é um objeto: " + element.dump().substr(0, 80));
        TRemoteBackup item;
        try {
            item.file = net::TextKey(element, "file");
            item.size = net::IntKey(element, "size"); // 64 bits: archives above 2 GB list as they are
            item.date = net::TextKey(element, "date");
        } catch (const EServiceReply &e) {
            throw ERemoteListing(e.what());
        }
        list.push_back(std::move(item));
    }
    return list;
}

std::string CustomerCloudFolder(const std::string &cnpj, const std::string &nome,
                                const std::string &computer) {
    std::string digits = DigitsOnly(cnpj);
    // Shortening must come first: with more than 14 digits the subtraction below would wrap around
    // to a huge unsigned count. "12.345-6" is reduced to "123456" and then gets eight zeros in
    // front.
    if (digits.size() > 14) digits = digits.substr(digits.size() - 14);
    digits = std::string(14 - digits.size(), '0') + digits;
    return digits + " " + RemoveAccents(nome) + "/" + computer;
}

} // namespace rz
