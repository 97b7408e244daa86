#include "engine/RunProgress.h"

#include "toolkit/Encoding.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <vector>

namespace rz {

namespace {

// The speed is the bytes of the last few seconds; before one second of them it is not known.
constexpr auto SpeedWindow = std::chrono::seconds(5);
constexpr auto ShortestSpan = std::chrono::seconds(1);

} // namespace

void TRunProgressMeter::Start() {
    m_parts = {};
    m_file.clear();
    m_percent = 0;
    m_runEnded = false;
    m_samples.clear();
}

void TRunProgressMeter::Estimate(TRunPart part, std::int64_t bytes) {
    TPart &p = m_parts[Index(part)];
    if (!p.ended) p.total = std::max<std::int64_t>(bytes, 0);
}

void TRunProgressMeter::SetDone(TRunPart part, std::int64_t bytes) {
    TPart &p = m_parts[Index(part)];
    if (!p.ended) p.done = std::max<std::int64_t>(bytes, 0);
}

std::int64_t TRunProgressMeter::Total(TRunPart part) const {
    const TPart &p = m_parts[Index(part)];
    return p.ended ? p.done : std::max(p.total, p.done);
}

void TRunProgressMeter::End(TRunPart part) {
    m_parts[Index(part)].ended = true;
}

void TRunProgressMeter::EndRun() {
    for (TPart &p : m_parts)
        p.ended = true;
    m_file.clear();
    m_runEnded = true;
}

TRunFigures TRunProgressMeter::Figures(TSteadyTime now) {
    TRunFigures f;
    for (std::size_t i = 0; i < RunPartCount; ++i) {
        f.bytesDone += m_parts[i].done;
        f.bytesTotal += Total(static_cast<TRunPart>(i));
    }
    int percent = f.bytesTotal > 0 ? static_cast<int>(f.bytesDone * 100 / f.bytesTotal) : 0;
    percent = m_runEnded ? 100 : std::min(percent, 99);
    m_percent = std::max(m_percent, percent);
    f.percent = m_percent;
    f.currentFile = m_file;

    // A clock that went back (a test's, or a suspended machine's) starts the samples again.
    if (!m_samples.empty() && now < m_samples.back().first) m_samples.clear();
    while (!m_samples.empty() && now - m_samples.front().first > SpeedWindow)
        m_samples.pop_front();
    m_samples.emplace_back(now, f.bytesDone);
    const auto span = now - m_samples.front().first;
    if (!m_runEnded && span >= ShortestSpan) {
        const double seconds = std::chrono::duration<double>(span).count();
        const std::int64_t bytes = f.bytesDone - m_samples.front().second;
        f.bytesPerSecond = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes / seconds));
        if (f.bytesPerSecond > 0)
            f.secondsLeft = (f.bytesTotal - f.bytesDone + f.bytesPerSecond - 1) / f.bytesPerSecond;
    }
    return f;
}

void TWatchedProgressBar::SetMax(int max) {
    m_max = max;
    if (m_inner) m_inner->SetMax(max);
    if (m_moved) m_moved(*this);
}

void TWatchedProgressBar::SetPosition(int position) {
    m_position = position;
    if (m_inner) m_inner->SetPosition(position);
    if (m_moved) m_moved(*this);
}

std::int64_t TWatchedProgressBar::Share(std::int64_t bytes) const {
    if (m_max <= 0) return 0;
    const std::int64_t position = std::clamp(m_position, 0, m_max);
    return bytes / m_max * position + bytes % m_max * position / m_max;
}

std::string PercentText(int percent) {
    return std::to_string(percent) + " %";
}

std::string BytesOfTotalText(std::int64_t done, std::int64_t total) {
    return SizeText(done) + " de " + SizeText(total);
}

std::string SpeedText(std::int64_t bytesPerSecond) {
    return bytesPerSecond < 0 ? std::string() : SizeText(bytesPerSecond) + "/s";
}

std::string TimeLeftText(std::int64_t seconds) {
    return seconds < 0 ? std::string() : "faltam " + ElapsedText(std::chrono::seconds(seconds));
}

namespace {

// The pieces of the figures' text, in the order they are shown.
std::vector<std::string> FigurePieces(const TRunFigures &figures) {
    std::vector<std::string> pieces{PercentText(figures.percent)};
    if (figures.bytesTotal > 0 || figures.percent == 100)
        pieces.push_back(BytesOfTotalText(figures.bytesDone, figures.bytesTotal));
    for (std::string piece : {SpeedText(figures.bytesPerSecond), TimeLeftText(figures.secondsLeft)})
        if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

} // namespace

std::string FiguresText(const TRunFigures &figures) {
    std::string text;
    for (const std::string &piece : FigurePieces(figures))
        text += (text.empty() ? "" : " · ") + piece;
    return text;
}

std::string ProgressLineText(const TRunProgress &progress, int width) {
    const TRunFigures &f = progress.figures;
    std::string bar(static_cast<std::size_t>(std::clamp(f.percent, 0, 100) / 5), '#');
    bar.resize(20, ' ');
    // Columns are characters; the line never reaches the last column, so
    // that the terminal does not wrap it. What does not fit goes whole, from
    // the end; a file's end says most, so its start goes first.
    const std::size_t room = static_cast<std::size_t>(std::max(width, 30)) - 1;
    std::u32string text = DecodeUtf8("[" + bar + "]");
    bool fits = true;
    auto add = [&](const std::string &separator, const std::string &piece) {
        const std::u32string more = DecodeUtf8(separator + piece);
        fits = fits && text.size() + more.size() <= room;
        if (fits) text += more;
    };
    std::string separator = " ";
    for (const std::string &piece : FigurePieces(f)) {
        add(separator, piece);
        separator = " · ";
    }
    if (!progress.status.empty()) add("  ", progress.status);
    if (fits && !f.currentFile.empty() && text.size() + 2 + 4 <= room) {
        std::u32string file = DecodeUtf8(f.currentFile);
        const std::size_t left = room - text.size() - 2;
        if (file.size() > left) file = U"\u2026" + file.substr(file.size() - (left - 1));
        text += U"  " + file;
    }
    return EncodeUtf8(text);
}

} // namespace rz
