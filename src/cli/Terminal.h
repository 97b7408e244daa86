#pragma once
// Output of run messages in a terminal: styled by kind when standard output is
// a terminal, plain text when it is piped; a live progress line on standard
// error. Attached to a backup run, the line shows the figures of the whole
// run with each update the engine sends (at most ten a second); otherwise
// (a check, a restore, a run of another program) the bar of the task at hand.
#include "engine/Backup.h"

#include <chrono>
#include <string>

namespace rz::cli {

class TTerminalOutput : public IProgressBar {
public:
    TTerminalOutput();
    void Attach(TBackup &backup);
    void Line(TTipoMensagem kind, const std::string &line);

    void SetMax(int max) override;
    void SetPosition(int position) override;
    int Max() const override { return m_max; }
    int Position() const override { return m_position; }

    void ClearProgress();
    // The text beside the bar (the run's current step).
    void SetStatus(const std::string &status);
    // Draws the progress line of a run's update.
    void ShowProgress(const TRunProgress &progress);

private:
    void DrawProgress(bool force);
    bool m_runFigures = false; // attached to a run: its updates draw the line
    bool m_styled = false;
    bool m_progress = false;
    bool m_progressShown = false;
    int m_max = 100;
    int m_position = 0;
    std::string m_status;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// The columns of the terminal on standard error (80 when it does not say).
int TerminalColumns();

} // namespace rz::cli
