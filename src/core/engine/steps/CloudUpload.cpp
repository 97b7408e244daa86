/*
 * Sends the run's files one after another over a single FTP connection and feeds the run's
 * progress figures while bytes move. The file list is built before the connection, so a settings
 * copy that fails ends the step with no server contacted. Failures are thrown inside one try
 * block, whose handler turns them into report messages.
 */
#include "engine/steps/CloudUpload.h"

#include "net/IdFtp.h"
#include "net/RestServer.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Version.h"

#include <stdexcept>

namespace rz {

// With BackEnviar off, or the run already cancelled, it returns before writing anything to the
// report.
void UploadToCloud(TRunContext &run, const std::string &archive, const std::string &prefix) {
    if (!run.config.BackEnviar || run.Cancelled()) return;
    // Declared outside the try so that the handler can still read it; it stays empty when the
    // thrown text is all there is to say.
    std::string motivo;
    try {
        run.report.Message("");
        run.report.Message("/ENVIAR BACKUP PARA NUVEM");
        run.report.Status("Enviando backup para nuvem...");
        if (run.Cancelled()) return;
        run.report.Message("Enviando arquivo...");
        run.report.Message(tmArquivoBackup, "");

        std::vector<std::string> files = {archive, ChangeFileExt(archive, ".inf")};
        run.report.Message(tmDetalhe, "Gerando arquivo de configuração do sistema...");
        // Without a settings export file there is nothing to copy: the archive
        // and its information file still go, and no empty name is sent.
        if (FileExists(run.config.ArquivoConfig)) {
            std::string copy = TempFolder() + prefix + "-config-" + ExeVersionText(false) + ".txt";
            if (!run.report.CopyFile(run.config.ArquivoConfig, copy))
                throw std::runtime_error("Erro ao gerar arquivo temporário com a configuração do backup!");
            files.push_back(copy);
        } else {
            run.report.Message(tmDetalhe,
                               "Arquivo de configuração não encontrado: " + run.config.ArquivoConfig);
        }

        TIdFtp ftp;
        std::int64_t sentBefore = 0; // the files sent whole
        // BytesMoved has to cover the current file only, since the finished ones are already in
        // sentBefore: 1000 bytes sent whole plus 200 moved shows 1200.
        ftp.Pump = [&run, &ftp, &sentBefore] {
            run.figures.SetDone(TRunPart::Upload, sentBefore + ftp.BytesMoved());
            run.report.FiguresMoved();
            run.report.Pump();
        };
        if (!ftp.ConnectWithServerSettings()) {
            // The client's own words say why (a refused login, an untrusted
            // certificate naming the host): shown under the error, never a secret.
            motivo = ftp.LastError();
            throw std::runtime_error("Erro ao conectar ao servidor!");
        }
        run.report.Message(tmDetalhe, "Conectado ao servidor: ftp://" + ftp.Host);
        std::string remote = ftp.BackupFolder + "/" +
                             CustomerCloudFolder(run.customer.Cnpj, run.customer.Nome, ComputerName());
        run.report.Message(tmDetalhe, "Pasta: " + remote);
        if (!ftp.ChangeDir(remote, true)) throw std::runtime_error("Erro ao acessar a pasta de backups...");
        // The archive goes first. A failed file throws, so the ones after it are not tried, while
        // those before it have already been sent.
        for (const auto &file : files) {
            run.report.Message(tmDetalhe, "-" + file);
            run.figures.SetCurrentFile(file);
            if (!ftp.Upload(file, "")) {
                motivo = ftp.LastError();
                throw std::runtime_error("Erro ao enviar o arquivo: " + file);
            }
            // Added only once the upload has succeeded. Setting the figure again puts it at the
            // exact total, whatever the last pump call showed.
            sentBefore += FileSize64(file);
            run.figures.SetDone(TRunPart::Upload, sentBefore);
        }
        run.figures.SetCurrentFile({});
        run.report.Message(tmDetalhe, "Arquivos enviados: " + std::to_string(files.size()));
        ftp.SafeDisconnect();
        run.report.Message("Arquivo enviado.");
    } catch (const std::exception &e) {
        run.report.Message(std::string("*") + e.what());
        if (!motivo.empty()) run.report.Message(tmNormal, "Motivo: " + motivo);
    }
}

} // namespace rz
