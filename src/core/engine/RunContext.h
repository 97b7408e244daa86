#pragma once
// What a step of a backup run (engine/steps/) works with: where it reports
// (messages, status, byte figures, the caller's pump), the run's customer and
// settings, its cancel token and the meter of its figures. The steps know
// this context and nothing of the run object that calls them in order
// (TBackup, engine/Backup.h).
#include "engine/RunMessages.h"
#include "engine/RunProgress.h"
#include "engine/RunRecords.h"
#include "toolkit/CancelToken.h"
#include "toolkit/Sinks.h"

#include <string>

namespace rz {

// Where a step reports.
class IRunReporter {
public:
    virtual ~IRunReporter() = default;
    // A run message of that kind: shown, recorded for the report, an error counted.
    virtual void Message(TTipoMensagem kind, const std::string &text) = 0;
    // A message whose first characters give its kind.
    void Message(const std::string &text) { Message(TipoDaMensagem(text), text); }
    // The status text (a blank one keeps the last), then a progress report.
    virtual void Status(const std::string &text) = 0;
    // The text as a message (unless blank) and as the status.
    virtual void MessageAndStatus(const std::string &text) = 0;
    // The run's byte figures moved: the views hear of it when an update is due.
    virtual void FiguresMoved() = 0;
    // The caller's pending events run (and an update held back goes out when due).
    virtual void Pump() = 0;
    // The errors counted so far.
    virtual int Errors() const = 0;
    // The report of the run as it stands now.
    virtual std::string ReportHtml() = 0;
    // A copy of one file of the run, private to the user, cancellable; a
    // failure is told as an error of the run.
    virtual bool CopyFile(const std::string &source, const std::string &target) = 0;
};

struct TRunContext {
    IRunReporter &report;
    const TBackupCliente &customer;
    const TConfigBackup &config;
    const TCancelToken &cancel;
    TRunProgressMeter &figures;
    // Where the database tools are (with its trailing "/").
    std::string programFolder;

    bool Cancelled() const { return cancel.Cancelled(); }
    // The pump handed to the waits of the toolkit and the network clients.
    EventPump PumpFunction() const {
        IRunReporter *reporter = &report;
        return [reporter] { reporter->Pump(); };
    }
};

} // namespace rz
