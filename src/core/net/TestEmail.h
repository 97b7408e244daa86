#pragma once
// The test message that proves the e-mail settings: sent to the address the
// user is about to store, with the sending settings the backup report uses,
// naming the customer in its body. The settings window and the command line
// send the same message and say the same things about the outcome.
#include <string>

namespace rz {

struct TTestEmailOutcome {
    bool Sent = false;
    std::string Failure; // the sender's or the service's error text when not sent
};

// "E-mail de teste do sistema!\r\n…CPF/CNPJ: <cnpj>\r\nCliente: <nome>\r\n".
std::string TestEmailBody(const std::string &cnpj, const std::string &nome);

// Takes the system e-mail settings of the service and sends the test message
// to address; blocks until done (the desktop program runs it on a worker
// thread). Never throws.
TTestEmailOutcome SendTestEmail(const std::string &address, const std::string &cnpj, const std::string &nome);

// The texts shown afterwards ("|" line breaks).
inline constexpr const char *TestEmailQuestion = "Enviar e-mail de teste?";
inline constexpr const char *TestEmailSent = "SUCESSO!|Mensagem enviada corretamente!";
std::string TestEmailWaitText(const std::string &address);
std::string TestEmailFailureText(const std::string &address, const std::string &failure);

} // namespace rz
