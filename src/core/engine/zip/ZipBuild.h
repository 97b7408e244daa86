#pragma once
// The zip engine of the archive builder. The calling thread lists the files
// and writes the archive in file order (zip::TZipWriter); worker threads read
// the files and compress them (libdeflate level 9, large files in independent
// chunks that join into one deflate stream) ahead of it, within a byte
// budget. Every message, progress report and pump call happens on the
// calling thread, in file order.
//
// With an index written, every compressed piece is decoded at once and
// compared with the bytes read, so that the read-back of a copy proves it by
// its hash.
//
// With the previous archive and its index, a worker looks every piece it has
// read up by content (XXH3-128, length, whether it ends its file); a piece
// found there takes its compressed bytes from the previous archive when their
// XXH3-128 is the one the index recorded as they were written. The archive is
// the same either way.
//
// A file whose modification or change time moves while it is read is read
// once more from its start (the entry is written again); if it moves again,
// what was read the second time is kept and the file is reported as changed.
#include "engine/Compactar.h"
#include "engine/Exclusions.h"
#include "engine/zip/ArchiveIndex.h"
#include "engine/zip/ZipWriter.h"
#include "toolkit/MappedBuffer.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rz {

// How many workers compress and how many bytes the pieces in flight (being
// compressed, or waiting to be written) may take.
struct TZipResources {
    unsigned workers = 1;
    std::size_t budget = 0;
};

// Memory a worker holds besides the pieces in flight: its read and
// compression buffers of one chunk each and its compressors.
std::size_t ZipWorkerFixedBytes(std::size_t chunk);

// What the build takes from the machine: threadsAsked workers (0: one per
// usable processor) and a budget of budgetAsked bytes (0: sized so that each
// worker takes about kZipBytesPerWorker with its own buffers, and never less
// than two chunks in flight per worker), at most one worker per piece and 64;
// with automatic workers, no more than half of availableMemory (0: unknown)
// allows beside kZipBaseBytes for the rest of the program.
inline constexpr std::size_t kZipBytesPerWorker = 10u << 20;
inline constexpr std::size_t kZipBaseBytes = 64u << 20;
TZipResources PlanZipResources(unsigned threadsAsked, std::size_t budgetAsked, std::size_t chunk,
                               std::size_t pieces, unsigned processors, std::int64_t availableMemory);

class TZipBuild {
public:
    explicit TZipBuild(TCompactar &owner);
    ~TZipBuild();
    TZipBuild(const TZipBuild &) = delete;
    TZipBuild &operator=(const TZipBuild &) = delete;

    // Lists the files below the folders (each with a trailing "/") and writes
    // the archive. False when no archive was made (cancel, write failure).
    bool Executar(const std::vector<std::string> &pastas);

private:
    struct TArquivo {
        std::string caminho; // path on disk
        std::string nome;    // entry name
        std::int64_t tamanho = 0;
        std::int64_t mtime = 0;
        unsigned modo = 0;
        std::uint64_t dev = 0, ino = 0; // of the file the listing saw
        bool viaLink = false;           // reached through a symbolic link that is followed
        std::size_t primeiroJob = 0, nJobs = 0;
        bool armazenar = false;
        // For the index, once its data has all been written.
        bool finalizado = false;
        std::uint32_t crc = 0;
        std::uint64_t compTotal = 0;  // bytes of its data in the archive
        std::uint64_t dataOffset = 0; // where they start
        zip::THash128 hash;
        std::uint32_t primeiraPeca = 0, nPecas = 0; // in m_pecas
    };
    // A piece of one file: a chunk of a large file or a whole small file.
    struct TJob {
        std::uint32_t arquivo = 0;
        std::int64_t offset = 0;
        std::size_t length = 0;
        bool last = false;
    };
    // Modification and change times of the open file.
    struct TMarca {
        struct timespec m {
        }, c{};
        bool operator==(const TMarca &o) const {
            return m.tv_sec == o.m.tv_sec && m.tv_nsec == o.m.tv_nsec && c.tv_sec == o.c.tv_sec &&
                   c.tv_nsec == o.c.tv_nsec;
        }
    };
    // Bytes of a piece in blocks of the pool.
    struct TBlocos {
        std::vector<std::uint8_t *> blocos;
        std::size_t tamanho = 0;
    };
    struct TResultado {
        TBlocos dados;
        std::size_t lidos = 0;      // raw bytes read from the file
        std::uint32_t crc = 0;      // of the raw bytes read
        bool bruto = false;         // dados holds the raw bytes (they did not shrink)
        bool fim = false;           // the piece ends the file's stream
        bool alterado = false;      // the file changed size while it was read, or is another file now
        bool reaproveitado = false; // taken from the previous archive (or known not to shrink)
        bool verificada = false;    // its deflate data was decoded to exactly the bytes read
        bool marcado = false;       // antes and depois were taken
        TMarca antes, depois;       // before and after the piece was read
        zip::THash128 hash;         // of the raw bytes read
        zip::THash128 hashComp;     // of the deflate data (when an index is written)
        int erro = 0;               // errno of a failed open or read
        std::size_t reserva = 0;    // bytes counted against the budget
        // The first piece of a file of an encrypted archive: the keys of its
        // entry, with a salt of its own (null: they could not be made).
        std::shared_ptr<const zip::TAesKeys> chaves;
        bool pronto = false;
    };
    // The file being written.
    struct TAtual {
        std::uint32_t arquivo = 0;
        std::size_t job = 0; // next piece to take
        std::int64_t total = 0, feito = 0, relatorios = 0;
        std::uint32_t crc = 0;
        bool terminado = false, alterado = false, mudou = false, temMarca = false;
        TMarca primeira;
        int erro = 0;
        std::uint64_t compEntregue = 0; // bytes of the entry's data written so far
        bool todasReaproveitadas = true;
        std::int64_t bytesReaproveitados = 0;
        std::vector<zip::THash128> hashes; // of every piece, in order
        std::vector<std::uint8_t> temp, temp2;
    };

    // A folder listed whole with nothing to store below it: kept as a folder
    // entry ("name/") so that restoring brings it back.
    struct TPastaVazia {
        std::string nome; // entry name, with its trailing "/"
        std::int64_t mtime = 0;
        unsigned modo = 0;
    };

    // Listing. A subfolder is listed only if it is still the folder its
    // parent's listing saw (esperado: device and inode), never through a link.
    using TVistas = std::set<std::pair<std::uint64_t, std::uint64_t>>;
    void Listar(const std::string &pasta, const std::string &prefixo);
    void ListarPasta(const std::string &pasta, const std::string &nome, TVistas &vistas,
                     const struct ::stat *esperado);
    void AdicionarArquivo(const std::string &caminho, const std::string &nome, const struct ::stat &st,
                          bool viaLink);
    std::string Prefixo(const std::string &pasta) const;
    bool Cancelado() const;
    // The exclusion patterns of the folder being listed: true (and the entry
    // noted) when they leave out the entry n of the subfolder named nome.
    bool Excluido(const std::string &nome, const std::string &n, bool pasta);
    TExclusionRules m_regras;
    std::string m_raizListada;                       // entry name of the folder being listed
    std::vector<std::string> *m_excluidos = nullptr; // where its exclusions are noted

    // A piece of the previous archive, as the workers look it up.
    struct TChavePeca {
        zip::THash128 hash;
        std::uint64_t length = 0;
        bool last = false;
        bool operator==(const TChavePeca &o) const {
            return hash == o.hash && length == o.length && last == o.last;
        }
    };
    struct THashChave {
        std::size_t operator()(const TChavePeca &k) const {
            return static_cast<std::size_t>(k.hash.low ^ (k.length * 0x9E3779B97F4A7C15ull) ^ k.last);
        }
    };
    struct TAnterior {
        int fd = -1; // the previous archive, read with pread from every worker
        std::vector<zip::TIndexPiece> pecas;
        std::unordered_map<TChavePeca, std::uint32_t, THashChave> porConteudo;
        // An encrypted previous archive: per piece its entry, per entry where
        // its encrypted data starts and the keys of the current password
        // with its salt, derived once (null: its verifier says the password
        // was another).
        bool criptografado = false;
        std::vector<std::uint32_t> entradaDaPeca;
        std::vector<std::uint64_t> inicioEntrada;
        std::mutex mxChaves;
        std::vector<std::shared_ptr<const zip::TAesKeys>> chavesEntrada;
        std::vector<bool> chavesFeitas;
        std::shared_ptr<const zip::TAesKeys> Chaves(std::uint32_t entrada, const std::string &senha);
        ~TAnterior();
    };
    // Blocks of memory the pieces in flight are kept in, taken again and
    // again: the build's memory is touched once.
    class TPool {
    public:
        static constexpr std::size_t kBloco = 16u << 10;
        void Guardar(TBlocos &destino, const std::uint8_t *dados, std::size_t n);
        void Devolver(TBlocos &b);

    private:
        std::mutex m_mx;
        static constexpr std::size_t kLaje = 1u << 20;
        std::vector<TMappedBuffer> m_lajes;
        std::vector<std::uint8_t *> m_livres;
    };
    struct TBuffers; // a worker's own
    struct TFila {
        // The listed files: what the workers read (path, size, identity) is
        // not changed once the listing is done.
        const std::vector<TArquivo> *arquivos = nullptr;
        std::vector<TJob> jobs;
        std::vector<std::int64_t> acumulado; // bytes of the jobs before each job
        std::size_t chunk = 0;
        bool calcularHash = false;                       // an index is written
        std::string senha;                               // not empty: every entry is encrypted with it
        std::unique_ptr<zip::TAesKeyPool> chavesProntas; // keys made during the listing
        std::unique_ptr<TAnterior> anterior;             // null: nothing reused
        std::function<void(const std::string &, std::int64_t)> aposLeitura;
        TPool pool;
        // Per file: 0 not known yet, 1 its first piece shrank, 2 it did not
        // (the file is stored, its other pieces need no compression).
        std::unique_ptr<std::atomic<std::uint8_t>[]> primeira;

        std::mutex mx;
        std::condition_variable cvTrabalho, cvPronto, cvAntecipar;
        // The results of the pieces ahead of the writer, by piece number
        // modulo its size (never more pieces than that are ahead).
        std::vector<TResultado> res;
        TResultado &Res(std::size_t job) { return res[job % res.size()]; }
        std::size_t proximo = 0, liberados = 0, emVoo = 0, orcamento = 0;
        std::size_t aguardando = SIZE_MAX; // the piece the writer waits for
        unsigned ociosos = 0;              // workers waiting for a piece
        unsigned geracao = 0;              // moves when the pieces from a file on are taken again
        bool parar = false;
        std::atomic<bool> frio{false}; // a read had to wait for the disk

        void Trabalhar();
        void Antecipar();
        void Processar(const TJob &job, TBuffers &b, TResultado &r);
        bool Reaproveitar(const TJob &job, TBuffers &b, TResultado &r);
        bool Decifrar(std::uint32_t peca, TBuffers &b, std::uint8_t *dados, std::size_t n);
        void Guardar(TResultado &r, const std::uint8_t *dados, std::size_t n);
        bool PodeTomar() const;
        void Acordar();
        void AcordarComFolga();
        std::size_t Reserva(const TJob &job) const;
    };

    // Workers.
    void PlanejarJobs();
    void IniciarTrabalhadores();
    void PararTrabalhadores();

    // The calling thread.
    bool Esperar(std::size_t job);
    TResultado Tomar(std::size_t job);
    void Liberar(TResultado &r);
    void RetomarDe(std::size_t job);
    bool GravarArquivo(std::uint32_t arquivo);
    bool IniciarEntrada(std::uint32_t arquivo);
    bool Abrir(std::uint32_t arquivo);
    bool GravarPeca(TResultado &r);
    bool GravarDados(const TBlocos &b);
    bool GravarArmazenado(const TBlocos &b, bool final);
    bool Relatar();
    bool Finalizar();
    bool FalhaDeGravacao();
    bool GravarPastasVazias();
    bool GravarVazio();

    // Reuse: the previous archive and its index, checked before the build;
    // the index of the new archive, written after it.
    void PrepararReaproveitamento();
    void Avisar(const std::string &texto);
    void RegistrarPeca(const TResultado &r, const TJob &job, std::uint64_t offsetRelativo,
                       std::uint64_t compLength, bool deflate);
    void GravarIndice(std::uint64_t tailOffset, const zip::THash128 &tailHash);

    TCompactar &m_owner;
    std::vector<TArquivo> m_arquivos;
    std::vector<TPastaVazia> m_pastasVazias;                                // entries after the files
    std::unordered_map<std::string, TCompactar::TOrigemAvulso> m_originais; // disk path → where it came from
    std::unordered_map<std::string, std::size_t> m_nomes;
    std::string m_base;
    std::int64_t m_dosMin = 0, m_dosMax = 0;
    std::size_t m_listados = 0;

    std::unique_ptr<TAnterior> m_anterior;
    std::vector<zip::TIndexPiece> m_pecas; // pieces of the new archive; offsets relative to their entry
    std::shared_ptr<TFila> m_fila;
    std::vector<std::thread> m_threads;
    std::size_t m_chunk = 0;

    zip::TZipWriter m_writer;
    TAtual m_atual;
    std::shared_ptr<zip::TAesKeyTable> m_chaves;       // of the entries written (encrypted archive)
    std::unique_ptr<zip::TAesKeyPool> m_chavesProntas; // made while the files are listed
    bool m_falhou = false;                             // the archive could not be written (reported)
};

} // namespace rz
