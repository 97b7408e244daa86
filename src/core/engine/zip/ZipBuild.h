#pragma once
// The zip engine of the archive builder. The calling thread lists the files,
// hands them to libzip and drives zip_close; worker threads read the files and
// compress them (libdeflate level 9, large files in independent chunks) ahead
// of it, within a byte budget. libzip copies the compressed pieces as they are:
// every source reports deflate data (or stored data for files that do not
// shrink), so nothing is compressed twice. Every message, progress report and
// pump call happens on the calling thread, in file order.
//
// With the previous archive and its index, a worker looks every piece it has
// read up by content (XXH3-128, length, whether it ends its file); a piece
// found there takes its compressed bytes from the previous archive once they
// inflate to exactly the bytes just read, and is compressed as usual when
// anything about them is wrong. The archive is the same either way.
#include "engine/Compactar.h"
#include "engine/Exclusions.h"
#include "engine/zip/ArchiveIndex.h"

#include <sys/stat.h>
#include <zip.h>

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
        zip_int64_t indice = -1;
        bool decidido = false, armazenar = false;
        // For the index, once its data has all been handed to libzip.
        bool finalizado = false;
        std::uint32_t crc = 0;
        std::uint64_t compTotal = 0; // bytes of its data in the archive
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
    struct TResultado {
        std::unique_ptr<std::uint8_t[]> dados;
        std::size_t tamanho = 0;    // bytes in dados
        std::size_t lidos = 0;      // raw bytes read from the file
        std::uint32_t crc = 0;      // of the raw bytes read
        bool bruto = false;         // dados holds the raw bytes (they did not shrink)
        bool fim = false;           // the piece ends the file's stream
        bool alterado = false;      // the file changed while it was read, or is another file now
        bool reaproveitado = false; // taken from the previous archive (or known not to shrink)
        zip::THash128 hash;         // of the raw bytes read
        int erro = 0;               // errno of a failed open or read
        std::size_t reserva = 0;    // bytes counted against the budget
        bool pronto = false;
    };
    struct TFonte {
        TZipBuild *build;
        std::uint32_t arquivo;
    };
    // The file libzip is reading now.
    struct TAtual {
        std::uint32_t arquivo = 0;
        std::size_t job = 0; // next piece to load
        std::unique_ptr<std::uint8_t[]> peca;
        std::vector<std::uint8_t> temp;
        const std::uint8_t *ptr = nullptr;
        std::size_t restante = 0, pecaTotal = 0, pecaLidos = 0, pecaReserva = 0;
        std::int64_t brutoAntes = 0, total = 0, feito = 0, relatorios = 0;
        std::uint32_t crc = 0;
        bool terminado = false, finalizado = false, alterado = false;
        int erro = 0;
        std::uint64_t compEntregue = 0; // bytes of the entry's data handed so far
        bool todasReaproveitadas = true;
        std::vector<zip::THash128> hashes; // of every piece, in order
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

    // What the workers share with the writer. The workers hold it too, so
    // that a cancelled build returns at once while a worker ends its chunk.
    struct TOrigem {
        std::string caminho;
        std::int64_t tamanho = 0;
        std::uint64_t dev = 0, ino = 0;
        bool viaLink = false;
    };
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
        ~TAnterior();
    };
    struct TFila {
        std::vector<TOrigem> origens;
        std::vector<TJob> jobs;
        std::vector<std::int64_t> acumulado; // bytes of the jobs before each job
        std::vector<TResultado> res;
        std::mutex mx;
        std::condition_variable cvTrabalho, cvPronto;
        std::size_t proximo = 0, liberados = 0, emVoo = 0, orcamento = 0, chunk = 0;
        bool parar = false;
        bool calcularHash = false;           // an index is written
        std::unique_ptr<TAnterior> anterior; // null: nothing reused

        void Trabalhar();
        void Antecipar();
        TResultado Processar(const TJob &job, void *compressor, void *descompressor, std::uint8_t *bruto,
                             std::uint8_t *saida, std::size_t capacidadeSaida,
                             std::uint8_t *verificacao) const;
        bool Reaproveitar(const TJob &job, void *descompressor, const std::uint8_t *bruto,
                          std::uint8_t *verificacao, TResultado &r) const;
        bool PodeTomar() const;
        std::size_t Reserva(const TJob &job) const;
    };

    // Workers.
    void PlanejarJobs();
    void IniciarTrabalhadores();
    // Joins the workers, or lets them end their current chunk on their own.
    void PararTrabalhadores(bool esperar);

    // The calling thread, inside zip_close.
    static zip_int64_t Callback(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd);
    static int CancelCallback(zip_t *, void *ud);
    zip_int64_t Comando(std::uint32_t arquivo, void *data, zip_uint64_t len, zip_source_cmd_t cmd);
    bool Esperar(std::size_t job);
    void Liberar(std::size_t reserva);
    bool Decidir(std::uint32_t arquivo);
    bool Abrir(std::uint32_t arquivo);
    zip_int64_t Ler(std::uint8_t *buf, std::size_t len);
    bool CarregarPeca();
    bool Relatar();
    bool Finalizar();
    zip_int64_t Falhar(int zipError, int systemError = 0);
    void Stat(std::uint32_t arquivo, zip_stat_t &st) const;
    bool GravarVazio();
    void RelatarFalhaZip(zip_t *za);

    // Reuse: the previous archive and its index, checked before the build;
    // the index of the new archive, written after it.
    void PrepararReaproveitamento();
    void Avisar(const std::string &texto);
    void RegistrarPeca(const TResultado &r, std::uint64_t offsetRelativo);
    void GravarIndice();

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

    zip_t *m_za = nullptr;
    std::vector<TFonte> m_fontes;
    TAtual m_atual;
    zip_error_t m_erro;
    bool m_cancelado = false;
};

} // namespace rz
