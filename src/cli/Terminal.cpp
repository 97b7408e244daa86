/*
 * Writes run messages to standard output and keeps one progress line redrawn in place on standard
 * error. The progress line has two sources: ShowProgress with the figures of an attached run, or
 * DrawProgress fed by SetMax and SetPosition. Attach sets m_runFigures so that the second falls
 * silent and the two do not overwrite each other. m_progressShown records that a line is standing,
 * which Line clears before it prints a message.
 */
#include "Terminal.h"

#include "toolkit/Text.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rz::cli {

TTerminalOutput::TTerminalOutput() {
    // The two streams are tested separately: with standard output sent to a file, the file gets
    // plain text while the progress line still shows in the terminal.
    m_styled = ::isatty(STDOUT_FILENO) == 1;
    m_progress = ::isatty(STDERR_FILENO) == 1;
}

void TTerminalOutput::Attach(TBackup &backup) {
    m_runFigures = true;
    // The backup keeps this pointer and the callbacks capture it too, so this object must outlive
    // the run.
    backup.BarraTarefa = this;
    backup.OnMensagem = [this](TBackup &, TTipoMensagem kind, const std::string &line) { Line(kind, line); };
    backup.OnProgressSnapshot = [this](const TRunProgress &progress) { ShowProgress(progress); };
}

void TTerminalOutput::ShowProgress(const TRunProgress &progress) {
    if (!m_progress) return;
    // "\r" goes back to the first column and "\033[K" erases to the end of the line, so a shorter
    // text leaves no remains of a longer one.
    std::fprintf(stderr, "\r\033[K%s", ProgressLineText(progress, TerminalColumns()).c_str());
    std::fflush(stderr);
    m_progressShown = true;
}

int TerminalColumns() {
    struct winsize size {};
    // A terminal may answer with zero columns, which counts as not knowing the width.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void TTerminalOutput::Line(TTipoMensagem kind, const std::string &line) {
    ClearProgress();
    std::string text = ReplaceAll(line, "\r\n", "\n");
    // One final line break is dropped because the printf below adds its own.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const char *style = "";
    if (m_styled) {
        switch (kind) {
        case tmFase:
        case tmSistema:
            style = "\033[1m";
            break;
        case tmErro:
            style = "\033[1;31m";
            break;
        case tmDetalhe:
            style = "\033[2m";
            break;
        case tmArquivo:
            style = "\033[3m";
            break;
        default:
            break;
        }
    }
    // Errors and details are indented by four spaces, phases and system messages by none, the rest
    // by two. The indent is kept when piped, so the levels stay readable without styles.
    std::string indent = kind == tmErro || kind == tmDetalhe   ? "    "
                         : kind == tmFase || kind == tmSistema ? ""
                                                               : "  ";
    std::fprintf(stdout, "%s%s%s%s\n", indent.c_str(), style, text.c_str(), *style ? "\033[0m" : "");
    if (kind == tmFase) std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TTerminalOutput::SetStatus(const std::string &status) {
    m_status = status;
}

void TTerminalOutput::SetMax(int max) {
    m_max = max;
    DrawProgress(false);
}

void TTerminalOutput::SetPosition(int position) {
    m_position = position;
    // Reaching the maximum forces a draw, so the time limit in DrawProgress cannot swallow the
    // final 100%.
    DrawProgress(position >= m_max);
}

void TTerminalOutput::DrawProgress(bool force) {
    if (!m_progress || m_runFigures) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    // Position 37 of 150 gives 3700 / 150 = 24%, which draws 24 / 5 = 4 marks padded to 20 places.
    // A maximum of zero shows 0% instead of dividing by it.
    int percent = m_max > 0 ? std::min(100, std::max(0, m_position * 100 / m_max)) : 0;
    std::string bar(static_cast<std::size_t>(percent / 5), '#');
    bar.resize(20, ' ');
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s", bar.c_str(), percent, m_status.c_str());
    std::fflush(stderr);
    m_progressShown = true;
}

void TTerminalOutput::ClearProgress() {
    if (!m_progressShown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_progressShown = false;
}

} // namespace rz::cli
