#pragma once
// The archive builder: packs a list of folders into one zip archive (built in
// process, compressed at deflate level 9 on worker threads) or one rar archive
// (the external archiver), and writes the information file beside it.
#include "engine/zip/WinZipAes.h"
#include "toolkit/Sinks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rz {

enum TTipoMensagemCompactar { cmNormal = 0, cmArquivo = 1, cmErro = 2, cmProgresso = 3 };

// The exclusion patterns of one folder of Pastas (named as it is written
// there; see engine/Exclusions.h).
struct TExclusoesPasta {
    std::string pasta;
    std::vector<std::string> padroes;
};
// What the patterns of one folder left out: paths inside the folder, a
// folder with a trailing "/" (its content was not listed), in listing order.
struct TExcluidosPasta {
    std::string pasta;
    std::vector<std::string> itens;
};

class TCompactar;
using TEventoMensagemCompactar =
    std::function<void(TCompactar &sender, TTipoMensagemCompactar kind, const std::string &text)>;

class TCompactar {
public:
    TCompactar();
    ~TCompactar();
    TCompactar(const TCompactar &) = delete;
    TCompactar &operator=(const TCompactar &) = delete;

    // Inputs.
    std::string Arquivo;             // full path of the archive to build
    std::vector<std::string> Pastas; // folders to add, in order
    std::uint8_t Formato = 0;        // 0 zip, 1 rar
    bool Recursivo = true;
    bool GerarInf = false;
    IProgressBar *Barra = nullptr; // not owned
    TEventoMensagemCompactar OnMensagem;
    // Called on the calling thread once the zip build has listed its files and
    // before it reads any of them.
    std::function<void(TCompactar &sender)> OnListado;
    std::atomic<bool> CancelarZip{false};
    EventPump Pump;

    // Entry names: a folder inside PastaBase is stored relative to it
    // (BD/..., Files/...); any other folder by its absolute path without the
    // leading "/" (home/ana/Docs/...).
    std::string PastaBase;
    // Files copied into the staging area and the path each came from (single
    // files): the entry keeps that path as its comment, so that a restore
    // knows where it belongs ("_" in the staging name is ambiguous), and
    // that file's permission bits.
    struct TOrigemAvulso {
        std::string caminho; // the path it was copied from
        unsigned modo = 0;   // that file's permission bits (the staged copy is private)
    };
    std::map<std::string, TOrigemAvulso> CaminhosOriginais;
    // Where the rar archiver lives (empty: ProgramFolder()).
    std::string PastaPrograma;

    // Tuning of the zip build.
    unsigned Threads = 0;         // workers; 0: one per usable processor, as the memory available allows
    std::size_t MemoryBudget = 0; // bytes of pieces in flight at most; 0: sized from the workers
    std::size_t ChunkSize = 2u * 1024 * 1024; // large files are cut into chunks of this size
    // Called on a worker thread after a piece of a file has been read and
    // before the file is looked at again for changes (the file's path, the
    // piece's offset): tests write into the file there.
    std::function<void(const std::string &path, std::int64_t offset)> AfterPieceRead;

    // Reuse of the previous archive: entries whose source content is unchanged
    // take their compressed data from it instead of being compressed again.
    std::string ArquivoAnterior; // the previous archive (zip); empty: nothing reused
    std::string PastaIndices;    // folder of the archive indexes, read and written
                                 // (created 0700 if missing); empty: no index written, nothing reused

    // Not empty: every entry of the zip archive is encrypted with this
    // password (AES-256, WinZip AE-2). The rar archiver is never given it.
    std::string Senha;

    // Exclusions of the zip build, per folder; folders without an entry keep
    // all their content. The rar archiver gets the folders whole.
    std::vector<TExclusoesPasta> Exclusoes;

    // Results.
    std::string ArquivoInf;
    std::vector<TExcluidosPasta> Excluidos; // one per folder of Exclusoes that was listed
    std::int32_t PastasAdicionadas = 0;
    std::int32_t ArquivosAdicionados = 0;
    std::int64_t BytesAdicionados = 0;
    std::int64_t BytesListados = 0; // of the files the zip build listed, set before OnListado
    std::int64_t Tamanho = 0;
    std::vector<std::string> LinhasInf; // "N=name|size", one per stored file

    // An encrypted archive: the keys of its entries, by their salt (for the
    // read-back of its copy).
    std::shared_ptr<const zip::TAesKeyTable> ChavesUsadas;

    // Results of the reuse.
    std::int32_t ArquivosReaproveitados = 0;         // files whose every piece came from the previous archive
    std::int64_t BytesReaproveitados = 0;            // source bytes whose compressed data came from it
    std::vector<std::string> AvisosReaproveitamento; // detail lines: why the previous archive was
                                                     // not used, an index that could not be written

    // Builds the archive; true when the archive exists and at least one
    // folder was added. Reports errors through OnMensagem only.
    bool Compactar();

private:
    void Enviar(TTipoMensagemCompactar kind, const std::string &text);
    void CompactarZip();
    void CompactarRar();
    // The previous archive named is the file this build replaces.
    bool m_anteriorEhArquivo = false;
    friend class TZipBuild;
};

} // namespace rz
