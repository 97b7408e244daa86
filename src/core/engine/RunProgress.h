#pragma once
// The progress of a whole backup run as the views show it — the percent of
// the run, bytes done of the total, the speed, the time left and the file at
// hand — and the throttle that lets at most ten updates a second reach them.
//
// A run's work is counted in bytes, in parts that follow the order of the
// run: the single files copied into the staging folder, the database dumps
// (each estimated from its database file's size when that file is on this
// computer, counted as gbak writes it), the files read into the archive
// (estimated from a listing of the content when the run starts, then the
// builder's own count), the local copy, its read-back and the upload (each
// estimated from the bytes that go into the archive until the archive's size
// is known). A part that ends counts what it did: at the end of a run the
// bytes done are the total. The percent never goes back within a run, and
// says 100 only when the run has ended.
#include "toolkit/DateTime.h"
#include "toolkit/Sinks.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace rz {

enum class TRunPart { SingleFiles, Dumps, Archive, LocalCopy, ReadBack, Upload };
inline constexpr std::size_t RunPartCount = 6;

// The figures of a run at one moment.
struct TRunFigures {
    int percent = 0; // 0..100
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    std::int64_t bytesPerSecond = -1; // -1: not known yet
    std::int64_t secondsLeft = -1;    // -1: not known
    std::string currentFile;          // the file being read, copied or sent; empty between files
    friend bool operator==(const TRunFigures &, const TRunFigures &) = default;
};

// What a view shows of a run at one moment (a value: it crosses threads).
struct TRunProgress {
    int step = 0; // the run's Etapa, 0..6
    std::string status;
    int errors = 0;
    std::int32_t files = 0;         // single files copied
    std::int32_t databases = 0;     // databases dumped
    std::int32_t folders = 0;       // folders added to the archive
    std::int32_t archivedFiles = 0; // files in the archive so far
    std::int64_t bytes = 0;         // the run's TotalBytes
    std::int64_t archiveSize = 0;
    int taskPosition = 0; // the current task's bar
    int taskMax = 100;
    TRunFigures figures;
    bool last = false; // the run has ended: no update follows
};

class TRunProgressMeter {
public:
    // A new run: nothing done, nothing estimated.
    void Start();
    // The bytes a part not ended yet is expected to take.
    void Estimate(TRunPart part, std::int64_t bytes);
    // The bytes done in a part so far (its total grows to them when short).
    void SetDone(TRunPart part, std::int64_t bytes);
    void AddDone(TRunPart part, std::int64_t bytes) { SetDone(part, Done(part) + bytes); }
    std::int64_t Done(TRunPart part) const { return m_parts[Index(part)].done; }
    std::int64_t Total(TRunPart part) const;
    // The part has ended (or will not run): its total is what it did.
    void End(TRunPart part);
    // The run has ended: every part ends, the percent is 100.
    void EndRun();
    void SetCurrentFile(const std::string &file) { m_file = file; }

    // The figures at now; the speed is taken over the last few seconds of
    // the moments the figures were asked for.
    TRunFigures Figures(TSteadyTime now);

private:
    struct TPart {
        std::int64_t total = 0, done = 0;
        bool ended = false;
    };
    static std::size_t Index(TRunPart part) { return static_cast<std::size_t>(part); }
    std::array<TPart, RunPartCount> m_parts{};
    std::string m_file;
    int m_percent = 0;
    bool m_runEnded = false;
    std::deque<std::pair<TSteadyTime, std::int64_t>> m_samples;
};

// At most one update per interval of the steady clock (ten a second).
class TUpdateThrottle {
public:
    static constexpr std::chrono::milliseconds Interval{100};
    void Reset() { m_last.reset(); }
    bool Due(TSteadyTime now) const { return !m_last || now - *m_last >= Interval || now < *m_last; }
    void Passed(TSteadyTime now) { m_last = now; }

private:
    std::optional<TSteadyTime> m_last;
};

// A progress bar that passes everything on to another (or to none) and
// tells after each move: the run reads a task's share of its bytes from it.
class TWatchedProgressBar : public IProgressBar {
public:
    TWatchedProgressBar(IProgressBar *inner, std::function<void(const TWatchedProgressBar &)> moved)
        : m_inner(inner), m_moved(std::move(moved)) {}
    void SetMax(int max) override;
    void SetPosition(int position) override;
    int Max() const override { return m_max; }
    int Position() const override { return m_position; }
    // The share of bytes the bar stands for (0 before the bar has a maximum).
    std::int64_t Share(std::int64_t bytes) const;

private:
    IProgressBar *m_inner;
    std::function<void(const TWatchedProgressBar &)> m_moved;
    int m_max = 0;
    int m_position = 0;
};

// Texts of the figures, as both programs show them.
std::string PercentText(int percent);                                // "37 %"
std::string BytesOfTotalText(std::int64_t done, std::int64_t total); // "120,5 MB de 325 MB"
std::string SpeedText(std::int64_t bytesPerSecond);                  // "45,2 MB/s"; empty when not known
std::string TimeLeftText(std::int64_t seconds); // "faltam 00:01:05"; empty when not known
// "37 % · 120,5 MB de 325 MB · 45,2 MB/s · faltam 00:01:05", without what is not known.
std::string FiguresText(const TRunFigures &figures);
// The terminal's progress line, shorter than width columns (at least 30): a
// bar, the figures, the status and the file at hand; what does not fit is
// left out whole from the end, and a file too long loses its start.
std::string ProgressLineText(const TRunProgress &progress, int width);

} // namespace rz
