#include "engine/zip/ZipBuild.h"

#include "engine/zip/Deflate.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/MappedBuffer.h"
#include "toolkit/Paths.h"
#include "toolkit/SystemInfo.h"

#include <libdeflate.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace rz {

namespace {

constexpr std::int64_t kBytesPorRelatorio = 32000;
constexpr std::size_t kMaxJobsAdiante = 8192;
// Keys made ahead while the files are listed, at most (about 100 bytes each).
constexpr std::size_t kChavesAntecipadas = std::size_t(1) << 17;
// Read-ahead: once a read has had to wait for the disk, the kernel is asked
// for the files this far beyond the workers.
constexpr std::int64_t kJanelaBytes = 64ll * 1024 * 1024;
constexpr std::size_t kJanelaJobs = 512;
// Files from this size on get ZIP64 headers from the start, so that the
// header written before the data always has room for the sizes after it.
constexpr std::int64_t kZip64Desde = std::int64_t(1) << 31;
// Pieces from this size on are first tried fast in three windows: when none
// of them shrinks by 1 %, the piece is kept raw without the slow compression
// (photos, videos, archives).
constexpr std::size_t kAmostraDesde = 256u << 10;
constexpr std::size_t kJanelaAmostra = 16u << 10;

std::string Motivo(int erro) {
    return ErrnoText(erro);
}

// Running as root, a symbolic link made by another user is not followed: it
// would let that user have the backup read files that only root may read.
bool LinkSeguro(const struct stat &link) {
    const uid_t eu = geteuid();
    return eu != 0 || link.st_uid == eu;
}

std::string NomeUsuario(uid_t uid) {
    struct passwd pw {
    }, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
    return std::to_string(uid);
}

// Flags that open a listed file for reading: never through a link unless the
// listing itself followed one, and non-blocking in case it became a FIFO.
int FlagsLeitura(bool viaLink) {
    return O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (viaLink ? 0 : O_NOFOLLOW);
}

// The open file is the regular file the listing saw.
bool MesmoArquivo(const struct stat &st, std::uint64_t dev, std::uint64_t ino) {
    return S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// Makes the path absolute and drops doubled separators and "." steps, so that
// entry names do not depend on how a folder was written. ".." is kept: past a
// symbolic link it does not mean the folder the text suggests.
std::string Normalizar(const std::string &path) {
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    std::string out;
    std::size_t i = 0;
    while (i < p.size()) {
        const std::size_t fim = std::min(p.find('/', i), p.size());
        const std::string parte = p.substr(i, fim - i);
        if (!parte.empty() && parte != ".") out += "/" + parte;
        i = fim + 1;
    }
    if (out.empty() || p.back() == '/') out += "/";
    return out;
}

std::int64_t LocalTime(int year, int month, int day, int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// DOS date and time of a moment already within 1980..2107: local time, two-second steps.
void HoraDos(std::int64_t quando, std::uint16_t &hora, std::uint16_t &data) {
    const std::time_t t = static_cast<std::time_t>(quando);
    std::tm tm{};
    localtime_r(&t, &tm);
    hora = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
    data =
        static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Names and comments are stored as the bytes they are. The UTF-8 flag says
// that they are UTF-8: set when one of them is UTF-8 beyond ASCII and neither
// is something else (a Latin-1 name from an old file server keeps its bytes,
// without the flag, so that reading the raw bytes back gives the same name).
bool Ascii(const std::string &texto) {
    return std::all_of(texto.begin(), texto.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool MarcaUtf8(const std::string &nome, const std::string &comentario) {
    return (!Ascii(nome) || !Ascii(comentario)) && IsValidUtf8(nome) && IsValidUtf8(comentario);
}

// Indexes kept in the index folder: one per archive, the newest ones.
constexpr std::size_t kIndicesGuardados = 4;

} // namespace

std::size_t ZipWorkerFixedBytes(std::size_t chunk) {
    // Read buffer, compression buffer, the level 9 and the fast compressor.
    return 2 * chunk + (1u << 20);
}

TZipResources PlanZipResources(unsigned threadsAsked, std::size_t budgetAsked, std::size_t chunk,
                               std::size_t pieces, unsigned processors, std::int64_t availableMemory) {
    TZipResources plan;
    const std::size_t fixed = ZipWorkerFixedBytes(chunk);
    const std::size_t flight =
        std::max<std::size_t>(2 * chunk, kZipBytesPerWorker > fixed ? kZipBytesPerWorker - fixed : 0);
    unsigned workers = threadsAsked ? threadsAsked : std::max(1u, processors);
    if (!threadsAsked && availableMemory > 0) {
        const std::int64_t half = availableMemory / 2;
        const std::int64_t room = half > std::int64_t(kZipBaseBytes) ? half - std::int64_t(kZipBaseBytes) : 0;
        const std::int64_t fits = room / static_cast<std::int64_t>(fixed + flight);
        workers = static_cast<unsigned>(std::clamp<std::int64_t>(fits, 1, workers));
    }
    workers = std::min<unsigned>(workers, 64);
    workers = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workers, pieces)));
    plan.workers = workers;
    plan.budget = budgetAsked ? budgetAsked : workers * flight;
    return plan;
}

TZipBuild::TZipBuild(TCompactar &owner) : m_owner(owner) {
    // DOS times are local, two-second steps, 1980 to 2107.
    m_dosMin = LocalTime(1980, 1, 1, 0, 0, 0);
    m_dosMax = LocalTime(2107, 12, 31, 23, 59, 58);
    m_chunk = std::max<std::size_t>(64 * 1024, owner.ChunkSize);
}

TZipBuild::TAnterior::~TAnterior() {
    if (fd >= 0) close(fd);
}

TZipBuild::~TZipBuild() {
    PararTrabalhadores();
}

bool TZipBuild::Cancelado() const {
    return m_owner.CancelarZip.load();
}

// ---------------------------------------------------------------- listing

std::string TZipBuild::Prefixo(const std::string &pasta) const {
    if (!m_base.empty() && pasta.size() >= m_base.size() && pasta.compare(0, m_base.size(), m_base) == 0)
        return pasta.substr(m_base.size());
    return pasta.substr(1);
}

void TZipBuild::Listar(const std::string &pasta, const std::string &prefixo) {
    m_regras = TExclusionRules();
    m_excluidos = nullptr;
    m_raizListada = prefixo;
    for (const TExclusoesPasta &e : m_owner.Exclusoes) {
        if (e.padroes.empty() || Normalizar(WithTrailingBackslash(e.pasta)) != pasta) continue;
        m_regras = TExclusionRules(e.padroes);
        m_owner.Excluidos.push_back({e.pasta, {}});
        m_excluidos = &m_owner.Excluidos.back().itens;
        break;
    }
    TVistas vistas;
    ListarPasta(pasta, prefixo, vistas, nullptr);
    m_excluidos = nullptr;
}

bool TZipBuild::Excluido(const std::string &nome, const std::string &n, bool pasta) {
    if (!m_excluidos || m_regras.Empty()) return false;
    const std::string relativo = nome.substr(std::min(m_raizListada.size(), nome.size())) + n;
    if (!m_regras.Excludes(relativo, pasta)) return false;
    m_excluidos->push_back(pasta ? relativo + "/" : relativo);
    return true;
}

void TZipBuild::ListarPasta(const std::string &pasta, const std::string &nome, TVistas &vistas,
                            const struct stat *esperado) {
    if (Cancelado()) return;
    const std::size_t entradasAntes = m_arquivos.size() + m_pastasVazias.size();
    // A start folder may be a link (the configuration names it); a subfolder
    // is opened without following one and must be the folder listed before.
    const int dfd =
        open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (esperado ? O_NOFOLLOW : 0));
    if (dfd < 0) {
        const int e = errno;
        if (esperado && (e == ELOOP || e == ENOTDIR))
            m_owner.Enviar(cmErro, "*Pasta alterada durante a compactação, não incluída: " + pasta);
        else
            m_owner.Enviar(cmErro, "*Pasta inacessível: " + pasta + " (" + Motivo(e) + ")");
        return;
    }
    struct stat dst;
    if (fstat(dfd, &dst) != 0) {
        m_owner.Enviar(cmErro, "*Pasta inacessível: " + pasta + " (" + Motivo(errno) + ")");
        close(dfd);
        return;
    }
    if (esperado && (dst.st_dev != esperado->st_dev || dst.st_ino != esperado->st_ino)) {
        m_owner.Enviar(cmErro, "*Pasta alterada durante a compactação, não incluída: " + pasta);
        close(dfd);
        return;
    }
    if (!vistas.insert({dst.st_dev, dst.st_ino}).second) {
        close(dfd); // the same folder again (a mount inside itself): no loop
        return;
    }
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        m_owner.Enviar(cmErro, "*Pasta inacessível: " + pasta + " (" + Motivo(errno) + ")");
        close(dfd);
        return;
    }
    std::vector<std::string> nomes;
    errno = 0;
    while (dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            nomes.emplace_back(e->d_name);
    }
    const int erroLeitura = errno;
    const int fd = dirfd(dir);
    std::sort(nomes.begin(), nomes.end());
    std::vector<std::pair<std::string, struct stat>> subpastas;
    for (const std::string &n : nomes) {
        const std::string caminho = pasta + n;
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            m_owner.Enviar(cmErro, "*Arquivo inacessível: " + caminho + " (" + Motivo(errno) + ")");
            continue;
        }
        if (Excluido(nome, n, S_ISDIR(st.st_mode))) continue;
        if (S_ISDIR(st.st_mode)) {
            subpastas.emplace_back(n, st);
            continue;
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link) {
            if (!LinkSeguro(st)) {
                m_owner.Enviar(cmErro, "*Link simbólico de outro usuário não seguido: " + caminho +
                                           " (dono: " + NomeUsuario(st.st_uid) + ")");
                continue;
            }
            // A link to a file stores the file's content; links to folders are not descended.
            if (fstatat(fd, n.c_str(), &st, 0) != 0) {
                m_owner.Enviar(cmErro, "*Arquivo inacessível: " + caminho + " (" + Motivo(errno) + ")");
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
        }
        if (!S_ISREG(st.st_mode)) continue; // FIFO, socket, device: never opened
        // A file this process may not read is reported now and left out (the
        // kernel's own permission check, as an open would make it).
        if (faccessat(fd, n.c_str(), R_OK, AT_EACCESS | (link ? 0 : AT_SYMLINK_NOFOLLOW)) != 0) {
            m_owner.Enviar(cmErro, "*Arquivo inacessível: " + caminho + " (" + Motivo(errno) + ")");
            continue;
        }
        AdicionarArquivo(caminho, nome + n, st, link);
        if (++m_listados % 1000 == 0) {
            if (m_owner.Pump) m_owner.Pump();
            if (Cancelado()) break;
        }
    }
    closedir(dir);
    if (erroLeitura != 0)
        m_owner.Enviar(cmErro, "*Pasta inacessível: " + pasta + " (" + Motivo(erroLeitura) + ")");
    if (!m_owner.Recursivo) return;
    for (const auto &[s, sst] : subpastas) {
        if (Cancelado()) return;
        ListarPasta(pasta + s + "/", nome + s + "/", vistas, &sst);
    }
    // A subfolder read whole that holds nothing to store (a start folder is
    // the configuration's, not an entry).
    if (esperado && erroLeitura == 0 && m_arquivos.size() + m_pastasVazias.size() == entradasAntes)
        m_pastasVazias.push_back(TPastaVazia{nome, std::clamp<std::int64_t>(dst.st_mtime, m_dosMin, m_dosMax),
                                             dst.st_mode & 0777u});
}

void TZipBuild::AdicionarArquivo(const std::string &caminho, const std::string &nome, const struct stat &st,
                                 bool viaLink) {
    auto [it, novo] = m_nomes.emplace(nome, m_arquivos.size());
    if (!novo) {
        const TArquivo &outro = m_arquivos[it->second];
        if (outro.dev == st.st_dev && outro.ino == st.st_ino) return; // the same file listed twice
        m_owner.Enviar(cmErro, "*Arquivo com nome repetido no arquivo compactado, não incluído: " + caminho);
        return;
    }
    TArquivo a;
    a.caminho = caminho;
    a.nome = nome;
    a.tamanho = st.st_size;
    a.mtime = std::clamp<std::int64_t>(st.st_mtime, m_dosMin, m_dosMax);
    a.modo = st.st_mode & 07777;
    a.dev = st.st_dev;
    a.ino = st.st_ino;
    a.viaLink = viaLink;
    m_arquivos.push_back(std::move(a));
}

// ---------------------------------------------------------------- memory of the pieces

void TZipBuild::TPool::Guardar(TBlocos &destino, const std::uint8_t *dados, std::size_t n) {
    const std::size_t blocos = (n + kBloco - 1) / kBloco;
    destino.blocos.reserve(destino.blocos.size() + blocos);
    {
        std::lock_guard lk(m_mx);
        for (std::size_t i = 0; i < blocos; ++i) {
            if (m_livres.empty()) {
                // A slab of blocks of pages of its own, given back when the build ends.
                TMappedBuffer laje(kLaje);
                if (!laje) throw std::bad_alloc();
                for (std::size_t k = kLaje / kBloco; k-- > 0;)
                    m_livres.push_back(laje.Data() + k * kBloco);
                m_lajes.push_back(std::move(laje));
            }
            destino.blocos.push_back(m_livres.back());
            m_livres.pop_back();
        }
    }
    for (std::size_t i = 0; i < blocos; ++i)
        std::memcpy(destino.blocos[i], dados + i * kBloco, std::min(kBloco, n - i * kBloco));
    destino.tamanho = n;
}

void TZipBuild::TPool::Devolver(TBlocos &b) {
    if (!b.blocos.empty()) {
        std::lock_guard lk(m_mx);
        m_livres.insert(m_livres.end(), b.blocos.begin(), b.blocos.end());
    }
    b.blocos.clear();
    b.tamanho = 0;
}

// ---------------------------------------------------------------- workers

struct TZipBuild::TBuffers {
    libdeflate_compressor *lento = libdeflate_alloc_compressor(9);
    libdeflate_compressor *rapido = libdeflate_alloc_compressor(1);
    std::size_t capacidade = 0;
    TMappedBuffer bruto, saida, conferencia;
    libdeflate_decompressor *descompressor = nullptr;
    zip::TAesStream aes; // decrypts pieces of an encrypted previous archive
    explicit TBuffers(std::size_t chunk) {
        capacidade = (lento ? libdeflate_deflate_compress_bound(lento, chunk) : chunk) + 32;
        bruto.Reserve(chunk);
        saida.Reserve(capacidade);
    }
    ~TBuffers() {
        if (lento) libdeflate_free_compressor(lento);
        if (rapido) libdeflate_free_compressor(rapido);
        if (descompressor) libdeflate_free_decompressor(descompressor);
    }

    // The deflate data (in saida, with room after it) decodes to exactly the
    // raw bytes. A joinable piece is ended for it by a final empty block.
    bool Confere(std::uint8_t *dados, std::size_t n, bool final, const std::uint8_t *original,
                 std::size_t tamanho) {
        if (!descompressor) descompressor = libdeflate_alloc_decompressor();
        std::uint8_t *destino = conferencia.Reserve(tamanho);
        if (!descompressor || !destino) return false;
        std::size_t entrada = n;
        if (!final) {
            std::memcpy(dados + n, zip::kFinalEmptyBlock, 5);
            entrada += 5;
        }
        std::size_t consumidos = 0, produzidos = 0;
        return libdeflate_deflate_decompress_ex(descompressor, dados, entrada, destino, tamanho, &consumidos,
                                                &produzidos) == LIBDEFLATE_SUCCESS &&
               consumidos == entrada && produzidos == tamanho && std::memcmp(destino, original, tamanho) == 0;
    }
    TBuffers(const TBuffers &) = delete;
    TBuffers &operator=(const TBuffers &) = delete;
    bool Ok() const { return lento && rapido && bruto && saida; }

    // None of three windows of the piece shrinks by 1 % at the fastest level.
    bool Incompressivel(const std::uint8_t *dados, std::size_t n) const {
        if (n < kAmostraDesde) return false;
        const std::size_t janelas[3] = {0, n / 2 - kJanelaAmostra / 2, n - kJanelaAmostra};
        for (const std::size_t inicio : janelas) {
            // The output room is 99 % of the window: 0 means it did not fit.
            if (libdeflate_deflate_compress(rapido, dados + inicio, kJanelaAmostra, saida.Data(),
                                            kJanelaAmostra * 99 / 100) != 0)
                return false;
        }
        return true;
    }
};

void TZipBuild::PlanejarJobs() {
    m_fila = std::make_shared<TFila>();
    TFila &f = *m_fila;
    f.chunk = m_chunk;
    for (std::uint32_t i = 0; i < m_arquivos.size(); ++i) {
        TArquivo &a = m_arquivos[i];
        a.primeiroJob = f.jobs.size();
        std::int64_t offset = 0;
        do {
            TJob j;
            j.arquivo = i;
            j.offset = offset;
            j.length = static_cast<std::size_t>(std::min<std::int64_t>(m_chunk, a.tamanho - offset));
            offset += static_cast<std::int64_t>(j.length);
            j.last = offset >= a.tamanho;
            f.jobs.push_back(j);
        } while (offset < a.tamanho);
        a.nJobs = f.jobs.size() - a.primeiroJob;
    }
    f.calcularHash = !m_owner.PastaIndices.empty();
    f.senha = m_owner.Senha;
    f.chavesProntas = std::move(m_chavesProntas);
    f.anterior = std::move(m_anterior);
    f.aposLeitura = m_owner.AfterPieceRead;
    f.primeira.reset(new std::atomic<std::uint8_t>[m_arquivos.size()]);
    for (std::size_t i = 0; i < m_arquivos.size(); ++i)
        f.primeira[i] = 0;
    f.arquivos = &m_arquivos;
    f.res.resize(std::clamp<std::size_t>(f.jobs.size(), 1, kMaxJobsAdiante));
    f.acumulado.assign(f.jobs.size() + 1, 0);
    for (std::size_t j = 0; j < f.jobs.size(); ++j)
        f.acumulado[j + 1] = f.acumulado[j] + static_cast<std::int64_t>(f.jobs[j].length);
}

std::size_t TZipBuild::TFila::Reserva(const TJob &job) const {
    // Raw bytes, or deflate data of at most the raw bytes and the joining block.
    return std::max<std::size_t>(1, (job.length + 5 + TPool::kBloco - 1) / TPool::kBloco) * TPool::kBloco;
}

bool TZipBuild::TFila::PodeTomar() const {
    if (proximo >= jobs.size()) return false;
    if (proximo - liberados >= kMaxJobsAdiante) return false;
    return emVoo == 0 || emVoo + Reserva(jobs[proximo]) <= orcamento;
}

// One more waiting worker when there is a piece it may take; each worker that
// takes one wakes the next, so a freed budget never wakes them all at once.
void TZipBuild::TFila::Acordar() {
    if (ociosos > 0 && PodeTomar()) cvTrabalho.notify_one();
}

// The writer wakes the workers once a quarter of the budget (or of the pieces
// ahead) is free again, not at every piece it writes.
void TZipBuild::TFila::AcordarComFolga() {
    if (ociosos == 0 || !PodeTomar()) return;
    if (emVoo <= orcamento / 4 * 3 && proximo - liberados <= kMaxJobsAdiante / 4 * 3) cvTrabalho.notify_one();
}

void TZipBuild::IniciarTrabalhadores() {
    const TZipResources plano =
        PlanZipResources(m_owner.Threads, m_owner.MemoryBudget, m_chunk, m_fila->jobs.size(),
                         UsableProcessorCount(), AvailableMemoryBytes());
    m_fila->orcamento = plano.budget;
    for (unsigned i = 0; i < plano.workers; ++i)
        m_threads.emplace_back([f = m_fila] { f->Trabalhar(); });
    m_threads.emplace_back([f = m_fila] { f->Antecipar(); });
}

// Every worker ends the piece it holds first: nothing of the build runs
// after it returns (the previous archive is closed, no hook is called).
void TZipBuild::PararTrabalhadores() {
    if (!m_fila) return;
    {
        std::lock_guard lk(m_fila->mx);
        m_fila->parar = true;
    }
    m_fila->cvTrabalho.notify_all();
    m_fila->cvAntecipar.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
}

void TZipBuild::TFila::Trabalhar() {
    TBuffers buffers(chunk);
    std::unique_lock lk(mx);
    for (;;) {
        while (!parar && !PodeTomar()) {
            ++ociosos;
            cvTrabalho.wait(lk);
            --ociosos;
        }
        if (parar) return;
        const std::size_t j = proximo++;
        const unsigned g = geracao;
        const std::size_t reserva = Reserva(jobs[j]);
        emVoo += reserva;
        Acordar();
        lk.unlock();
        TResultado r;
        try {
            if (!buffers.Ok()) throw std::bad_alloc();
            Processar(jobs[j], buffers, r);
            // Each entry's keys come with its first piece: the key derivation
            // runs on the workers, beside the compression.
            if (!senha.empty() && jobs[j].offset == 0) {
                auto chaves = std::make_shared<zip::TAesKeys>();
                if ((chavesProntas && chavesProntas->Take(*chaves)) || zip::NewAesKeys(senha, *chaves))
                    r.chaves = std::move(chaves);
            }
        } catch (const std::exception &) {
            // No memory for the piece: the file is told as unreadable, the build goes on.
            pool.Devolver(r.dados);
            r = TResultado{};
            r.erro = ENOMEM;
            r.fim = true;
            r.bruto = true;
        }
        lk.lock();
        emVoo -= reserva;
        if (g != geracao || parar) {
            // Taken again from an earlier file on: this result is not wanted.
            lk.unlock();
            pool.Devolver(r.dados);
            lk.lock();
            Acordar();
            continue;
        }
        r.reserva = std::max<std::size_t>(1, r.dados.blocos.size()) * TPool::kBloco;
        emVoo += r.reserva;
        r.pronto = true;
        if (jobs[j].offset == 0) primeira[jobs[j].arquivo] = r.bruto ? 2 : 1;
        Res(j) = std::move(r);
        if (aguardando == j) cvPronto.notify_one();
        Acordar();
    }
}

// With a cold cache the workers would wait for the disk file after file: once
// a read has had to wait, this thread asks the kernel to start reading the
// next files a little ahead of them (into the page cache, not our memory). It
// never reads data itself, and does nothing while the files are in the cache.
void TZipBuild::TFila::Antecipar() {
    std::size_t j = 0;
    std::unique_lock lk(mx);
    const auto dentro = [this](std::size_t k) {
        return k < jobs.size() && k < proximo + kJanelaJobs &&
               acumulado[k] - acumulado[proximo] < kJanelaBytes;
    };
    for (;;) {
        cvAntecipar.wait_for(lk, std::chrono::milliseconds(20),
                             [&] { return parar || (frio && dentro(std::max(j, proximo))); });
        if (parar) return;
        j = std::max(j, proximo);
        if (!frio || !dentro(j)) continue;
        const TJob job = jobs[j];
        const TArquivo &origem = (*arquivos)[job.arquivo];
        lk.unlock();
        const int fd = open(origem.caminho.c_str(), FlagsLeitura(origem.viaLink));
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0 && MesmoArquivo(st, origem.dev, origem.ino))
                posix_fadvise(fd, static_cast<off_t>(job.offset), static_cast<off_t>(job.length),
                              POSIX_FADV_WILLNEED);
            close(fd);
        }
        lk.lock();
        ++j;
    }
}

void TZipBuild::TFila::Guardar(TResultado &r, const std::uint8_t *dados, std::size_t n) {
    pool.Guardar(r.dados, dados, n);
}

void TZipBuild::TFila::Processar(const TJob &job, TBuffers &b, TResultado &r) {
    const TArquivo &a = (*arquivos)[job.arquivo];
    std::uint8_t *bruto = b.bruto.Data();
    std::size_t lidos = 0;
    // A file the listing saw as a regular file is never read through a link,
    // and nothing is read from an object that is not the file listed (a link
    // or another file put in its place): the entry is left empty.
    const int fd = open(a.caminho.c_str(), FlagsLeitura(a.viaLink));
    if (fd < 0) {
        if (errno == ELOOP && !a.viaLink)
            r.alterado = true; // now a symbolic link
        else
            r.erro = errno;
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            r.erro = errno;
        } else if (!MesmoArquivo(st, a.dev, a.ino)) {
            r.alterado = true;
        } else {
            r.antes = TMarca{st.st_mtim, st.st_ctim};
            if (st.st_size != a.tamanho) r.alterado = true;
            // The first read does not wait for the disk: when it would, the
            // read-ahead starts and the read waits like any other.
            bool tentarSemEsperar = !frio.load(std::memory_order_relaxed);
            while (lidos < job.length) {
                const off_t onde = static_cast<off_t>(job.offset + static_cast<std::int64_t>(lidos));
                ssize_t n;
                if (tentarSemEsperar) {
                    tentarSemEsperar = false;
                    iovec iov{bruto + lidos, job.length - lidos};
                    n = preadv2(fd, &iov, 1, onde, RWF_NOWAIT);
                    if (n < 0 && errno != EINTR) {
                        frio = true;
                        cvAntecipar.notify_one();
                        continue;
                    }
                } else {
                    n = pread(fd, bruto + lidos, job.length - lidos, onde);
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    r.erro = errno;
                    break;
                }
                if (n == 0) break;
                lidos += static_cast<std::size_t>(n);
            }
            if (r.erro == 0 && lidos < job.length) r.alterado = true; // it shrank
            if (aposLeitura) aposLeitura(a.caminho, job.offset);
            struct stat depois;
            if (fstat(fd, &depois) == 0) {
                r.depois = TMarca{depois.st_mtim, depois.st_ctim};
                r.marcado = true;
                // It grew (or shrank past this piece): the planned size is stored.
                if (depois.st_size != a.tamanho) r.alterado = true;
            }
        }
        close(fd);
    }
    r.lidos = lidos;
    r.fim = job.last || lidos < job.length;
    if (calcularHash || anterior) r.hash = zip::Hash128(bruto, lidos);
    if (anterior && r.erro == 0 && !r.alterado && lidos > 0 && lidos == job.length && Reaproveitar(job, b, r))
        return;
    r.crc = libdeflate_crc32(0, bruto, lidos);
    if (lidos > 0) {
        // A later piece of a file that is stored needs no compression.
        const bool armazenado = job.offset > 0 && primeira[job.arquivo] == 2;
        if (!armazenado && !b.Incompressivel(bruto, lidos)) {
            std::uint8_t *saida = b.saida.Data();
            std::size_t n = libdeflate_deflate_compress(b.lento, bruto, lidos, saida, b.capacidade - 16);
            if (n > 0 && n < lidos && !r.fim) n = zip::MakeJoinable(saida, n, b.capacidade - 8);
            // With an index, the piece is decoded at once and compared with the
            // bytes read: the read-back of a copy then proves it by its hash.
            if (n > 0 && n < lidos && calcularHash) r.verificada = b.Confere(saida, n, r.fim, bruto, lidos);
            if (n > 0 && n < lidos && (!calcularHash || r.verificada)) {
                if (calcularHash) r.hashComp = zip::Hash128(saida, n);
                Guardar(r, saida, n);
                return;
            }
        }
    }
    // Did not shrink: keep the raw bytes; the writer stores them.
    r.bruto = true;
    Guardar(r, bruto, lidos);
}

// A piece whose content the previous archive holds: its compressed bytes are
// read from there and kept when they are the bytes the index recorded; a
// piece recorded as not shrinking is kept raw without trying. False: the
// piece is compressed as usual.
bool TZipBuild::TFila::Reaproveitar(const TJob &job, TBuffers &b, TResultado &r) {
    const auto it = anterior->porConteudo.find(TChavePeca{r.hash, r.lidos, job.last});
    if (it == anterior->porConteudo.end()) return false;
    const zip::TIndexPiece &p = anterior->pecas[it->second];
    if (p.kind == zip::TPieceKind::raw) {
        r.bruto = true;
        r.reaproveitado = true;
        r.crc = p.crc;
        Guardar(r, b.bruto.Data(), r.lidos);
        return true;
    }
    // A deflated piece never holds more than its raw bytes and the joining block.
    if (p.compLength == 0 || p.compLength > r.lidos + 5 || p.compLength > b.capacidade) return false;
    const std::size_t n = static_cast<std::size_t>(p.compLength);
    std::uint8_t *saida = b.saida.Data();
    if (!zip::ReadFullyAt(anterior->fd, saida, n, p.compOffset) ||
        (anterior->criptografado && !Decifrar(it->second, b, saida, n)) ||
        !(zip::Hash128(saida, n) == p.compHash))
        return false;
    r.crc = p.crc;
    r.hashComp = p.compHash;
    r.reaproveitado = true;
    r.verificada = p.verified;
    Guardar(r, saida, n);
    return true;
}

// The encrypted bytes of a piece of the encrypted previous archive, decrypted
// in place with the keys of the current password and the salt of its entry.
// The hash of what comes out, against the index, then proves both the bytes
// and the password.
bool TZipBuild::TFila::Decifrar(std::uint32_t peca, TBuffers &b, std::uint8_t *dados, std::size_t n) {
    const std::uint32_t entrada = anterior->entradaDaPeca[peca];
    const std::shared_ptr<const zip::TAesKeys> chaves = anterior->Chaves(entrada, senha);
    const std::uint64_t inicio = anterior->inicioEntrada[entrada], onde = anterior->pecas[peca].compOffset;
    return chaves && onde >= inicio && b.aes.Start(*chaves, onde - inicio, false) && b.aes.Decrypt(dados, n);
}

// The keys of an entry of the previous archive with the current password,
// derived once; null when its verifier says the password was another.
std::shared_ptr<const zip::TAesKeys> TZipBuild::TAnterior::Chaves(std::uint32_t entrada,
                                                                  const std::string &senha) {
    {
        std::lock_guard lk(mxChaves);
        if (chavesFeitas[entrada]) return chavesEntrada[entrada];
    }
    auto chaves = std::make_shared<zip::TAesKeys>();
    std::uint8_t cabeca[zip::kAesSaltSize + zip::kAesVerifierSize];
    const std::uint64_t inicio = inicioEntrada[entrada];
    const bool ok = inicio >= sizeof(cabeca) &&
                    zip::ReadFullyAt(fd, cabeca, sizeof(cabeca), inicio - sizeof(cabeca)) &&
                    zip::DeriveAesKeys(senha, cabeca, *chaves) &&
                    std::memcmp(chaves->verifier, cabeca + zip::kAesSaltSize, zip::kAesVerifierSize) == 0;
    if (!ok) chaves.reset();
    std::lock_guard lk(mxChaves);
    chavesFeitas[entrada] = true;
    chavesEntrada[entrada] = chaves;
    return chaves;
}

// ---------------------------------------------------------------- the writer (calling thread)

bool TZipBuild::Esperar(std::size_t job) {
    auto ultimoPump = std::chrono::steady_clock::now();
    TFila &f = *m_fila;
    std::unique_lock lk(f.mx);
    while (!f.Res(job).pronto) {
        f.aguardando = job;
        f.cvPronto.wait_for(lk, std::chrono::milliseconds(20));
        f.aguardando = SIZE_MAX;
        if (Cancelado()) return false;
        const auto agora = std::chrono::steady_clock::now();
        if (m_owner.Pump && agora - ultimoPump > std::chrono::milliseconds(100)) {
            lk.unlock();
            m_owner.Pump();
            lk.lock();
            ultimoPump = agora;
        }
    }
    return true;
}

TZipBuild::TResultado TZipBuild::Tomar(std::size_t job) {
    std::lock_guard lk(m_fila->mx);
    TResultado r = std::move(m_fila->Res(job));
    m_fila->Res(job) = TResultado{};
    return r;
}

// The piece has been written: its memory goes back to the workers.
void TZipBuild::Liberar(TResultado &r) {
    TFila &f = *m_fila;
    f.pool.Devolver(r.dados);
    std::lock_guard lk(f.mx);
    f.emVoo -= std::min(f.emVoo, r.reserva);
    r.reserva = 0;
    ++f.liberados;
    f.AcordarComFolga();
}

// The pieces from job on are read again: what was read of them is dropped and
// what workers are reading now is not taken.
void TZipBuild::RetomarDe(std::size_t job) {
    TFila &f = *m_fila;
    std::vector<TResultado> soltos;
    {
        std::lock_guard lk(f.mx);
        ++f.geracao;
        for (std::size_t k = job; k < f.proximo; ++k) {
            if (!f.Res(k).pronto) continue;
            f.emVoo -= std::min(f.emVoo, f.Res(k).reserva);
            soltos.push_back(std::move(f.Res(k)));
            f.Res(k) = TResultado{};
        }
        for (std::size_t a = f.jobs[job].arquivo; a < m_arquivos.size(); ++a)
            f.primeira[a] = 0;
        f.proximo = job;
        f.liberados = job;
    }
    for (TResultado &r : soltos)
        f.pool.Devolver(r.dados);
    f.cvTrabalho.notify_all();
}

bool TZipBuild::FalhaDeGravacao() {
    if (!m_falhou && !Cancelado()) {
        m_falhou = true;
        m_owner.Enviar(cmErro, "*Erro ao gravar o arquivo compactado " + m_owner.Arquivo + ": " +
                                   Motivo(m_writer.Error()));
    }
    return false;
}

// The file starts: counters, information line, its message and a report.
bool TZipBuild::Abrir(std::uint32_t arquivo) {
    const TArquivo &a = m_arquivos[arquivo];
    std::vector<std::uint8_t> temp = std::move(m_atual.temp), temp2 = std::move(m_atual.temp2);
    m_atual = TAtual{};
    m_atual.temp = std::move(temp);
    m_atual.temp2 = std::move(temp2);
    m_atual.arquivo = arquivo;
    m_atual.job = a.primeiroJob;
    m_arquivos[arquivo].primeiraPeca = static_cast<std::uint32_t>(m_pecas.size());
    TCompactar &o = m_owner;
    o.BytesAdicionados += a.tamanho;
    o.ArquivosAdicionados += 1;
    if (o.GerarInf) {
        // A line break inside a name would split the line: it is written as "?".
        std::string nome = a.nome;
        std::replace_if(
            nome.begin(), nome.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
        o.LinhasInf.push_back(std::to_string(o.ArquivosAdicionados) + "=" + nome + "|" +
                              std::to_string(a.tamanho));
    }
    o.Enviar(cmArquivo, "-" + a.nome);
    if (o.Barra) {
        o.Barra->SetMax(100);
        o.Barra->SetPosition(0);
    }
    o.Enviar(cmProgresso, "");
    if (o.Pump) o.Pump();
    return !Cancelado();
}

// The entry's local header: the sizes and CRC-32 at once when the file is one
// piece (it has been read), else completed when its data has been written.
bool TZipBuild::IniciarEntrada(std::uint32_t arquivo) {
    TArquivo &a = m_arquivos[arquivo];
    zip::TZipEntryHeader h;
    h.name = a.nome;
    // A single file copied into the staging area keeps the path it came
    // from (as the entry's comment) and that file's permission bits.
    const auto origem = m_originais.find(a.caminho);
    if (origem != m_originais.end()) h.comment = origem->second.caminho;
    h.utf8 = MarcaUtf8(a.nome, h.comment);
    h.method = a.armazenar ? 0 : 8;
    HoraDos(a.mtime, h.dosTime, h.dosDate);
    const unsigned modo = origem != m_originais.end() && origem->second.modo ? origem->second.modo : a.modo;
    h.externalAttributes = static_cast<std::uint32_t>(S_IFREG | modo) << 16;
    h.zip64Sizes = a.tamanho >= kZip64Desde;
    if (a.nJobs == 1) {
        std::lock_guard lk(m_fila->mx);
        const TResultado &r = m_fila->Res(a.primeiroJob);
        h.known = true;
        h.crc = r.crc;
        h.size = r.lidos;
        h.compressedSize = a.armazenar || !r.bruto ? (a.armazenar ? r.lidos : r.dados.tamanho)
                                                   : zip::StoredBlocksSize(r.lidos, true);
    }
    std::shared_ptr<const zip::TAesKeys> chaves;
    if (!m_fila->senha.empty()) {
        {
            std::lock_guard lk(m_fila->mx);
            chaves = m_fila->Res(a.primeiroJob).chaves;
        }
        // Never an entry in the clear inside an encrypted archive.
        if (!chaves) {
            m_owner.Enviar(cmErro, "*Erro ao gravar o arquivo compactado " + m_owner.Arquivo +
                                       ": não foi possível gerar a chave de criptografia");
            m_falhou = true;
            return false;
        }
        h.aes = chaves.get();
        if (!m_chaves) m_chaves = std::make_shared<zip::TAesKeyTable>();
        m_chaves->Add(*chaves);
    }
    if (!m_writer.BeginEntry(h)) return FalhaDeGravacao();
    a.dataOffset = m_writer.DataOffset();
    return true;
}

bool TZipBuild::GravarDados(const TBlocos &b) {
    for (std::size_t i = 0; i < b.blocos.size(); ++i) {
        const std::size_t n = std::min(TPool::kBloco, b.tamanho - i * TPool::kBloco);
        if (!m_writer.Write(b.blocos[i], n)) return false;
    }
    return true;
}

// Raw bytes inside a deflated entry: deflate stored blocks of 65,535 bytes at
// most; with final, the last block ends the stream.
bool TZipBuild::GravarArmazenado(const TBlocos &b, bool final) {
    if (b.tamanho == 0) return !final || m_writer.Write(zip::kFinalEmptyBlock, 5);
    std::size_t restante = b.tamanho, noBloco = 0;
    for (std::size_t i = 0; i < b.blocos.size(); ++i) {
        const std::uint8_t *p = b.blocos[i];
        std::size_t s = std::min(TPool::kBloco, b.tamanho - i * TPool::kBloco);
        while (s > 0) {
            if (noBloco == 0) {
                const std::size_t n = std::min<std::size_t>(65535, restante);
                const std::uint8_t cabecalho[5] = {
                    static_cast<std::uint8_t>(final && n == restante ? 1 : 0),
                    static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8),
                    static_cast<std::uint8_t>(~n & 0xFF), static_cast<std::uint8_t>((~n >> 8) & 0xFF)};
                if (!m_writer.Write(cabecalho, 5)) return false;
                noBloco = n;
            }
            const std::size_t m = std::min(s, noBloco);
            if (!m_writer.Write(p, m)) return false;
            p += m;
            s -= m;
            noBloco -= m;
            restante -= m;
        }
    }
    return true;
}

// A piece of the current file goes into the archive: as it is (deflate data,
// or the raw bytes of a stored entry), framed as stored blocks (raw bytes in
// a deflated entry), or inflated back (a piece that shrank in a file whose
// first piece did not). Then its reports.
bool TZipBuild::GravarPeca(TResultado &r) {
    const TArquivo &a = m_arquivos[m_atual.arquivo];
    const TJob &job = m_fila->jobs[m_atual.job - 1];
    m_atual.crc = zip::CombineCrc(m_atual.crc, r.crc, r.lidos);
    m_atual.total += static_cast<std::int64_t>(r.lidos);
    if (r.erro != 0 && m_atual.erro == 0) m_atual.erro = r.erro;
    m_atual.alterado = m_atual.alterado || r.alterado;
    if (r.marcado) {
        if (!m_atual.temMarca) {
            m_atual.primeira = r.antes;
            m_atual.temMarca = true;
        }
        if (!(r.antes == m_atual.primeira) || !(r.depois == m_atual.primeira)) m_atual.mudou = true;
    }
    if (r.reaproveitado) {
        m_owner.BytesReaproveitados += static_cast<std::int64_t>(r.lidos);
        m_atual.bytesReaproveitados += static_cast<std::int64_t>(r.lidos);
    } else {
        m_atual.todasReaproveitadas = false;
    }
    const std::uint64_t posicao = m_atual.compEntregue;
    std::uint64_t tamanho = 0;
    bool ok = true, deflate = false;
    if (a.armazenar && !r.bruto) {
        std::vector<std::uint8_t> &comprimido = m_atual.temp, &bruto = m_atual.temp2;
        comprimido.resize(r.dados.tamanho);
        for (std::size_t i = 0; i < r.dados.blocos.size(); ++i)
            std::memcpy(comprimido.data() + i * TPool::kBloco, r.dados.blocos[i],
                        std::min(TPool::kBloco, r.dados.tamanho - i * TPool::kBloco));
        bruto.resize(r.lidos);
        std::vector<std::uint8_t> extra;
        if (!zip::InflatePiece(comprimido.data(), comprimido.size(), r.fim, bruto.data(), r.lidos, extra)) {
            m_owner.Enviar(cmErro, "*Erro ao gravar o arquivo compactado " + m_owner.Arquivo +
                                       ": erro interno do compactador");
            m_falhou = true;
            return false;
        }
        ok = m_writer.Write(bruto.data(), bruto.size());
        tamanho = r.lidos;
    } else if (a.armazenar) {
        ok = GravarDados(r.dados);
        tamanho = r.lidos;
    } else if (r.bruto) {
        ok = GravarArmazenado(r.dados, r.fim);
        tamanho = zip::StoredBlocksSize(r.lidos, r.fim);
    } else {
        ok = GravarDados(r.dados);
        tamanho = r.dados.tamanho;
        deflate = true;
    }
    if (!ok) return FalhaDeGravacao();
    m_atual.compEntregue += tamanho;
    if (r.fim) m_atual.terminado = true;
    m_atual.hashes.push_back(r.hash);
    if (m_fila->calcularHash) RegistrarPeca(r, job, posicao, tamanho, deflate);
    // One report per 32,000 bytes of the file written.
    while (m_atual.relatorios < m_atual.total / kBytesPorRelatorio)
        if (!Relatar()) return false;
    return true;
}

// The piece for the index of the new archive: what its raw bytes were and
// where its bytes lie inside the entry's data (the entry's start is added
// when the index is written). Only pieces read whole count.
void TZipBuild::RegistrarPeca(const TResultado &r, const TJob &job, std::uint64_t offsetRelativo,
                              std::uint64_t compLength, bool deflate) {
    if (r.erro != 0 || r.alterado || r.lidos == 0 || r.lidos != job.length) return;
    zip::TIndexPiece p;
    p.rawOffset = static_cast<std::uint64_t>(job.offset);
    p.rawLength = r.lidos;
    p.hash = r.hash;
    p.crc = r.crc;
    p.last = job.last;
    p.kind = deflate ? zip::TPieceKind::deflate : zip::TPieceKind::raw;
    p.compOffset = offsetRelativo;
    p.compLength = compLength;
    if (deflate) {
        p.compHash = r.hashComp;
        p.verified = r.verificada;
    }
    m_pecas.push_back(p);
}

bool TZipBuild::Relatar() {
    const TArquivo &a = m_arquivos[m_atual.arquivo];
    m_atual.feito += kBytesPorRelatorio;
    ++m_atual.relatorios;
    if (m_owner.Barra && a.tamanho > 0)
        m_owner.Barra->SetPosition(
            static_cast<int>(std::min<std::int64_t>(100, m_atual.feito * 100 / a.tamanho)));
    m_owner.Enviar(cmProgresso, "");
    if (m_owner.Pump) m_owner.Pump();
    return !Cancelado();
}

// One file into the archive, read again once when its times moved while it
// was read.
bool TZipBuild::GravarArquivo(std::uint32_t arquivo) {
    TArquivo &a = m_arquivos[arquivo];
    const auto decidir = [&] {
        if (!Esperar(a.primeiroJob)) return false;
        std::lock_guard lk(m_fila->mx);
        const TResultado &primeira = m_fila->Res(a.primeiroJob);
        // A file whose first piece does not shrink is stored, not deflated.
        a.armazenar = a.tamanho == 0 || primeira.bruto;
        // The entry's time is the one of the bytes read (the file may have
        // been written since it was listed).
        if (primeira.marcado) a.mtime = std::clamp<std::int64_t>(primeira.antes.m.tv_sec, m_dosMin, m_dosMax);
        return true;
    };
    if (!decidir() || !Abrir(arquivo)) return false;
    const std::size_t fim = a.primeiroJob + a.nJobs;
    for (int leitura = 1;; ++leitura) {
        if (!IniciarEntrada(arquivo)) return false;
        while (!m_atual.terminado) {
            if (!Esperar(m_atual.job)) return false;
            TResultado r = Tomar(m_atual.job);
            ++m_atual.job;
            const bool ok = GravarPeca(r);
            Liberar(r);
            if (!ok) return false;
        }
        // Pieces planned after an early end (the file shrank) are dropped.
        for (; m_atual.job < fim; ++m_atual.job) {
            if (!Esperar(m_atual.job)) return false;
            TResultado r = Tomar(m_atual.job);
            Liberar(r);
        }
        if (!m_atual.mudou || m_atual.alterado || m_atual.erro != 0 || leitura > 1) break;
        // Written in place while it was read: the entry is written again from
        // a new reading of the whole file.
        if (!m_writer.RewindEntry()) return FalhaDeGravacao();
        RetomarDe(a.primeiroJob);
        m_pecas.resize(a.primeiraPeca);
        m_owner.BytesReaproveitados -= m_atual.bytesReaproveitados;
        const std::int64_t relatorios = m_atual.relatorios, feito = m_atual.feito;
        std::vector<std::uint8_t> temp = std::move(m_atual.temp), temp2 = std::move(m_atual.temp2);
        m_atual = TAtual{};
        m_atual.arquivo = arquivo;
        m_atual.job = a.primeiroJob;
        m_atual.relatorios = relatorios;
        m_atual.feito = feito;
        m_atual.temp = std::move(temp);
        m_atual.temp2 = std::move(temp2);
        if (!decidir()) return false;
    }
    if (m_atual.mudou) m_atual.alterado = true;
    if (!m_writer.EndEntry(m_atual.crc, m_atual.compEntregue, static_cast<std::uint64_t>(m_atual.total)))
        return FalhaDeGravacao();
    return Finalizar();
}

// The file's data has all been written: its last reports, and what went wrong is told.
bool TZipBuild::Finalizar() {
    TArquivo &a = m_arquivos[m_atual.arquivo];
    const std::int64_t alvo = (a.tamanho + kBytesPorRelatorio - 1) / kBytesPorRelatorio;
    while (m_atual.relatorios < alvo)
        if (!Relatar()) return false;
    a.finalizado = true;
    a.crc = m_atual.crc;
    a.compTotal = m_atual.compEntregue;
    a.nPecas = static_cast<std::uint32_t>(m_pecas.size() - a.primeiraPeca);
    a.hash = m_atual.hashes.size() == 1
                 ? m_atual.hashes[0]
                 : zip::Hash128(m_atual.hashes.data(), m_atual.hashes.size() * sizeof(zip::THash128));
    if (a.tamanho > 0 && m_atual.todasReaproveitadas && m_atual.erro == 0 && !m_atual.alterado)
        m_owner.ArquivosReaproveitados += 1;
    if (m_atual.erro != 0) {
        m_owner.Enviar(cmErro, "*Erro ao ler o arquivo " + a.caminho + " (" + Motivo(m_atual.erro) +
                                   "): gravado com " + std::to_string(m_atual.total) + " bytes");
    } else if (m_atual.alterado) {
        m_owner.Enviar(cmErro, "*Arquivo alterado durante a compactação: " + a.caminho + " (gravado com " +
                                   std::to_string(m_atual.total) + " bytes)");
    }
    return !Cancelado();
}

// ---------------------------------------------------------------- the build

bool TZipBuild::GravarVazio() {
    // An archive without entries: the end-of-central-directory record alone.
    std::string eocd("PK\x05\x06", 4);
    eocd.append(18, '\0');
    try {
        WriteFileAtomic(m_owner.Arquivo, eocd);
        return true;
    } catch (const std::exception &e) {
        m_owner.Enviar(cmErro, std::string("*Erro ao gravar o arquivo compactado ") + m_owner.Arquivo + ": " +
                                   e.what());
        return false;
    }
}

bool TZipBuild::Executar(const std::vector<std::string> &pastas) {
    if (!m_owner.PastaBase.empty()) m_base = WithTrailingBackslash(Normalizar(m_owner.PastaBase));
    for (const auto &[caminho, original] : m_owner.CaminhosOriginais)
        m_originais[Normalizar(caminho)] = original;
    // The listing keeps one processor busy: the others make the entries'
    // keys meanwhile (the format derives each with 8,000 SHA-1 steps).
    if (!m_owner.Senha.empty())
        m_chavesProntas = std::make_unique<zip::TAesKeyPool>(
            m_owner.Senha, std::max(1u, UsableProcessorCount()) - (UsableProcessorCount() > 1 ? 1 : 0),
            kChavesAntecipadas);
    for (const std::string &p : pastas) {
        if (Cancelado()) return false;
        const std::string pasta = Normalizar(p);
        Listar(pasta, Prefixo(pasta));
    }
    if (m_chavesProntas) m_chavesProntas->Stop();
    std::unordered_map<std::string, std::size_t>().swap(m_nomes); // only the listing needs it
    m_owner.BytesListados = 0;
    for (const TArquivo &a : m_arquivos)
        m_owner.BytesListados += a.tamanho;
    if (m_owner.OnListado) m_owner.OnListado(m_owner);
    if (Cancelado()) return false;
    if (m_arquivos.empty() && m_pastasVazias.empty()) return GravarVazio();

    if (!m_writer.Open(m_owner.Arquivo)) {
        m_owner.Enviar(cmErro, "*Erro ao criar o arquivo compactado " + m_owner.Arquivo + ": " +
                                   Motivo(m_writer.Error()));
        return false;
    }
    PrepararReaproveitamento();
    PlanejarJobs();
    IniciarTrabalhadores();
    bool ok = true;
    for (std::uint32_t i = 0; ok && i < m_arquivos.size(); ++i)
        ok = GravarArquivo(i);
    PararTrabalhadores();
    ok = ok && GravarPastasVazias();
    std::uint64_t tailOffset = 0;
    zip::THash128 tailHash;
    if (ok && !Cancelado())
        ok = m_writer.Finish(tailOffset, tailHash) || FalhaDeGravacao();
    else
        ok = false;
    // The previous archive is closed before the index folder is pruned.
    m_fila->anterior.reset();
    if (!ok) {
        m_writer.Discard();
        return false;
    }
    if (!m_owner.PastaIndices.empty()) GravarIndice(tailOffset, tailHash);
    m_owner.ChavesUsadas = std::move(m_chaves);
    return true;
}

// Folders that hold nothing to store, after the files: entries "name/" of
// no data, with the folder's time and permission bits.
bool TZipBuild::GravarPastasVazias() {
    for (const TPastaVazia &p : m_pastasVazias) {
        if (Cancelado()) return false;
        zip::TZipEntryHeader h;
        h.name = p.nome;
        h.utf8 = MarcaUtf8(p.nome, "");
        h.method = 0;
        HoraDos(p.mtime, h.dosTime, h.dosDate);
        h.externalAttributes = static_cast<std::uint32_t>(S_IFDIR | p.modo) << 16;
        h.known = true;
        if (!m_writer.BeginEntry(h) || !m_writer.EndEntry(0, 0, 0)) return FalhaDeGravacao();
    }
    return true;
}

// ---------------------------------------------------------------- reuse

void TZipBuild::Avisar(const std::string &texto) {
    m_owner.AvisosReaproveitamento.push_back(texto);
}

void TZipBuild::PrepararReaproveitamento() {
    const std::string &caminho = m_owner.ArquivoAnterior;
    if (caminho.empty() || m_owner.PastaIndices.empty()) return;
    const std::string completa = ", compactação completa: " + caminho;
    if (m_owner.m_anteriorEhArquivo || Normalizar(caminho) == Normalizar(m_owner.Arquivo)) {
        Avisar("Backup anterior é o próprio arquivo a gerar" + completa);
        return;
    }
    auto anterior = std::make_unique<TAnterior>();
    anterior->fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (anterior->fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            Avisar("Backup anterior não encontrado" + completa);
        else
            Avisar("Backup anterior inacessível" + completa + " (" + Motivo(e) + ")");
        return;
    }
    struct stat st;
    if (fstat(anterior->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Avisar("Backup anterior inacessível" + completa);
        return;
    }
    std::uint8_t inicio[4] = {0, 0, 0, 0};
    if (st.st_size < 22 || !zip::ReadFullyAt(anterior->fd, inicio, 4, 0) ||
        !(inicio[0] == 'P' && inicio[1] == 'K' && (inicio[2] == 3 || inicio[2] == 5))) {
        Avisar("Backup anterior não é um arquivo zip" + completa);
        return;
    }
    const std::string caminhoIndice = " (" + zip::ArchiveIndexPath(m_owner.PastaIndices, caminho) + ")";
    zip::TArchiveIndex indice;
    switch (zip::LoadArchiveIndex(m_owner.PastaIndices, caminho, anterior->fd,
                                  static_cast<std::uint64_t>(st.st_size), indice)) {
    case zip::TIndexLoad::loaded:
        break;
    case zip::TIndexLoad::missing:
        Avisar("Backup anterior sem índice" + completa);
        return;
    case zip::TIndexLoad::damaged:
        Avisar("Índice do backup anterior danificado" + completa + caminhoIndice);
        return;
    case zip::TIndexLoad::otherVersion:
        Avisar("Índice do backup anterior feito por outra versão do programa" + completa + caminhoIndice);
        return;
    case zip::TIndexLoad::otherArchive:
        Avisar("Índice do backup anterior pertence a outro arquivo" + completa + caminhoIndice);
        return;
    case zip::TIndexLoad::mismatch:
        Avisar("Backup anterior não confere com o seu índice (truncado ou alterado)" + completa);
        return;
    }
    // Compressed data is taken only from an archive encrypted as this one is:
    // both in the clear, or both with the current password.
    const bool cifrar = !m_owner.Senha.empty();
    if (indice.encrypted != cifrar) {
        Avisar(indice.encrypted ? "Backup anterior criptografado e este não" + completa
                                : "Backup anterior sem criptografia" + completa);
        return;
    }
    if (indice.encrypted) {
        anterior->criptografado = true;
        anterior->entradaDaPeca.assign(indice.pieces.size(), 0);
        for (std::uint32_t e = 0; e < indice.entries.size(); ++e) {
            const zip::TIndexEntry &ie = indice.entries[e];
            anterior->inicioEntrada.push_back(ie.dataOffset);
            for (std::uint32_t k = 0; k < ie.pieceCount; ++k)
                anterior->entradaDaPeca[ie.firstPiece + k] = e;
        }
        anterior->chavesEntrada.assign(indice.entries.size(), nullptr);
        anterior->chavesFeitas.assign(indice.entries.size(), false);
        // A password changed since then: nothing of it can be taken.
        if (!indice.entries.empty() && !anterior->Chaves(0, m_owner.Senha)) {
            Avisar("Senha do backup alterada desde o backup anterior" + completa);
            return;
        }
    }
    anterior->pecas = std::move(indice.pieces);
    anterior->porConteudo.reserve(anterior->pecas.size());
    for (std::uint32_t i = 0; i < anterior->pecas.size(); ++i) {
        const zip::TIndexPiece &p = anterior->pecas[i];
        anterior->porConteudo.emplace(TChavePeca{p.hash, p.rawLength, p.last}, i);
    }
    m_anterior = std::move(anterior);
}

// The index of the archive just finished, from what was written: where every
// entry's data starts and where each of its pieces lies.
void TZipBuild::GravarIndice(std::uint64_t tailOffset, const zip::THash128 &tailHash) {
    zip::TArchiveIndex indice;
    indice.archiveName = ExtractFileName(m_owner.Arquivo);
    indice.archiveSize = m_writer.Position();
    indice.tailOffset = tailOffset;
    indice.tailHash = tailHash;
    indice.encrypted = !m_owner.Senha.empty();
    indice.entries.reserve(m_arquivos.size());
    indice.pieces.reserve(m_pecas.size());
    for (const TArquivo &a : m_arquivos) {
        if (!a.finalizado) continue;
        zip::TIndexEntry e;
        e.name = a.nome;
        e.size = a.tamanho;
        e.mtime = a.mtime;
        e.hash = a.hash;
        e.crc = a.crc;
        e.compSize = a.compTotal;
        e.dataOffset = a.dataOffset;
        e.firstPiece = static_cast<std::uint32_t>(indice.pieces.size());
        for (std::uint32_t k = 0; k < a.nPecas; ++k) {
            zip::TIndexPiece p = m_pecas[a.primeiraPeca + k];
            p.compOffset += a.dataOffset;
            indice.pieces.push_back(p);
        }
        e.pieceCount = static_cast<std::uint32_t>(indice.pieces.size()) - e.firstPiece;
        indice.entries.push_back(std::move(e));
    }
    std::string motivo;
    if (!zip::WriteArchiveIndex(m_owner.PastaIndices, indice, kIndicesGuardados, motivo))
        Avisar("Não foi possível gravar o índice do backup " + m_owner.Arquivo + ": " + motivo);
}

} // namespace rz
