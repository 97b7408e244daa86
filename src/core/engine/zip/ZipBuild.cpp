#include "engine/zip/ZipBuild.h"

#include "engine/zip/Deflate.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"

#include <libdeflate.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace rz {

namespace {

constexpr std::int64_t kBytesPorRelatorio = 32000;
constexpr std::size_t kMaxJobsAdiante = 8192;
// Read-ahead: the kernel is asked for the files this far beyond the workers.
constexpr std::int64_t kJanelaBytes = 64ll * 1024 * 1024;
constexpr std::size_t kJanelaJobs = 512;
// Files from this size on get ZIP64 headers from the start, so that the
// header written before the data always matches the one written after it.
constexpr std::int64_t kZip64Desde = std::int64_t(1) << 31;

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

struct TCompressor {
    libdeflate_compressor *c = libdeflate_alloc_compressor(9);
    ~TCompressor() {
        if (c) libdeflate_free_compressor(c);
    }
};

struct TDescompressor {
    libdeflate_decompressor *d = nullptr;
    explicit TDescompressor(bool criar) : d(criar ? libdeflate_alloc_decompressor() : nullptr) {}
    ~TDescompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

// How a name or comment is stored: UTF-8 with the UTF-8 flag when it is valid
// UTF-8, else its bytes as they are without the flag (a Latin-1 name from an
// old file server), so that reading the raw bytes back gives the same name.
zip_flags_t Codificacao(const std::string &texto) {
    return IsValidUtf8(texto) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}

// Indexes kept in the index folder: one per archive, the newest ones.
constexpr std::size_t kIndicesGuardados = 4;

} // namespace

TZipBuild::TZipBuild(TCompactar &owner) : m_owner(owner) {
    zip_error_init(&m_erro);
    // DOS times are local, two-second steps, 1980 to 2107.
    m_dosMin = LocalTime(1980, 1, 1, 0, 0, 0);
    m_dosMax = LocalTime(2107, 12, 31, 23, 59, 58);
    m_chunk = std::max<std::size_t>(64 * 1024, owner.ChunkSize);
}

TZipBuild::TAnterior::~TAnterior() {
    if (fd >= 0) close(fd);
}

TZipBuild::~TZipBuild() {
    PararTrabalhadores(false);
    if (m_za) zip_discard(m_za);
    zip_error_fini(&m_erro);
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
        // Opened once here so that a file nobody may read is reported now and left out.
        const int f = openat(fd, n.c_str(), FlagsLeitura(link));
        if (f < 0) {
            m_owner.Enviar(cmErro, "*Arquivo inacessível: " + caminho + " (" + Motivo(errno) + ")");
            continue;
        }
        close(f);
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

// ---------------------------------------------------------------- workers

void TZipBuild::PlanejarJobs() {
    m_fila = std::make_shared<TFila>();
    TFila &f = *m_fila;
    f.chunk = m_chunk;
    f.origens.reserve(m_arquivos.size());
    for (std::uint32_t i = 0; i < m_arquivos.size(); ++i) {
        TArquivo &a = m_arquivos[i];
        f.origens.push_back(TOrigem{a.caminho, a.tamanho, a.dev, a.ino, a.viaLink});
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
    f.anterior = std::move(m_anterior);
    f.res.resize(f.jobs.size());
    f.acumulado.assign(f.jobs.size() + 1, 0);
    for (std::size_t j = 0; j < f.jobs.size(); ++j)
        f.acumulado[j + 1] = f.acumulado[j] + static_cast<std::int64_t>(f.jobs[j].length);
}

std::size_t TZipBuild::TFila::Reserva(const TJob &job) const {
    return job.length + job.length / 65535 * 5 + 64;
}

bool TZipBuild::TFila::PodeTomar() const {
    if (proximo >= jobs.size()) return false;
    if (proximo - liberados >= kMaxJobsAdiante) return false;
    return emVoo == 0 || emVoo + Reserva(jobs[proximo]) <= orcamento;
}

void TZipBuild::IniciarTrabalhadores() {
    unsigned n = m_owner.Threads ? m_owner.Threads : std::thread::hardware_concurrency();
    n = std::max(
        1u, std::min<unsigned>(n, static_cast<unsigned>(std::min<std::size_t>(m_fila->jobs.size(), 64))));
    // Each worker keeps a read buffer and a compression buffer of one chunk,
    // and one more to inflate pieces of the previous archive into; the rest of
    // the budget is for pieces waiting to be written.
    const std::size_t fixo = n * ((m_fila->anterior ? 3 : 2) * m_chunk + m_chunk / 8);
    m_fila->orcamento = m_owner.MemoryBudget > fixo + m_chunk ? m_owner.MemoryBudget - fixo : m_chunk;
    // Pieces taken from the previous archive are ready far faster than the
    // writer hands them on, so they would keep the whole budget in use: half
    // of it is ahead enough for the workers to compress the changed ones.
    if (m_fila->anterior)
        m_fila->orcamento = std::max(m_chunk, std::min(m_fila->orcamento, m_owner.MemoryBudget / 2));
    for (unsigned i = 0; i < n; ++i)
        m_threads.emplace_back([f = m_fila] { f->Trabalhar(); });
    m_threads.emplace_back([f = m_fila] { f->Antecipar(); });
}

void TZipBuild::PararTrabalhadores(bool esperar) {
    if (!m_fila) return;
    {
        std::lock_guard lk(m_fila->mx);
        m_fila->parar = true;
    }
    m_fila->cvTrabalho.notify_all();
    for (std::thread &t : m_threads) {
        if (esperar)
            t.join();
        else
            t.detach();
    }
    m_threads.clear();
}

void TZipBuild::TFila::Trabalhar() {
    TCompressor comp;
    TDescompressor descomp(anterior != nullptr);
    const std::size_t capacidade = (comp.c ? libdeflate_deflate_compress_bound(comp.c, chunk) : chunk) + 16;
    std::unique_ptr<std::uint8_t[]> bruto(new (std::nothrow) std::uint8_t[chunk]);
    std::unique_ptr<std::uint8_t[]> saida(new (std::nothrow) std::uint8_t[capacidade]);
    std::unique_ptr<std::uint8_t[]> verificacao(anterior ? new (std::nothrow) std::uint8_t[chunk] : nullptr);
    std::unique_lock lk(mx);
    for (;;) {
        cvTrabalho.wait(lk, [this] { return parar || proximo >= jobs.size() || PodeTomar(); });
        if (parar || proximo >= jobs.size()) return;
        const std::size_t j = proximo++;
        const std::size_t reserva = Reserva(jobs[j]);
        emVoo += reserva;
        lk.unlock();
        TResultado r;
        if (comp.c && bruto && saida) {
            r = Processar(jobs[j], comp.c, descomp.d, bruto.get(), saida.get(), capacidade,
                          verificacao.get());
        } else {
            r.erro = ENOMEM;
            r.fim = true;
            r.bruto = true;
        }
        lk.lock();
        emVoo -= reserva;
        r.reserva = r.tamanho + 64;
        emVoo += r.reserva;
        r.pronto = true;
        res[j] = std::move(r);
        cvPronto.notify_all();
    }
}

// With a cold cache the workers would wait for the disk file after file; this
// thread asks the kernel to start reading the next files a little ahead of
// them (into the page cache, not our memory). It never reads data itself.
void TZipBuild::TFila::Antecipar() {
    std::size_t j = 0;
    std::unique_lock lk(mx);
    const auto dentro = [this](std::size_t k) {
        return k < proximo + kJanelaJobs && acumulado[k] - acumulado[proximo] < kJanelaBytes;
    };
    for (;;) {
        cvTrabalho.wait_for(lk, std::chrono::milliseconds(20), [&] {
            const std::size_t k = std::max(j, proximo);
            return parar || k >= jobs.size() || dentro(k);
        });
        if (parar) return;
        j = std::max(j, proximo);
        if (j >= jobs.size()) return;
        if (!dentro(j)) continue;
        const TJob job = jobs[j];
        const TOrigem origem = origens[job.arquivo];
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

TZipBuild::TResultado TZipBuild::TFila::Processar(const TJob &job, void *compressor, void *descompressor,
                                                  std::uint8_t *bruto, std::uint8_t *saida,
                                                  std::size_t capacidadeSaida,
                                                  std::uint8_t *verificacao) const {
    const TOrigem &a = origens[job.arquivo];
    TResultado r;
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
            if (st.st_size != a.tamanho) r.alterado = true;
            while (lidos < job.length) {
                const ssize_t n = pread(fd, bruto + lidos, job.length - lidos,
                                        static_cast<off_t>(job.offset + static_cast<std::int64_t>(lidos)));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    r.erro = errno;
                    break;
                }
                if (n == 0) break;
                lidos += static_cast<std::size_t>(n);
            }
            if (r.erro == 0 && lidos < job.length) r.alterado = true; // it shrank
            if (r.erro == 0 && lidos == job.length && job.last) {
                std::uint8_t b;
                if (pread(fd, &b, 1, static_cast<off_t>(job.offset + static_cast<std::int64_t>(lidos))) > 0)
                    r.alterado = true; // it grew: the planned size is stored
            }
        }
        close(fd);
    }
    r.lidos = lidos;
    r.crc = libdeflate_crc32(0, bruto, lidos);
    r.fim = job.last || lidos < job.length;
    if (calcularHash || anterior) r.hash = zip::Hash128(bruto, lidos);
    if (anterior && descompressor && verificacao && r.erro == 0 && !r.alterado && lidos > 0 &&
        lidos == job.length && Reaproveitar(job, descompressor, bruto, verificacao, r))
        return r;
    if (lidos > 0) {
        auto *c = static_cast<libdeflate_compressor *>(compressor);
        std::size_t n = libdeflate_deflate_compress(c, bruto, lidos, saida, capacidadeSaida - 8);
        if (n > 0 && n < lidos && !r.fim) n = zip::MakeJoinable(saida, n, capacidadeSaida);
        if (n > 0 && n < lidos) {
            r.dados.reset(new std::uint8_t[n]);
            std::memcpy(r.dados.get(), saida, n);
            r.tamanho = n;
            return r;
        }
    }
    // Did not shrink: keep the raw bytes; the writer stores them.
    r.bruto = true;
    r.dados.reset(new std::uint8_t[std::max<std::size_t>(lidos, 1)]);
    std::memcpy(r.dados.get(), bruto, lidos);
    r.tamanho = lidos;
    return r;
}

// A piece whose content the previous archive holds: its compressed bytes are
// read from there and kept only when they inflate to exactly the bytes read
// now; a piece recorded as not shrinking is kept raw without trying. False:
// the piece is compressed as usual.
bool TZipBuild::TFila::Reaproveitar(const TJob &job, void *descompressor, const std::uint8_t *bruto,
                                    std::uint8_t *verificacao, TResultado &r) const {
    const auto it = anterior->porConteudo.find(TChavePeca{r.hash, r.lidos, job.last});
    if (it == anterior->porConteudo.end()) return false;
    const zip::TIndexPiece &p = anterior->pecas[it->second];
    if (p.kind == zip::TPieceKind::raw) {
        r.bruto = true;
        r.reaproveitado = true;
        r.dados.reset(new std::uint8_t[r.lidos]);
        std::memcpy(r.dados.get(), bruto, r.lidos);
        r.tamanho = r.lidos;
        return true;
    }
    // A deflated piece never holds more than its raw bytes and the joining block.
    if (p.compLength == 0 || p.compLength > r.lidos + 5) return false;
    const std::size_t n = static_cast<std::size_t>(p.compLength);
    std::unique_ptr<std::uint8_t[]> dados(new (std::nothrow) std::uint8_t[n + 5]);
    if (!dados || !zip::ReadFullyAt(anterior->fd, dados.get(), n, p.compOffset)) return false;
    // A piece that does not end its file ends with an empty stored block that
    // is not final: a final empty block after it makes it a whole stream.
    std::size_t entrada = n;
    if (!job.last) {
        const std::uint8_t fim[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(dados.get() + n, fim, 5);
        entrada += 5;
    }
    std::size_t consumidos = 0, produzidos = 0;
    const libdeflate_result res =
        libdeflate_deflate_decompress_ex(static_cast<libdeflate_decompressor *>(descompressor), dados.get(),
                                         entrada, verificacao, r.lidos, &consumidos, &produzidos);
    if (res != LIBDEFLATE_SUCCESS || consumidos != entrada || produzidos != r.lidos ||
        std::memcmp(verificacao, bruto, r.lidos) != 0)
        return false;
    r.dados = std::move(dados);
    r.tamanho = n;
    r.reaproveitado = true;
    return true;
}

// ---------------------------------------------------------------- writer side

int TZipBuild::CancelCallback(zip_t *, void *ud) {
    auto *b = static_cast<TZipBuild *>(ud);
    return b->Cancelado() ? 1 : 0;
}

zip_int64_t TZipBuild::Callback(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto *f = static_cast<TFonte *>(ud);
    try {
        return f->build->Comando(f->arquivo, data, len, cmd);
    } catch (...) {
        return f->build->Falhar(ZIP_ER_INTERNAL);
    }
}

zip_int64_t TZipBuild::Falhar(int zipError, int systemError) {
    zip_error_set(&m_erro, zipError, systemError);
    return -1;
}

bool TZipBuild::Esperar(std::size_t job) {
    auto ultimoPump = std::chrono::steady_clock::now();
    std::unique_lock lk(m_fila->mx);
    while (!m_fila->res[job].pronto) {
        m_fila->cvPronto.wait_for(lk, std::chrono::milliseconds(20));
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

void TZipBuild::Liberar(std::size_t reserva) {
    {
        std::lock_guard lk(m_fila->mx);
        m_fila->emVoo -= std::min(m_fila->emVoo, reserva);
        ++m_fila->liberados;
    }
    m_fila->cvTrabalho.notify_all();
}

bool TZipBuild::Decidir(std::uint32_t arquivo) {
    TArquivo &a = m_arquivos[arquivo];
    if (a.decidido) return true;
    if (!Esperar(a.primeiroJob)) return false;
    {
        std::lock_guard lk(m_fila->mx);
        // A file whose first piece does not shrink is stored, not deflated.
        a.armazenar = a.tamanho == 0 || m_fila->res[a.primeiroJob].bruto;
    }
    a.decidido = true;
    if (a.armazenar &&
        zip_set_file_compression(m_za, static_cast<zip_uint64_t>(a.indice), ZIP_CM_STORE, 0) != 0)
        return false;
    return true;
}

void TZipBuild::Stat(std::uint32_t arquivo, zip_stat_t &st) const {
    const TArquivo &a = m_arquivos[arquivo];
    zip_stat_init(&st);
    st.valid = ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    st.mtime = static_cast<time_t>(a.mtime);
    st.comp_method = a.armazenar ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    st.encryption_method = ZIP_EM_NONE;
    if (m_atual.arquivo == arquivo && m_atual.finalizado) {
        st.valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC;
        st.size = static_cast<zip_uint64_t>(m_atual.total);
        st.crc = m_atual.crc;
    } else if (a.tamanho < kZip64Desde) {
        st.valid |= ZIP_STAT_SIZE;
        st.size = static_cast<zip_uint64_t>(a.tamanho);
    }
}

zip_int64_t TZipBuild::Comando(std::uint32_t arquivo, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (!Decidir(arquivo) || !Abrir(arquivo))
            return Falhar(Cancelado() ? ZIP_ER_CANCELLED : ZIP_ER_INTERNAL);
        return 0;
    case ZIP_SOURCE_READ:
        if (m_atual.arquivo != arquivo) return Falhar(ZIP_ER_INTERNAL);
        return Ler(static_cast<std::uint8_t *>(data), static_cast<std::size_t>(len));
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (!Decidir(arquivo)) return Falhar(Cancelado() ? ZIP_ER_CANCELLED : ZIP_ER_INTERNAL);
        auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m_erro);
        if (!st) return -1;
        Stat(arquivo, *st);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_erro, data, len);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return Falhar(ZIP_ER_OPNOTSUPP);
    }
}

// The file starts: counters, information line, its message and a report.
bool TZipBuild::Abrir(std::uint32_t arquivo) {
    const TArquivo &a = m_arquivos[arquivo];
    if (m_atual.pecaReserva) Liberar(m_atual.pecaReserva);
    m_atual = TAtual{};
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

bool TZipBuild::CarregarPeca() {
    const TArquivo &a = m_arquivos[m_atual.arquivo];
    const std::size_t j = m_atual.job;
    if (m_atual.pecaReserva) {
        Liberar(m_atual.pecaReserva);
        m_atual.pecaReserva = 0;
    }
    m_atual.peca.reset();
    m_atual.temp.clear();
    if (!Esperar(j)) return false;
    TResultado r;
    {
        std::lock_guard lk(m_fila->mx);
        r = std::move(m_fila->res[j]);
        m_fila->res[j] = TResultado{};
    }
    ++m_atual.job;
    m_atual.pecaReserva = r.reserva;
    m_atual.crc = zip::CombineCrc(m_atual.crc, r.crc, r.lidos);
    m_atual.brutoAntes = m_atual.total;
    m_atual.total += static_cast<std::int64_t>(r.lidos);
    m_atual.pecaLidos = r.lidos;
    if (r.erro != 0 && m_atual.erro == 0) m_atual.erro = r.erro;
    m_atual.alterado = m_atual.alterado || r.alterado;
    if (r.reaproveitado)
        m_owner.BytesReaproveitados += static_cast<std::int64_t>(r.lidos);
    else
        m_atual.todasReaproveitadas = false;
    if (a.armazenar) {
        if (r.bruto) {
            m_atual.peca = std::move(r.dados);
            m_atual.ptr = m_atual.peca.get();
            m_atual.pecaTotal = r.tamanho;
        } else {
            m_atual.temp.resize(r.lidos);
            if (!zip::InflatePiece(r.dados.get(), r.tamanho, m_atual.temp.data(), r.lidos)) return false;
            m_atual.ptr = m_atual.temp.data();
            m_atual.pecaTotal = r.lidos;
        }
    } else if (r.bruto) {
        zip::AppendStoredBlocks(m_atual.temp, r.dados.get(), r.tamanho, r.fim);
        m_atual.ptr = m_atual.temp.data();
        m_atual.pecaTotal = m_atual.temp.size();
    } else {
        m_atual.peca = std::move(r.dados);
        m_atual.ptr = m_atual.peca.get();
        m_atual.pecaTotal = r.tamanho;
    }
    m_atual.restante = m_atual.pecaTotal;
    if (r.fim) m_atual.terminado = true;
    if (m_fila->calcularHash) RegistrarPeca(r, m_atual.compEntregue);
    m_atual.compEntregue += m_atual.pecaTotal;
    return true;
}

// The piece for the index of the new archive: what its raw bytes were and
// where its data lies inside the entry's (the entry's start is known once the
// archive is closed). Only pieces read whole count; the compressed pieces of a
// stored entry are not in the archive.
void TZipBuild::RegistrarPeca(const TResultado &r, std::uint64_t offsetRelativo) {
    const TArquivo &a = m_arquivos[m_atual.arquivo];
    m_atual.hashes.push_back(r.hash);
    const TJob &job = m_fila->jobs[m_atual.job - 1];
    if (r.erro != 0 || r.alterado || r.lidos == 0 || r.lidos != job.length) return;
    if (a.armazenar && !r.bruto) return;
    zip::TIndexPiece p;
    p.rawOffset = static_cast<std::uint64_t>(job.offset);
    p.rawLength = r.lidos;
    p.hash = r.hash;
    p.crc = r.crc;
    p.last = job.last;
    if (r.bruto) {
        p.kind = zip::TPieceKind::raw;
    } else {
        p.kind = zip::TPieceKind::deflate;
        p.compOffset = offsetRelativo;
        p.compLength = r.tamanho;
    }
    m_pecas.push_back(p);
}

// The file's data has all been handed: its last reports, pieces planned
// after an early end are dropped, and what went wrong is told.
bool TZipBuild::Finalizar() {
    TArquivo &a = m_arquivos[m_atual.arquivo];
    m_atual.finalizado = true;
    // The last piece has been handed over: its memory goes back to the workers
    // before this thread waits for anything else.
    if (m_atual.pecaReserva) {
        Liberar(m_atual.pecaReserva);
        m_atual.pecaReserva = 0;
    }
    m_atual.peca.reset();
    m_atual.temp.clear();
    const std::int64_t alvo = (a.tamanho + kBytesPorRelatorio - 1) / kBytesPorRelatorio;
    while (m_atual.relatorios < alvo)
        if (!Relatar()) return false;
    const std::size_t fim = a.primeiroJob + a.nJobs;
    for (std::size_t j = m_atual.job; j < fim; ++j) {
        if (!Esperar(j)) return false;
        std::size_t reserva;
        {
            std::lock_guard lk(m_fila->mx);
            reserva = m_fila->res[j].reserva;
            m_fila->res[j] = TResultado{};
        }
        Liberar(reserva);
    }
    m_atual.job = fim;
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

zip_int64_t TZipBuild::Ler(std::uint8_t *buf, std::size_t len) {
    std::size_t dado = 0;
    while (dado < len) {
        if (m_atual.restante == 0) {
            if (m_atual.terminado) break;
            if (!CarregarPeca()) return Falhar(Cancelado() ? ZIP_ER_CANCELLED : ZIP_ER_INTERNAL);
            continue;
        }
        const std::size_t n = std::min(m_atual.restante, len - dado);
        std::memcpy(buf + dado, m_atual.ptr, n);
        m_atual.ptr += n;
        m_atual.restante -= n;
        dado += n;
    }
    // One report per 32,000 bytes of the file handed over.
    if (m_atual.pecaTotal > 0) {
        const std::int64_t entregue =
            m_atual.brutoAntes +
            static_cast<std::int64_t>(m_atual.pecaLidos * (m_atual.pecaTotal - m_atual.restante) /
                                      m_atual.pecaTotal);
        while (m_atual.relatorios < entregue / kBytesPorRelatorio)
            if (!Relatar()) return Falhar(ZIP_ER_CANCELLED);
    }
    if (m_atual.terminado && m_atual.restante == 0 && !m_atual.finalizado) {
        if (!Finalizar()) return Falhar(Cancelado() ? ZIP_ER_CANCELLED : ZIP_ER_INTERNAL);
    }
    return static_cast<zip_int64_t>(dado);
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

void TZipBuild::RelatarFalhaZip(zip_t *za) {
    if (Cancelado()) return;
    zip_error_t *ze = zip_get_error(za);
    const int sys = zip_error_code_system(ze);
    std::string motivo;
    if (zip_error_system_type(ze) == ZIP_ET_SYS && sys != 0)
        motivo = ErrnoText(sys);
    else if (zip_error_code_zip(ze) == ZIP_ER_INTERNAL || zip_error_code_zip(ze) == ZIP_ER_INCONS)
        motivo = "erro interno do compactador";
    else
        motivo = zip_error_strerror(ze);
    m_owner.Enviar(cmErro, "*Erro ao gravar o arquivo compactado " + m_owner.Arquivo + ": " + motivo);
}

bool TZipBuild::Executar(const std::vector<std::string> &pastas) {
    if (!m_owner.PastaBase.empty()) m_base = WithTrailingBackslash(Normalizar(m_owner.PastaBase));
    for (const auto &[caminho, original] : m_owner.CaminhosOriginais)
        m_originais[Normalizar(caminho)] = original;
    for (const std::string &p : pastas) {
        if (Cancelado()) return false;
        const std::string pasta = Normalizar(p);
        Listar(pasta, Prefixo(pasta));
    }
    if (m_owner.OnListado) m_owner.OnListado(m_owner);
    if (Cancelado()) return false;
    if (m_arquivos.empty() && m_pastasVazias.empty()) return GravarVazio();

    int erro = 0;
    m_za = zip_open(m_owner.Arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!m_za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, erro);
        m_owner.Enviar(cmErro,
                       "*Erro ao criar o arquivo compactado " + m_owner.Arquivo + ": " +
                           (zip_error_system_type(&ze) == ZIP_ET_SYS ? ErrnoText(zip_error_code_system(&ze))
                                                                     : zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return false;
    }
    m_fontes.reserve(m_arquivos.size());
    for (std::uint32_t i = 0; i < m_arquivos.size(); ++i) {
        TArquivo &a = m_arquivos[i];
        m_fontes.push_back(TFonte{this, i});
        zip_source_t *src = zip_source_function(m_za, &TZipBuild::Callback, &m_fontes.back());
        if (!src) return false;
        a.indice = zip_file_add(m_za, a.nome.c_str(), src, Codificacao(a.nome));
        if (a.indice < 0) {
            zip_source_free(src);
            m_owner.Enviar(cmErro, "*Erro ao incluir o arquivo " + a.caminho + ": " + zip_strerror(m_za));
            return false;
        }
        const auto indice = static_cast<zip_uint64_t>(a.indice);
        const auto origem = m_originais.find(a.caminho);
        const unsigned modo =
            origem != m_originais.end() && origem->second.modo ? origem->second.modo : a.modo;
        zip_file_set_external_attributes(m_za, indice, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFREG | modo) << 16));
        if (origem != m_originais.end())
            zip_file_set_comment(m_za, indice, origem->second.caminho.data(),
                                 static_cast<zip_uint16_t>(origem->second.caminho.size()),
                                 Codificacao(origem->second.caminho));
    }
    for (const TPastaVazia &p : m_pastasVazias) {
        const zip_int64_t i = zip_dir_add(m_za, p.nome.c_str(), Codificacao(p.nome));
        if (i < 0) {
            m_owner.Enviar(cmErro, "*Erro ao incluir a pasta " + p.nome + ": " + zip_strerror(m_za));
            return false;
        }
        const auto indice = static_cast<zip_uint64_t>(i);
        zip_file_set_external_attributes(m_za, indice, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFDIR | p.modo) << 16));
        zip_file_set_mtime(m_za, indice, static_cast<time_t>(p.mtime), 0);
    }
    zip_register_cancel_callback_with_state(m_za, &TZipBuild::CancelCallback, nullptr, this);
    PrepararReaproveitamento();
    PlanejarJobs();
    IniciarTrabalhadores();
    const int r = zip_close(m_za);
    PararTrabalhadores(!Cancelado());
    if (m_atual.pecaReserva) Liberar(m_atual.pecaReserva);
    m_atual = TAtual{};
    if (r == 0) {
        m_za = nullptr;
        // The previous archive is closed before the index folder is pruned.
        if (m_fila) m_fila->anterior.reset();
        if (!m_owner.PastaIndices.empty()) GravarIndice();
        return true;
    }
    RelatarFalhaZip(m_za);
    zip_discard(m_za);
    m_za = nullptr;
    return false;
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
    const std::string caminhoIndice = zip::ArchiveIndexPath(m_owner.PastaIndices, caminho);
    if (!FileExists(caminhoIndice)) {
        Avisar("Backup anterior sem índice" + completa);
        return;
    }
    std::string bytes;
    try {
        bytes = ReadFileBytes(caminhoIndice);
    } catch (const std::exception &) {
        bytes.clear(); // unreadable: reported as damaged below
    }
    zip::TArchiveIndex indice;
    if (!zip::DecodeArchiveIndex(bytes, indice)) {
        Avisar("Índice do backup anterior danificado" + completa + " (" + caminhoIndice + ")");
        return;
    }
    if (indice.archiveName != ExtractFileName(caminho)) {
        Avisar("Índice do backup anterior pertence a outro arquivo" + completa + " (" + caminhoIndice + ")");
        return;
    }
    // The index belongs to these bytes: same size, same central directory and end records.
    zip::THash128 cauda;
    if (static_cast<std::uint64_t>(st.st_size) != indice.archiveSize ||
        indice.tailOffset > indice.archiveSize ||
        !zip::HashFileRange(anterior->fd, indice.tailOffset, indice.archiveSize, cauda) ||
        !(cauda == indice.tailHash)) {
        Avisar("Backup anterior não confere com o seu índice (truncado ou alterado)" + completa);
        return;
    }
    anterior->pecas = std::move(indice.pieces);
    anterior->porConteudo.reserve(anterior->pecas.size());
    for (std::uint32_t i = 0; i < anterior->pecas.size(); ++i) {
        const zip::TIndexPiece &p = anterior->pecas[i];
        anterior->porConteudo.emplace(TChavePeca{p.hash, p.rawLength, p.last}, i);
    }
    m_anterior = std::move(anterior);
}

// The index of the archive just closed: where every entry's data starts is
// read back from its central directory and local headers; an entry whose
// name or size there is not what was written is left out.
void TZipBuild::GravarIndice() {
    const std::string falha = "Não foi possível gravar o índice do backup " + m_owner.Arquivo + ": ";
    const int fd = open(m_owner.Arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Avisar(falha + Motivo(errno));
        return;
    }
    zip::TArchiveIndex indice;
    indice.archiveName = ExtractFileName(m_owner.Arquivo);
    std::vector<zip::TZipDirectoryEntry> diretorio;
    std::string motivo;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) motivo = Motivo(errno);
    if (ok) {
        indice.archiveSize = static_cast<std::uint64_t>(st.st_size);
        ok = zip::ReadZipDirectory(fd, indice.archiveSize, indice.tailOffset, &diretorio, motivo) &&
             diretorio.size() == m_arquivos.size() + m_pastasVazias.size();
        if (ok && !zip::HashFileRange(fd, indice.tailOffset, indice.archiveSize, indice.tailHash)) {
            ok = false;
            motivo = "erro de leitura";
        }
        if (!ok && motivo.empty()) motivo = "diretório central inesperado";
    }
    close(fd);
    if (!ok) {
        Avisar(falha + motivo);
        return;
    }
    indice.entries.reserve(m_arquivos.size());
    indice.pieces.reserve(m_pecas.size());
    for (std::size_t i = 0; i < m_arquivos.size(); ++i) {
        const TArquivo &a = m_arquivos[i];
        const zip::TZipDirectoryEntry &d = diretorio[i];
        if (!a.finalizado || d.name != a.nome || d.compSize != a.compTotal) continue;
        zip::TIndexEntry e;
        e.name = a.nome;
        e.size = a.tamanho;
        e.mtime = a.mtime;
        e.hash = a.hash;
        e.crc = a.crc;
        e.compSize = d.compSize;
        e.dataOffset = d.dataOffset;
        e.firstPiece = static_cast<std::uint32_t>(indice.pieces.size());
        for (std::uint32_t k = 0; k < a.nPecas; ++k) {
            zip::TIndexPiece p = m_pecas[a.primeiraPeca + k];
            if (p.kind == zip::TPieceKind::deflate) p.compOffset += d.dataOffset;
            indice.pieces.push_back(p);
        }
        e.pieceCount = static_cast<std::uint32_t>(indice.pieces.size()) - e.firstPiece;
        indice.entries.push_back(std::move(e));
    }
    if (!zip::WriteArchiveIndex(m_owner.PastaIndices, indice, kIndicesGuardados, motivo))
        Avisar(falha + motivo);
}

} // namespace rz
