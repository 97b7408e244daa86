#pragma once
#include <cstdint>

namespace rz {

// What the history keeps of a finished run besides its texts.
struct TRunSummary {
    int Erros = 0;
    int QtdArquivos = 0;
    int QtdPastas = 0;
    int QtdBancos = 0;
    std::int64_t TamanhoZip = 0;
    bool LocalBackup = false;
    bool BackEnviar = false;
    bool EmailEnviar = false;
};

} // namespace rz
