// The cloud upload step of a run: the archive, its information file and a
// copy of the settings export file go to the customer's folder on the
// vendor's FTP server, whose settings the service API hands out.
#include "engine/Backup.h"
#include "net/IdFtp.h"
#include "net/RestServer.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Version.h"

#include <stdexcept>

namespace rz {

void TBackup::EnviarParaNuvem() {
    if (!Config.BackEnviar || Cancelado) return;
    std::string motivo;
    try {
        Mensagem("");
        Mensagem("/ENVIAR BACKUP PARA NUVEM");
        AtualizarStatus("Enviando backup para nuvem...");
        if (Cancelado) return;
        Mensagem("Enviando arquivo...");
        MensagemTipo(tmArquivoBackup, "");

        std::vector<std::string> files = {ArquivoBackup, ChangeFileExt(ArquivoBackup, ".inf")};
        MensagemTipo(tmDetalhe, "Gerando arquivo de configuração do sistema...");
        // Without a settings export file there is nothing to copy: the archive
        // and its information file still go, and no empty name is sent.
        if (FileExists(Config.ArquivoConfig)) {
            std::string copy = TempFolder() + Prefixo + "-config-" + ExeVersionText(false) + ".txt";
            if (!CopiarArquivo(Config.ArquivoConfig, copy))
                throw std::runtime_error("Erro ao gerar arquivo temporário com a configuração do backup!");
            files.push_back(copy);
        } else {
            MensagemTipo(tmDetalhe, "Arquivo de configuração não encontrado: " + Config.ArquivoConfig);
        }

        TIdFtp ftp;
        std::int64_t sentBefore = 0; // the files sent whole
        ftp.Pump = [this, &ftp, &sentBefore] {
            m_meter.SetDone(TRunPart::Upload, sentBefore + ftp.BytesMoved());
            FiguresMoved();
            Bombear();
        };
        if (!ftp.ConnectWithServerSettings()) {
            // The client's own words say why (a refused login, an untrusted
            // certificate naming the host): shown under the error, never a secret.
            motivo = ftp.LastError();
            throw std::runtime_error("Erro ao conectar ao servidor!");
        }
        MensagemTipo(tmDetalhe, "Conectado ao servidor: ftp://" + ftp.Host);
        std::string remote =
            ftp.BackupFolder + "/" + CustomerCloudFolder(Cliente.Cnpj, Cliente.Nome, ComputerName());
        MensagemTipo(tmDetalhe, "Pasta: " + remote);
        if (!ftp.ChangeDir(remote, true)) throw std::runtime_error("Erro ao acessar a pasta de backups...");
        for (const auto &file : files) {
            MensagemTipo(tmDetalhe, "-" + file);
            m_meter.SetCurrentFile(file);
            if (!ftp.Upload(file, "")) {
                motivo = ftp.LastError();
                throw std::runtime_error("Erro ao enviar o arquivo: " + file);
            }
            sentBefore += FileSize64(file);
            m_meter.SetDone(TRunPart::Upload, sentBefore);
        }
        m_meter.SetCurrentFile({});
        MensagemTipo(tmDetalhe, "Arquivos enviados: " + std::to_string(files.size()));
        ftp.SafeDisconnect();
        Mensagem("Arquivo enviado.");
    } catch (const std::exception &e) {
        Mensagem(std::string("*") + e.what());
        if (!motivo.empty()) MensagemTipo(tmNormal, "Motivo: " + motivo);
    }
}

} // namespace rz
