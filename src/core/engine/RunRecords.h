#pragma once
// What a caller fills before a backup run: the customer identity and the
// settings of the run (the steps of engine/steps/ read them too).
#include "engine/Retention.h"

#include <cstdint>
#include <string>

namespace rz {

// The customer identity.
struct TBackupCliente {
    std::string Cnpj; // CPF or CNPJ, digits with or without punctuation
    std::string Nome;
    std::string SistemaId;
};

// The settings of one run.
struct TConfigBackup {
    bool Debug = false;
    std::uint8_t Formato = 0; // 0 zip, 1 rar
    std::string ArquivoConfig;
    std::string Horarios;
    bool LocalBackup = false;
    std::string LocalPasta;
    bool LocalApagar = false;
    int LocalDias = 0;
    // Of this computer's archives in the local folder, the newest this many
    // made by runs without errors stay whatever their age (ROZoruza.ini
    // "Config"/"ManterMinimo").
    int ManterMinimo = DefaultKeepMinimum;
    // ... and the versions by calendar ("ManterDiarios", "ManterSemanais",
    // "ManterMensais"); with them on, retention runs even with LocalDias 0.
    TCalendarVersions VersoesCalendario;
    // The file system UUID the local folder's drive must have (ROZoruza.ini
    // "UnidadeLocalUUID", recorded for this folder); empty: any drive.
    std::string UnidadeLocalUUID;
    // Every entry of the zip archive encrypted with SenhaArquivo (AES-256).
    bool Criptografar = false;
    std::string SenhaArquivo;
    bool BackEnviar = false;
    std::string BackNome;
    std::string BackSenha;
    bool EmailEnviar = false;
    std::string EmailPara;
    bool PastasVeltara = false;
    std::string PastaOutros;
};

} // namespace rz
