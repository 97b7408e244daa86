#include "net/Curl.h"

#include "toolkit/AppSettings.h"
#include "toolkit/Text.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <mutex>
#include <set>

namespace rz::net {
namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the CaFile bundle to the store libcurl has already filled with the
// system's authorities, so both are trusted.
CURLcode AddCaFile(CURL *, void *sslContext, void *userData) {
    const auto *file = static_cast<const std::string *>(userData);
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    if (store && !file->empty()) X509_STORE_load_locations(store, file->c_str(), nullptr);
    return CURLE_OK;
}

// The CaFile setting as a text that lives as long as the program: the TLS
// callback may run at any later perform of the handle.
const std::string *InternedCaFile() {
    std::string value = Setting(conf::CaFile);
    if (value.empty()) return nullptr;
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard lock(mutex);
    return &*names.insert(value).first;
}

// libcurl calls this after every piece of a transfer, thousands of times a
// second on a fast link; the pump runs at most every 50 ms. A thread runs
// one transfer at a time, so the last call is kept per thread.
int Progress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    thread_local std::chrono::steady_clock::time_point last{};
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(50)) return 0;
    last = now;
    const auto *pump = static_cast<const EventPump *>(userData);
    // A pump that throws asks for the transfer to stop: the exception must not
    // cross libcurl, so it becomes libcurl's own abort.
    try {
        if (pump && *pump) (*pump)();
    } catch (...) {
        return 1;
    }
    return 0;
}

} // namespace

long ConnectTimeoutSeconds() {
    int value = SettingInt(conf::ConnectTimeout, 30);
    return value > 0 ? value : 30;
}

long StallTimeoutSeconds() {
    int value = SettingInt(conf::StallTimeout, 120);
    return value > 0 ? value : 120;
}

TCurlHandle NewHandle(char *errorBuffer, const EventPump *pump) {
    GlobalInit();
    TCurlHandle handle(curl_easy_init());
    if (!handle) return handle;
    CURL *h = handle.get();
    errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds());
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallTimeoutSeconds());
    // Replies of command protocols (FTP, SMTP) that never come count as a stall too.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, StallTimeoutSeconds());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string *caFile = InternedCaFile()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string *>(caFile));
    }
    if (pump && *pump) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<EventPump *>(pump));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    return handle;
}

std::string CurlErrorText(CURLcode code, const char *errorBuffer) {
    std::string text;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        text = "Servidor não encontrado";
        break;
    case CURLE_COULDNT_CONNECT:
        text = "Não foi possível conectar ao servidor";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = "Tempo de espera esgotado";
        break;
    case CURLE_LOGIN_DENIED:
        text = "Usuário ou senha recusados pelo servidor";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        text = "Falha na conexão segura (certificado do servidor não confiável ou inválido)";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        text = "A conexão com o servidor foi interrompida";
        break;
    case CURLE_REMOTE_ACCESS_DENIED:
        text = "Acesso negado pelo servidor";
        break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        text = "Arquivo não encontrado no servidor";
        break;
    case CURLE_UPLOAD_FAILED:
        text = "O servidor recusou o arquivo";
        break;
    case CURLE_READ_ERROR:
        text = "Erro ao ler o arquivo local";
        break;
    case CURLE_WRITE_ERROR:
        text = "Erro ao gravar o arquivo local";
        break;
    case CURLE_QUOTE_ERROR:
        text = "O servidor recusou o comando";
        break;
    case CURLE_HTTP_RETURNED_ERROR:
        text = "O servidor respondeu com erro";
        break;
    default:
        text = "Erro de comunicação com o servidor";
        break;
    }
    std::string detail = errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    return OneLine(text + " (" + detail + ")");
}

void Append(TSlist &list, const std::string &text) {
    curl_slist *grown = curl_slist_append(list.get(), text.c_str());
    if (grown) {
        list.release();
        list.reset(grown);
    }
}

std::string OneLine(const std::string &text) {
    std::string line = ReplaceAll(text, "\r\n", " ");
    line = ReplaceAll(line, "\r", " ");
    line = ReplaceAll(line, "\n", " ");
    return Trim(line);
}

} // namespace rz::net
