/*
 * Decides whether the overdue warning can go by mail, gathers its facts, words them as subject and
 * HTML body, and sends them. ReadOverdueMailFacts is the step that reads the database; the wording
 * and SendOverdueMail work from the copied facts alone, so the blocking send can run elsewhere
 * without touching Tdm. OverdueMailWanted is not called by the others: the caller asks it first.
 */
#include "app/OverdueMail.h"

#include "app/RecordedMessages.h"
#include "net/KVEmail.h"
#include "settings/Dm.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

namespace rz {

namespace {

// Works one character at a time, so the "&" of an entity just added is not escaped again: "a<b"
// gives "a&lt;b". Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string Html(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Escapes both texts itself, so callers pass them raw; escaping them beforehand would show
// entities to the reader.
std::string Row(const std::string &caption, const std::string &value) {
    return "<tr><td style=\"color:#555555;padding:3px 12px 3px 0\">" + Html(caption) +
           "</td><td style=\"padding:3px 0\">" + Html(value) + "</td></tr>\r\n";
}

} // namespace

bool OverdueMailWanted(const TConfigRow &config) {
    return config.EmailEnviar && IsValidEmail(config.EmailPara);
}

TOverdueMailFacts ReadOverdueMailFacts(Tdm &dm, const std::string &warning) {
    TOverdueMailFacts facts;
    facts.Warning = warning;
    facts.LastGood = dm.LastRunWithoutErrors();
    if (!facts.LastGood) facts.Installed = dm.CreationMoment();
    // The newest run with errors, from the dates alone; then its texts only.
    const std::vector<TLogRow> logs = dm.Logs();
    // Walks from the back of the list, taking the last row as the newest, and stops at the first
    // run with errors. That run is not compared with LastGood, so it may be older than it. A run
    // without a readable record or an error line still gives its date, with LastError left empty.
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
        if (it->Sucesso) continue;
        facts.LastErrorRun = it->Data;
        if (const auto info = dm.LogInfo(it->Codi))
            for (const TRecordedLine &line : RecordedMessageLines(*info))
                if (line.Kind == tmErro && !line.Text.empty()) {
                    facts.LastError = line.Text;
                    break;
                }
        break;
    }
    facts.Customer = dm.Config.Nome;
    facts.Document = dm.Config.Cnpj;
    facts.Computer = ComputerName();
    facts.Recipients = dm.Config.EmailPara;
    return facts;
}

std::string OverdueMailSubject(const TOverdueMailFacts &facts) {
    return std::string(ApplicationTitle) + " " + facts.Customer + ": " + facts.Warning;
}

std::string OverdueMailBody(const TOverdueMailFacts &facts) {
    // Without a good run the text is "nenhum", followed by the installation's date when that is
    // known.
    const std::string lastGood =
        facts.LastGood
            ? DateTimeText(*facts.LastGood)
            : "nenhum" + (facts.Installed ? " desde a instalação, em " + DateTimeText(*facts.Installed)
                                          : std::string());
    std::string lastError = "nenhum registrado";
    if (facts.LastErrorRun)
        lastError =
            DateTimeText(*facts.LastErrorRun) + (facts.LastError.empty() ? "" : ": " + facts.LastError);
    std::string body =
        "<html><head><meta charset=\"utf-8\"></head>\r\n"
        "<body style=\"font-family:Arial,Helvetica,sans-serif;font-size:13px;color:#333333\">\r\n";
    body += "<p style=\"color:#c93c3c;font-size:16px;font-weight:bold\">" + Html(facts.Warning) + "</p>\r\n";
    body += "<table cellspacing=\"0\" cellpadding=\"0\">\r\n";
    body += Row("Cliente:", facts.Customer + (IsBlank(facts.Document) ? "" : " (" + facts.Document + ")"));
    body += Row("Computador:", facts.Computer);
    body += Row("Último backup sem erros:", lastGood);
    body += Row("Último erro:", lastError);
    body += "</table>\r\n";
    body +=
        "<p style=\"color:#555555\">Aviso do serviço do " + std::string(ApplicationTitle) +
        ", enviado no máximo uma vez por dia enquanto não houver um backup sem erros. Veja o histórico com "
        "\"rozoruza-cli history\".</p>\r\n</body></html>\r\n";
    return body;
}

bool SendOverdueMail(const TOverdueMailFacts &facts, std::string &error) {
    // Declared outside the try so that the handlers can still ask it for LastError(). An EAbort is
    // reported with that text, other exceptions with their own. On success error is left as it
    // was.
    TKVEmail email;
    try {
        email.LoadSystemSettings();
        email.Charset = "UTF-8";
        email.EmailPara = facts.Recipients;
        email.Assunto = OverdueMailSubject(facts);
        email.Texto = OverdueMailBody(facts);
        if (email.Send()) return true;
        error = email.LastError();
    } catch (const EAbort &) {
        error = email.LastError();
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

} // namespace rz
