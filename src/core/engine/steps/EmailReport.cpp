/*
 * Composes the subject and the HTML report, sends them through TKVEmail and writes the outcome
 * back to the same report. Because the body is taken before sending, the mailed copy holds the
 * heading and recipient lines but not the result or the server details that follow.
 */
#include "engine/steps/EmailReport.h"

#include "net/KVEmail.h"
#include "toolkit/Version.h"

namespace rz {

void MailReport(TRunContext &run) {
    // The error count appears only when it is above zero: with 2 errors, "(2) " stands between the
    // application title and the customer's name.
    std::string assunto =
        std::string(ApplicationTitle) + " " +
        (run.report.Errors() > 0 ? "(" + std::to_string(run.report.Errors()) + ") " : std::string()) +
        run.customer.Nome;
    run.report.Status("Enviando aviso por e-mail...");
    run.report.Message("");
    run.report.Message("/NOTIFICAR POR E-MAIL");
    run.report.Message("Enviando notificação por e-mail...");
    run.report.Message("Para   : " + run.config.EmailPara);
    run.report.Message("Assunto: " + assunto);
    run.report.Message("");

    // Lives outside the try because the handler and the closing detail lines read its fields even
    // after a failure.
    TKVEmail email;
    email.Pump = run.PumpFunction();
    try {
        email.LoadSystemSettings();
        email.Charset = "UTF-8";
        email.EmailPara = run.config.EmailPara;
        email.Assunto = assunto;
        email.Texto = run.report.ReportHtml(); // the report as it stands at this moment
        if (email.Send())
            run.report.Message("E-mail enviado com sucesso!");
        else
            run.report.Message("*Erro ao enviar o e-mail: " + email.LastError());
    } catch (const EAbort &) {
        // For an EAbort the explanation is taken from the mail object, not from the exception.
        run.report.Message("*Erro ao enviar o e-mail: " + email.LastError());
    } catch (const std::exception &e) {
        run.report.Message(std::string("*Erro ao enviar o e-mail: ") + e.what());
    }
    run.report.Message(tmDetalhe, "");
    run.report.Message(tmDetalhe, "Email de: " + email.EmailDe);
    run.report.Message(tmDetalhe, "Servidor: " + email.ConServidor);
    run.report.Message(tmDetalhe, "Usuário : " + email.ConUsuario);
}

} // namespace rz
