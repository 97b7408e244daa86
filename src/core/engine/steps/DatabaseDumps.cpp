/*
 * Runs the external gbak program once for each database, picking one of two tools by the entry's
 * version mark, and judges each result by the run, the dump file and the text gbak wrote. Both
 * tools must exist before the first dump, even if the list needs just one. A database that gbak
 * fails to dump is reported and the loop goes on; an exception ends the loop. Progress is the size
 * of the growing dump file added to what earlier dumps had reached.
 */
#include "engine/steps/DatabaseDumps.h"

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
        // mkstemp replaces the six X in place, so the string must be writable and holds the real
        // file name afterwards.
        std::string pattern = TempFolder() + "rzfb-XXXXXX";
        int fd = ::mkstemp(pattern.data()); // created with mode 0600
        if (fd < 0) throw std::runtime_error("Erro ao criar arquivo temporário para o gbak!");
        std::string line = password + "\n";
        bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        m_path = pattern;
        if (!ok) throw std::runtime_error("Erro ao criar arquivo temporário para o gbak!");
    }
    // The file lives as long as the object. In the dump loop that is one turn, which spans the
    // whole wait for gbak.
    ~TPasswordFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

// A missing file and an unreadable one both give empty text, so the caller sees "nothing written"
// in either case.
std::string ReadIfExists(const std::string &path) {
    if (!FileExists(path)) return {};
    try {
        return ReadFileBytes(path);
    } catch (const EInOutError &) {
        return {};
    }
}

} // namespace

// dumped is only incremented here, never reset: the caller sets its starting value.
void DumpDatabases(TRunContext &run, const std::vector<std::string> &databases, const std::string &dumpFolder,
                   std::int32_t &dumped) {
    if (run.Cancelled() || databases.empty()) return;
    try {
        run.report.Message("");
        run.report.Message("/COMPACTAR BANCOS DE DADOS");
        run.report.Message("Procurando programa gbak ...");
        const std::string &folder = run.programFolder;
        const std::string gbak25 = folder + "fire25/gbak";
        const std::string gbak30 = folder + "fire/gbak";
        if (!FileExists(gbak25)) throw std::runtime_error("Programa gbak, versão 2.5, não foi encontrado!");
        if (!FileExists(gbak30)) throw std::runtime_error("Programa gbak, versão 3.0, não foi encontrado!");
        run.report.Message(tmDetalhe, gbak25);
        run.report.Message(tmDetalhe, gbak30);
        run.report.Message(tmDetalhe, "");
        run.report.MessageAndStatus("Gerando backup dos bancos de dados...");

        // No built-in value: an installation without the key is told so.
        const std::string password = RequiredSetting(conf::FirebirdPassword);
        for (std::size_t i = 0; i < databases.size(); ++i) {
            // Without a second part, or with one other than exactly "V3", the 2.5 tool is used.
            TStringArray parts = SplitText(databases[i], "|");
            const std::string conexao = parts[0];
            const bool v3 = parts.size() > 1 && parts[1] == "V3";
            const std::string tool = v3 ? gbak30 : gbak25;

            // The file name is what follows the last slash or colon: "srv:/db/loja.fdb" gives
            // "loja.fdb". With neither character the whole connection text is taken.
            std::string name = conexao.substr(
                conexao.find_last_of("/:") == std::string::npos ? 0 : conexao.find_last_of("/:") + 1);
            // The list position keeps equal names apart: /a/loja.fdb and /b/loja.fdb, at positions
            // 0 and 1 without V3, become loja0.fbk and loja1.fbk.
            const std::string saida =
                dumpFolder + ChangeFileExt(name, std::to_string(i) + (v3 ? ".bak" : ".fbk"));
            const std::string log = ChangeFileExt(saida, ".log");

            run.report.Message(tmArquivo, conexao);
            // This text is for the report only. The command really run is built separately below
            // and takes the password file through -fe.
            run.report.Message(tmDetalhe, tool + " " + QuotePath(conexao) + " " + QuotePath(saida) +
                                              " -b -g -v -z -user SYSDBA -pas ******** -y " + QuotePath(log));
            // An old dump left in place would pass the FileExists test after a failed run, and
            // gbak refuses a log file that already exists.
            DeleteFileIfExists(saida);
            DeleteFileIfExists(log);
            ForceDirectories(dumpFolder);

            TPasswordFile secret(password);
            TRunOptions gbak;
            // Process id and list position keep the names of simultaneous runs and of successive
            // databases apart.
            gbak.stderrFile =
                TempFolder() + "rzgbak-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".err";
            // What gbak has written so far is the dump's progress.
            const std::int64_t doneBefore = run.figures.Done(TRunPart::Dumps);
            run.figures.SetCurrentFile(conexao);
            // The dump may not exist yet when the pump is first called. With 500 bytes done before
            // and 120 in the file so far, the figure becomes 620.
            gbak.pump = [&run, &saida, doneBefore] {
                if (FileExists(saida)) run.figures.SetDone(TRunPart::Dumps, doneBefore + FileSize64(saida));
                run.report.FiguresMoved();
                run.report.Pump();
            };
            bool ok = RunAndWait({tool, conexao, saida, "-b", "-g", "-v", "-z", "-user", "SYSDBA", "-fe",
                                  secret.Path(), "-y", log},
                                 &gbak);
            // A run that reports success but leaves no dump file counts as failed.
            ok = ok && FileExists(saida);
            // gbak writes some failures only to standard error (an existing
            // log file, for one), so both are read.
            std::string errors = Trim(ReadIfExists(gbak.stderrFile));
            DeleteFileIfExists(gbak.stderrFile);
            std::string texto = ReadIfExists(log);
            std::string erro;
            // Either phrase in either text overrides a successful run, even when a dump file is
            // there.
            for (const std::string *t : {&texto, &errors})
                if (ContainsText(*t, "gbak: ERROR:") ||
                    ContainsText(*t, "Exiting before completion due to errors"))
                    ok = false;
            // The line break goes in only when both texts have content.
            if (!ok) erro = Trim(texto + (texto.empty() || errors.empty() ? "" : "\r\n") + errors);

            // Sets the final size, since the last pump call may have seen a smaller file. A failed
            // dump without a file adds 0.
            run.figures.SetDone(TRunPart::Dumps, doneBefore + (FileExists(saida) ? FileSize64(saida) : 0));
            if (ok) {
                run.report.Message("> " + saida + ", " + SizeText(FileSize64(saida)));
                ++dumped;
            } else {
                run.report.Message(tmErro, "Erro ao gerar o backup do banco de dados: " + conexao);
                if (!erro.empty()) run.report.Message(Rule + "\r\n" + erro + "\r\n" + Rule);
            }
            // Looked at after the result is reported, so the database just handled still gets its
            // outcome in the report.
            if (run.Cancelled()) break;
        }
    } catch (const std::exception &e) {
        // A missing gbak, an absent password setting or a password file that can't be made all
        // arrive here and leave the remaining databases undumped.
        run.report.Message(tmErro, e.what());
    }
    // Placed after the try so that normal end, cancellation and exception all close this part of
    // the figures.
    run.figures.SetCurrentFile({});
    run.figures.End(TRunPart::Dumps);
}

} // namespace rz
