#pragma once
// The e-mail sender: one message through SMTP with the settings given or
// taken from the service API, implicit TLS with the server's certificate
// verified, AUTH LOGIN, progress texts for whoever shows them.
#include "toolkit/Sinks.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace rz {

// The program's silent abort: stops the caller's current operation without
// a further message (the error handler ignores it; callers that report it
// read the sender's LastError).
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operação interrompida") {}
};

// A failure of fetching or reading the sending settings, with its text for the user.
class EEmailSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TKVEmailStatus { seOK, seError };

class TKVEmail;
using TKVEmailEventoBefore = std::function<void(TKVEmail &email)>;
using TKVEmailEventoAfter = std::function<void(TKVEmail &email, TKVEmailStatus status)>;
// Receives the progress and error texts (the label of the desktop program);
// the last error also stays in LastError() for the caller to show.
using TKVEmailLabel = std::function<void(const std::string &text)>;

class TKVEmail {
public:
    TKVEmail() = default;
    TKVEmail(const TKVEmail &) = delete;
    TKVEmail &operator=(const TKVEmail &) = delete;

    std::string ConServidor;
    std::string ConUsuario;
    std::string ConSenha;
    int ConPorta = 587;
    bool ConAutentica = true;
    bool ConSSL = false;
    bool ConTLS = false;
    std::string EmailDe;
    std::string EmailPara;
    std::string EmailParaCopia;
    std::string EmailParaCCO;
    std::string EmailResposta;
    bool EmailPadrao = false;
    std::string Assunto;
    std::string Texto;
    std::string Anexos; // one file path per line
    std::string TipoEmail = "text/html";
    std::string Charset;
    TKVEmailLabel LabelMens;
    bool PrioridadeAlta = true;
    TKVEmailEventoBefore OnBeforeSend;
    TKVEmailEventoAfter OnAfterSend;
    // Runs while the send blocks (at least once a second).
    EventPump Pump;

    // Sends the message. True on success; false with LastError when the
    // server refused it. Throws EAbort when the server cannot be reached
    // (LastError says why) and EEmailSettings when EmailPadrao is set and
    // the default settings cannot be read.
    bool Send();
    // The system settings of the service ("emailSistemas"); throws EEmailSettings.
    bool LoadSystemSettings();
    // The default settings of the service ("v2/email/config"); throws EEmailSettings.
    bool LoadDefaultSettings();

    const std::string &LastError() const { return m_lastError; }
    bool Sending() const { return m_sending; }

    // The message as it goes to the server (headers and body, CRLF line ends);
    // ConTLS may be switched on by the forced-TLS domains.
    std::string BuildMessage();
    // The envelope recipients: To, Cc and Bcc.
    std::vector<std::string> Recipients() const;

private:
    void Status(const std::string &text);
    void RecordError(const std::string &text);

    std::string m_lastError;
    bool m_sending = false;
};

// The addresses of a list separated by ',' or ';' ("Name <a@b>" gives a@b).
std::vector<std::string> SplitAddresses(const std::string &list);
// An RFC 2047 encoded word form of a header text (UTF-8), folded to lines of
// at most 76 characters; plain ASCII stays as it is.
std::string EncodeHeaderText(const std::string &text);

} // namespace rz
