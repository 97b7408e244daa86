// The databases step: every configured Firebird database is dumped with gbak
// into the staging folder BD/, so the archive holds consistent copies.
#include "engine/Backup.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <stdexcept>
#include <unistd.h>

namespace rz {
namespace {

const std::string Rule(47, '-');

// The administrator password goes to gbak through a private file, never on
// its command line, where other users could read it from the process list.
class TPasswordFile {
public:
    explicit TPasswordFile(const std::string &password) {
        // mkstemp replaces the X characters in place, so after the call this string holds the real
        // path.
        std::string pattern = TempFolder() + "rzfb-XXXXXX";
        int fd = ::mkstemp(pattern.data()); // created with mode 0600
        if (fd < 0) throw std::runtime_error("Erro ao criar arquivo temporário para o gbak!");
        std::string line = password + "\n";
        // A short write counts as a failure, because gbak would otherwise log in with a truncated
        // password.
        bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        m_path = pattern;
        if (!ok) throw std::runtime_error("Erro ao criar arquivo temporário para o gbak!");
    }
    ~TPasswordFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// A missing or unreadable file gives empty text, so a log that gbak never wrote does not stop the
// step.
std::string ReadIfExists(const std::string &path) {
    if (!FileExists(path)) return {};
    try {
        return ReadFileBytes(path);
    } catch (const EInOutError &) {
        return {};
    }
}

} // namespace

// The single try block surrounds the whole loop: a missing tool or setting, or an exception during
// one dump, ends the step for the remaining databases too. A dump that merely fails is reported
// and the loop goes on.
void TBackup::GerarBackupBancos() {
    if (Cancelado || ListaBancos.empty()) return;
    try {
        Mensagem("");
        Mensagem("/COMPACTAR BANCOS DE DADOS");
        Mensagem("Procurando programa gbak ...");
        std::string folder = PastaPrograma.empty() ? ProgramFolder() : WithTrailingBackslash(PastaPrograma);
        const std::string gbak25 = folder + "fire25/gbak";
        const std::string gbak30 = folder + "fire/gbak";
        // Both versions must be installed, even when the list needs just one of them.
        if (!FileExists(gbak25)) throw std::runtime_error("Programa gbak, versão 2.5, não foi encontrado!");
        if (!FileExists(gbak30)) throw std::runtime_error("Programa gbak, versão 3.0, não foi encontrado!");
        MensagemTipo(tmDetalhe, gbak25);
        MensagemTipo(tmDetalhe, gbak30);
        MensagemTipo(tmDetalhe, "");
        MensagemStatus("Gerando backup dos bancos de dados...");

        // No built-in value: an installation without the key is told so.
        const std::string password = RequiredSetting(conf::FirebirdPassword);
        for (std::size_t i = 0; i < ListaBancos.size(); ++i) {
            // An entry is the connection, optionally followed by "|V3"; with another second part,
            // or none, the 2.5 tool is used.
            TStringArray parts = SplitText(ListaBancos[i], "|");
            const std::string conexao = parts[0];
            const bool v3 = parts.size() > 1 && parts[1] == "V3";
            const std::string tool = v3 ? gbak30 : gbak25;

            // The name is what follows the last "/" or ":". For entry 0, "srv:/dados/loja.fdb|V3"
            // gives "loja.fdb" and then the dump "loja0.bak"; the index keeps databases with equal
            // file names apart.
            std::string name = conexao.substr(
                conexao.find_last_of("/:") == std::string::npos ? 0 : conexao.find_last_of("/:") + 1);
            const std::string saida =
                PastaBD + ChangeFileExt(name, std::to_string(i) + (v3 ? ".bak" : ".fbk"));
            const std::string log = ChangeFileExt(saida, ".log");

            MensagemTipo(tmArquivo, conexao);
            // Text for the report only: it shows a masked -pas, while the real call below passes
            // -fe with the password file.
            MensagemTipo(tmDetalhe, tool + " " + QuotePath(conexao) + " " + QuotePath(saida) +
                                        " -b -g -v -z -user SYSDBA -pas ******** -y " + QuotePath(log));
            // An old dump left here would satisfy the existence test after the run and hide a
            // failure.
            DeleteFileIfExists(saida);
            DeleteFileIfExists(log);
            ForceDirectories(PastaBD);

            // Lives for one pass of the loop, so its destructor removes the password file after
            // each dump, also when an exception leaves the loop.
            TPasswordFile secret(password);
            TRunOptions run;
            // Process id and index keep simultaneous runs and successive databases from sharing
            // this file.
            run.stderrFile =
                TempFolder() + "rzgbak-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".err";
            run.pump = Pump;
            bool ok = RunAndWait({tool, conexao, saida, "-b", "-g", "-v", "-z", "-user", "SYSDBA", "-fe",
                                  secret.Path(), "-y", log},
                                 &run);
            // A successful exit is not enough; the dump must also exist.
            ok = ok && FileExists(saida);
            // gbak writes some failures only to standard error (an existing
            // log file, for one), so both are read.
            std::string errors = Trim(ReadIfExists(run.stderrFile));
            DeleteFileIfExists(run.stderrFile);
            std::string texto = ReadIfExists(log);
            std::string erro;
            // Error text in either output overrules a successful exit and an existing dump.
            for (const std::string *t : {&texto, &errors})
                if (ContainsText(*t, "gbak: ERROR:") ||
                    ContainsText(*t, "Exiting before completion due to errors"))
                    ok = false;
            // The line break goes in only when both texts have content. The result can still be
            // empty, for instance when gbak printed nothing, and then no ruled block is shown.
            if (!ok) erro = Trim(texto + (texto.empty() || errors.empty() ? "" : "\r\n") + errors);

            if (ok) {
                Mensagem("> " + saida + ", " + SizeText(FileSize64(saida)));
                ++QtdBancos;
            } else {
                MensagemTipo(tmErro, "Erro ao gerar o backup do banco de dados: " + conexao);
                if (!erro.empty()) Mensagem(Rule + "\r\n" + erro + "\r\n" + Rule);
            }
            // Checked after the result is reported, so a dump that has finished is still counted
            // or named as failed.
            if (Cancelado) break;
        }
    } catch (const std::exception &e) {
        MensagemTipo(tmErro, e.what());
    }
}

} // namespace rz
