// The e-mail step of a run: the HTML report goes to the configured address
// with the program's own sending settings from the service API.
#include "engine/Backup.h"
#include "net/KVEmail.h"
#include "toolkit/Version.h"

namespace rz {

void TBackup::EnviarEmail() {
    std::string assunto = std::string(ApplicationTitle) + " " +
                          (Erros > 0 ? "(" + std::to_string(Erros) + ") " : std::string()) + Cliente.Nome;
    AtualizarStatus("Enviando aviso por e-mail...");
    Mensagem("");
    Mensagem("/NOTIFICAR POR E-MAIL");
    Mensagem("Enviando notificação por e-mail...");
    Mensagem("Para   : " + Config.EmailPara);
    Mensagem("Assunto: " + assunto);
    Mensagem("");

    TKVEmail email;
    email.Pump = Pump;
    try {
        email.LoadSystemSettings();
        email.Charset = "UTF-8";
        email.EmailPara = Config.EmailPara;
        email.Assunto = assunto;
        email.Texto = GerarRelatorio(); // the report as it stands at this moment
        if (email.Send())
            Mensagem("E-mail enviado com sucesso!");
        else
            Mensagem("*Erro ao enviar o e-mail: " + email.LastError());
    } catch (const EAbort &) {
        Mensagem("*Erro ao enviar o e-mail: " + email.LastError());
    } catch (const std::exception &e) {
        Mensagem(std::string("*Erro ao enviar o e-mail: ") + e.what());
    }
    MensagemTipo(tmDetalhe, "");
    MensagemTipo(tmDetalhe, "Email de: " + email.EmailDe);
    MensagemTipo(tmDetalhe, "Servidor: " + email.ConServidor);
    MensagemTipo(tmDetalhe, "Usuário : " + email.ConUsuario);
}

} // namespace rz
