/*
 * Builds the page that shows a backup run: tabs for the summary, the messages and the report,
 * beside the start and cancel buttons. The buttons only emit signals, so whoever owns the page
 * starts or stops the run and reports back through prepareForRun, showProgress and setRunActive.
 * The first error arrives from the message view rather than with the progress, and its row is
 * hidden while it has no text. A report is only remembered by showReport; loadReport reads it once
 * its tab is the current one.
 */
#include "app/BackupPage.h"

#include "app/BackupRunner.h"
#include "controls/MessageView.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace rz {

namespace {

const QColor StatusGreen(30, 132, 73);
const QColor StatusRed(192, 57, 43);

// The visible caption is a separate label of the form, so it is repeated here as the accessible
// description of the value.
QLabel *CounterLabel(const char *objectName, const QString &text, const QString &caption, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleDescription(caption);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    SetTag(label, KeptValueTag);
    return label;
}

QProgressBar *Bar(const char *objectName, const QString &caption, QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(objectName));
    bar->setAccessibleName(caption);
    bar->setAccessibleDescription(caption);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// Changes a copy of the label's own palette and only its WindowText role, so its other colours
// stay as they were.
void SetTextColour(QLabel *label, const QColor &colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

BackupPage::BackupPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmBackup"));

    // Resumo.
    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("tsResumo"));
    auto *progressFrame = new QGroupBox(QStringLiteral("Informações do backup"), summary);
    m_status = new QLabel(QStringLiteral(" "), progressFrame);
    m_status->setObjectName(QStringLiteral("lbStatus"));
    m_status->setAccessibleDescription(QStringLiteral("Informações do backup"));
    m_status->setWordWrap(true);
    QFont statusFont = m_status->font();
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    SetTextColour(m_status, StatusGreen);
    m_taskBar = Bar("pbTarefa", QStringLiteral("Progresso da tarefa atual"), progressFrame);
    m_totalBar = Bar("pbTotal", QStringLiteral("Progresso total do backup"), progressFrame);
    // The whole run in percent, as the figures under it say.
    m_totalBar->setRange(0, 100);
    m_figures = new QLabel(progressFrame);
    m_figures->setObjectName(QStringLiteral("lbAndamento"));
    m_figures->setAccessibleDescription(QStringLiteral("Andamento do backup"));
    m_figures->setTextFormat(Qt::PlainText);
    m_currentFile = new QLabel(progressFrame);
    m_currentFile->setObjectName(QStringLiteral("lbArquivoAtual"));
    m_currentFile->setAccessibleDescription(QStringLiteral("Arquivo atual"));
    // Paths are shown literally: a QLabel left to detect the format could take a name with tags in
    // it for rich text.
    m_currentFile->setTextFormat(Qt::PlainText);
    m_currentFile->setMinimumWidth(1); // a long path never widens the window
    auto *progressLayout = new QVBoxLayout(progressFrame);
    progressLayout->setSpacing(6);
    progressLayout->addWidget(m_status);
    progressLayout->addSpacing(4);
    progressLayout->addWidget(new QLabel(QStringLiteral("Progresso da tarefa atual"), progressFrame));
    progressLayout->addWidget(m_taskBar);
    progressLayout->addWidget(new QLabel(QStringLiteral("Progresso total do backup"), progressFrame));
    progressLayout->addWidget(m_totalBar);
    progressLayout->addWidget(m_figures);
    progressLayout->addWidget(m_currentFile);

    auto *countersFrame = new QGroupBox(QStringLiteral("INFORMAÇÕES DO BACKUP"), summary);
    m_files = CounterLabel("lbCompactados", QStringLiteral("0"), QStringLiteral("Arquivos compactados:"),
                           countersFrame);
    m_bytes = CounterLabel("lbCopiados", QStringLiteral("0 B"), QStringLiteral("Total de bytes copiados:"),
                           countersFrame);
    m_errors =
        CounterLabel("lbErros", QStringLiteral("0"), QStringLiteral("Erros encontrados:"), countersFrame);
    m_firstError = CounterLabel("lbPrimeiroErro", QString(), QStringLiteral("Primeiro erro:"), countersFrame);
    // Undoes the right alignment CounterLabel gives to numbers: this value is a text that may wrap
    // over several lines.
    m_firstError->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_firstError->setWordWrap(true);
    m_firstError->setTextFormat(Qt::PlainText);
    m_firstError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetTextColour(m_firstError, StatusRed);
    auto *counters = new QFormLayout(countersFrame);
    counters->setHorizontalSpacing(24);
    counters->setVerticalSpacing(6);
    counters->addRow(QStringLiteral("Arquivos compactados:"), m_files);
    counters->addRow(QStringLiteral("Total de bytes copiados:"), m_bytes);
    counters->addRow(QStringLiteral("Erros encontrados:"), m_errors);
    counters->addRow(QStringLiteral("Primeiro erro:"), m_firstError);
    // Kept because updateFirstErrorRow hides a whole row, caption included, through the form
    // layout.
    m_counters = counters;

    auto *summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(8, 8, 8, 8);
    summaryLayout->setSpacing(8);
    summaryLayout->addWidget(progressFrame);
    summaryLayout->addWidget(countersFrame);
    summaryLayout->addStretch(1);

    // Mensagens.
    m_messages = new MessageView;
    m_messages->setObjectName(QStringLiteral("mmMensagens"));
    m_messages->setAccessibleName(QStringLiteral("Mensagens"));
    connect(m_messages, &MessageView::firstErrorAppended, this, &BackupPage::setFirstError);

    // E-mail enviado.
    m_report = new QTextBrowser;
    m_report->setObjectName(QStringLiteral("wbEmail"));
    m_report->setAccessibleName(QStringLiteral("E-mail enviado"));
    // A click on a link must not make the browser replace the report with the link's target.
    m_report->setOpenLinks(false);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pgBackup"));
    // The tabs are addressed by SummaryPage, MessagesPage and ReportPage as indexes, so the order
    // of these calls has to agree with those constants.
    m_tabs->addTab(summary, QStringLiteral("Resumo"));
    m_tabs->addTab(m_messages, QStringLiteral("Mensagens"));
    m_tabs->addTab(m_report, QStringLiteral("E-mail enviado"));
    m_tabs->setTabVisible(ReportPage, false);
    // Runs only when the current tab really changes. Code that selects a tab which may already be
    // current has to set the focus or load the report itself, as prepareForRun,
    // showFirstErrorMessage and showReport do.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == MessagesPage) m_messages->setFocus();
        if (index == ReportPage) loadReport();
    });

    m_start = new QPushButton(QStringLiteral("Executar Backup (F9)"), this);
    m_start->setObjectName(QStringLiteral("btExecutar"));
    m_start->setIcon(QIcon(QStringLiteral(":/icons/tray-running.svg")));
    m_start->setMinimumHeight(34);
    m_cancel = new QPushButton(QStringLiteral("Ca&ncelar"), this);
    m_cancel->setObjectName(QStringLiteral("btCancelar"));
    m_cancel->setMinimumHeight(34);
    m_cancel->setEnabled(false);
    connect(m_start, &QPushButton::clicked, this, &BackupPage::startRequested);
    connect(m_cancel, &QPushButton::clicked, this, &BackupPage::cancelRequested);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
}

// Called before a run's first progress. The counters and the task bar keep their last values until
// showProgress overwrites them.
void BackupPage::prepareForRun(bool showMessages) {
    setRunActive(true);
    m_tabs->setCurrentIndex(showMessages ? MessagesPage : SummaryPage);
    if (showMessages) m_messages->setFocus();
    setFirstError({});
    m_totalBar->setValue(0);
    showFigures(TRunFigures{});
    SetTextColour(m_status, StatusGreen);
}

// Each call writes the values it is given outright and adds nothing up, so a repeated or skipped
// progress does not distort the counters.
void BackupPage::showProgress(const RunProgress &progress) {
    m_files->setText(QString::fromStdString(FormatInt(progress.totalFiles)));
    m_bytes->setText(QString::fromStdString(SizeText(progress.totalBytes)));
    m_errors->setText(QString::number(progress.errors));
    if (m_status->text() != progress.status) m_status->setText(progress.status);
    // Up to step 5 the colour stays as it was, even with errors. From step 6 on the error count
    // decides: 2 errors give red, 0 give green.
    if (progress.step > 5) SetTextColour(m_status, progress.errors > 0 ? StatusRed : StatusGreen);
    // A maximum of 0 would turn a QProgressBar into its endless busy animation, so a task without
    // a known size gets 100.
    const int taskMax = progress.taskMax > 0 ? progress.taskMax : 100;
    // The range goes before the value because QProgressBar ignores a value outside its range: with
    // the maximum still at 100, position 180 of 250 would be dropped. The clamp below serves the
    // same end, turning 300 of 250 into 250.
    if (m_taskBar->maximum() != taskMax) m_taskBar->setRange(0, taskMax);
    m_taskBar->setValue(qBound(0, progress.taskPosition, taskMax));
    m_totalBar->setValue(qBound(0, progress.figures.percent, m_totalBar->maximum()));
    showFigures(progress.figures);
}

// The line of figures stays blank until there is a percentage or a total: 0 percent of 5000 bytes
// is shown, 0 percent of 0 bytes is not.
void BackupPage::showFigures(const TRunFigures &figures) {
    const bool running = figures.percent > 0 || figures.bytesTotal > 0;
    const QString text = running ? QString::fromStdString(FiguresText(figures)) : QString();
    if (m_figures->text() != text) m_figures->setText(text);
    // The full path is kept apart from the label, whose text may be shortened; the tooltip,
    // currentFileText and each new eliding start from it.
    m_currentFilePath = QString::fromStdString(figures.currentFile);
    elideCurrentFile();
}

// The end of a long path says most: its middle gives way.
void BackupPage::elideCurrentFile() {
    // A label with no useful width yet (1 pixel or less) is elided as if it had 400, otherwise
    // nearly nothing of the path would remain.
    const int width = m_currentFile->width() > 1 ? m_currentFile->width() : 400;
    const QString text = m_currentFile->fontMetrics().elidedText(m_currentFilePath, Qt::ElideMiddle, width);
    if (m_currentFile->text() != text) m_currentFile->setText(text);
    m_currentFile->setToolTip(m_currentFilePath);
}

// Clears only the bars, the figures and the current file; the counters, the status and the first
// error stay readable.
void BackupPage::resetBars() {
    m_taskBar->setValue(0);
    m_totalBar->setValue(0);
    showFigures(TRunFigures{});
}

QString BackupPage::figuresText() const {
    return m_figures->text();
}

QString BackupPage::currentFileText() const {
    return m_currentFilePath;
}

void BackupPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Elides again from the full path, so a wider window brings back what a narrow one cut out.
    elideCurrentFile();
}

void BackupPage::setRunActive(bool active) {
    m_start->setEnabled(!active);
    m_cancel->setEnabled(active);
}

void BackupPage::showReport(const QString &htmlFile) {
    if (!QFileInfo::exists(htmlFile)) return; // no report to show: the tab keeps its state
    m_reportFile = htmlFile;
    // The previous report must not stand under the new one's tab until the new file is read.
    m_report->clear();
    m_tabs->setTabVisible(ReportPage, true);
    // With the tab already open no currentChanged will come, so the report is loaded here.
    if (m_tabs->currentIndex() == ReportPage) loadReport();
}

// The report of a long run is large: it is read when its tab is shown.
void BackupPage::loadReport() {
    // Empty means nothing new since the last load: what the tab shows stays.
    if (m_reportFile.isEmpty()) return;
    // The name is taken out before the read, so coming back to the tab does not read the file
    // again. A failed read is not retried either, until showReport names a file anew.
    const QString file = std::exchange(m_reportFile, QString());
    std::string html;
    try {
        // The report's bytes are Windows-1252, while QString::fromStdString below expects UTF-8.
        html = Win1252ToUtf8(ReadFileBytes(file.toStdString()));
    } catch (const std::exception &e) {
        m_report->setPlainText(
            QStringLiteral("Não foi possível ler o relatório %1: %2").arg(file, QString::fromUtf8(e.what())));
        return;
    }
    // Set before the HTML, so that relative names in the report, such as images, are looked up in
    // the report's own folder.
    m_report->setSearchPaths({QFileInfo(file).absolutePath()});
    m_report->setHtml(QString::fromStdString(html));
}

bool BackupPage::reportTabVisible() const {
    return m_tabs->isTabVisible(ReportPage);
}

QString BackupPage::statusText() const {
    return m_status->text();
}
QString BackupPage::filesText() const {
    return m_files->text();
}
QString BackupPage::bytesText() const {
    return m_bytes->text();
}
QString BackupPage::errorsText() const {
    return m_errors->text();
}

QString BackupPage::firstErrorText() const {
    return m_firstError->text();
}

// The text changes together with the row's visibility: an empty text, as prepareForRun passes,
// hides the row.
void BackupPage::setFirstError(const QString &text) {
    m_firstError->setText(text);
    updateFirstErrorRow();
}

void BackupPage::updateFirstErrorRow() {
    m_counters->setRowVisible(m_firstError, !m_firstError->text().isEmpty());
}

void BackupPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateFirstErrorRow(); // the kept text was restored after the page was built
}

bool BackupPage::showFirstErrorMessage() {
    m_tabs->setCurrentIndex(MessagesPage);
    // Needed when the messages tab was already current, since the tab handler does not run then.
    m_messages->setFocus();
    return m_messages->showFirstError();
}

} // namespace rz
