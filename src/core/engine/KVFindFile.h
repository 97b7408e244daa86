#pragma once
// Lists the files (and optionally folders) matching masks below start folders.
#include "toolkit/Sinks.h"

#include <functional>
#include <string>
#include <vector>

namespace rz {

class TKVFindFile;
using TEventoFind = std::function<void(TKVFindFile &sender, const std::string &fileName, bool &cancelar)>;

class TKVFindFile {
public:
    std::string Mascara = "*.*"; // masks separated by ";"
    std::string Path;            // start folders separated by ";"
    std::string PathExc;         // excluded folders separated by ";"
    bool Subdir = true;
    bool IncOcultos = false; // hidden: names beginning with "."
    bool IncSistema = false; // system: anything that is not a regular file or folder
    bool IncDir = false;
    TEventoFind OnFind;
    EventPump Pump;

    std::vector<std::string> Resultado;

    void Procurar();

private:
    bool m_parar = false;
    void ProcurarPasta(const std::string &folder);
};

} // namespace rz
