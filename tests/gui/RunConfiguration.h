#pragma once
// A program folder for the window tests that run real backups: ROZORUZA.FDB
// made by the installer's script, rozoruza.conf, a staging folder of its own,
// and a stored configuration that copies the folder "dados/" (20 small files
// and one of bigMegabytes MB of text, which the archive reports in many small
// steps) to "copias/", without upload or e-mail, at the fixed times 09:05 and
// 16:20 (a new record has a random minute).
#include "settings/Dm.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace rz::test {

// Once per test process, before the first window: a private lock folder for
// the embedded engine (it reads FIREBIRD_LOCK once per process) and the
// program's pictures.
inline void PrepareWindowTestProcess() {
    static QTemporaryDir lock;
    ::setenv("FIREBIRD_LOCK", lock.path().toUtf8().constData(), 1);
    LoadResources();
}

// A new temporary folder for one test, with its own XDG_CONFIG_HOME below it;
// the folder's path with a trailing "/".
inline QString UseNewTestFolder(std::unique_ptr<QTemporaryDir> &folder) {
    folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->path() + "/";
    ::setenv("XDG_CONFIG_HOME", (path + "config").toUtf8().constData(), 1);
    return path;
}

// folder ends with "/". Null when the folder could not be made.
inline std::unique_ptr<Tdm> MakeRunConfiguration(const std::string &folder, int bigMegabytes) {
    const std::string script = std::string(RZ_SOURCE_DIR) + "/scripts/create-config-db.sh";
    if (std::system(("bash '" + script + "' '" + folder + "' > /dev/null 2>&1").c_str()) != 0) return nullptr;
    if (!QFile::copy(QString(RZ_SOURCE_DIR) + "/resources/rozoruza.conf",
                     QString::fromStdString(folder + "rozoruza.conf")))
        return nullptr;
    ::setenv("ROZORUZA_HOME", folder.c_str(), 1);
    ::setenv("ROZORUZA_STAGINGFOLDER", (folder + "staging/").c_str(), 1);
    SetProgramFolder(folder);
    ReloadSettings();

    QDir().mkpath(QString::fromStdString(folder + "dados/sub"));
    for (int i = 0; i < 20; ++i)
        std::ofstream((folder + "dados/sub/f" + std::to_string(i) + ".txt").c_str()) << "conteúdo " << i;
    {
        std::ofstream big((folder + "dados/grande.dat").c_str(), std::ios::binary);
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += static_cast<char>('a' + (i * 7919 + i / 13) % 26);
        for (int i = 0; i < bigMegabytes * 256; ++i)
            big << block;
    }
    auto dm = std::make_unique<Tdm>();
    dm->Config.Cnpj = "111.444.777-35";
    dm->Config.Nome = "CLIENTE";
    dm->Config.BackNome = "CLIENTE";
    dm->Config.Iniciar = false;
    dm->Config.LocalBackup = true;
    dm->Config.LocalPasta = folder + "copias/";
    dm->Config.EmailEnviar = false;
    dm->Config.BackEnviar = false;
    dm->Config.Hora1 = "09:05";
    dm->Config.Hora2 = "16:20";
    dm->Config.Hora3 = dm->Config.Hora4 = "";
    dm->AddItem(TLista::Pastas, folder + "dados/");
    dm->PostConfig();
    dm->Commit();
    return dm;
}

} // namespace rz::test
