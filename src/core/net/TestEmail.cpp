#include "net/TestEmail.h"

#include "net/KVEmail.h"
#include "toolkit/Version.h"

#include <exception>

namespace rz {

std::string TestEmailBody(const std::string &cnpj, const std::string &nome) {
    return "E-mail de teste do sistema!\r\nSe você recebeu este e-mail, as configurações para envio estão "
           "corretas!\r\n\r\nCPF/CNPJ: " +
           cnpj + "\r\n" + "Cliente: " + nome + "\r\n";
}

TTestEmailOutcome SendTestEmail(const std::string &address, const std::string &cnpj,
                                const std::string &nome) {
    TKVEmail email;
    try {
        email.LoadSystemSettings();
        email.Charset = "utf-8";
        email.EmailPara = address;
        email.Assunto = ApplicationTitle;
        email.Texto = TestEmailBody(cnpj, nome);
        if (email.Send()) return {true, {}};
        return {false, email.LastError()};
    } catch (const EAbort &) {
        return {false, email.LastError()};
    } catch (const std::exception &e) {
        return {false, e.what()};
    }
}

std::string TestEmailWaitText(const std::string &address) {
    return "Enviando e-mail de teste para|" + address;
}

std::string TestEmailFailureText(const std::string &address, const std::string &failure) {
    return "ERRO!|Ocorreu um erro ao tentar enviar a mensagem de teste para o e-mail " + address +
           ".||Mensagem de retorno:|" + failure;
}

} // namespace rz
