#pragma once
// The "Backup" page of the main window: the start and cancel buttons and
// three sub-pages — "Resumo" (status text, the task and total progress bars,
// the run's counters), "Mensagens" (the run's message log) and "E-mail
// enviado" (the last run's HTML report, hidden until a run produced one).
// The page only shows: the window decides when a run starts and ends.
#include "engine/RunProgress.h"

#include <QWidget>

class QFormLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextBrowser;

namespace rz {

class MessageView;
struct RunProgress;

class BackupPage : public QWidget {
    Q_OBJECT
public:
    enum SubPage { SummaryPage, MessagesPage, ReportPage };

    explicit BackupPage(QWidget *parent = nullptr);

    QPushButton *startButton() const { return m_start; }
    QPushButton *cancelButton() const { return m_cancel; }
    MessageView *messageView() const { return m_messages; }
    QTabWidget *subPages() const { return m_tabs; }
    QTextBrowser *reportView() const { return m_report; }
    QProgressBar *taskBar() const { return m_taskBar; }
    QProgressBar *totalBar() const { return m_totalBar; }

    // Buttons and sub-page for a run about to start: start off, cancel on,
    // total bar at 0 %, no figures, status text green; "Mensagens" shown
    // (and the log focused) when showMessages, else "Resumo".
    void prepareForRun(bool showMessages);
    // A progress snapshot of the running engine: the task bar, the whole
    // run's percent on the total bar and its figures under the bars.
    void showProgress(const RunProgress &progress);
    // Both bars back to 0, no figures.
    void resetBars();
    // Start on, cancel off (in every case after a run, refused ones included).
    void setRunActive(bool active);
    // Shows the report file and makes its sub-page's tab visible.
    void showReport(const QString &htmlFile);
    bool reportTabVisible() const;

    QString statusText() const;
    QString filesText() const;
    QString bytesText() const;
    QString errorsText() const;
    // Under the bars: "37 % · 120,5 MB de 325 MB · 45,2 MB/s · faltam 00:01:05"
    // (empty between runs), and the file at hand (whole; the label shortens it).
    QString figuresText() const;
    QString currentFileText() const;
    // The text of the run's first error, under the error count ("Primeiro
    // erro:", kept across restarts); empty when the run had none.
    QString firstErrorText() const;
    void setFirstError(const QString &text);
    // Shows "Mensagens" with the first error line in view; false when the
    // view holds no error line.
    bool showFirstErrorMessage();

signals:
    void startRequested();
    void cancelRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showFigures(const TRunFigures &figures);
    void elideCurrentFile();
    void loadReport();
    void updateFirstErrorRow();

    QString m_reportFile; // shown when its tab is chosen
    QLabel *m_status = nullptr;
    QProgressBar *m_taskBar = nullptr;
    QProgressBar *m_totalBar = nullptr;
    QLabel *m_figures = nullptr;
    QLabel *m_currentFile = nullptr;
    QString m_currentFilePath;
    QLabel *m_files = nullptr;
    QLabel *m_bytes = nullptr;
    QLabel *m_errors = nullptr;
    QLabel *m_firstError = nullptr;
    QFormLayout *m_counters = nullptr;
    MessageView *m_messages = nullptr;
    QTextBrowser *m_report = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_reportPage = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace rz
