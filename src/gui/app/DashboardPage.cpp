/*
 * Builds the dashboard's widgets once, in the constructor; after that the setters only change
 * texts, colours and visibility. For most values the label itself is the store, and the getters
 * read the text back from it. Two things are kept beside the widgets: the outcome, from which
 * showOutcome() derives picture, band and error button together, and the verdict text without its
 * padding. The constructor ends by calling two of its own setters, so the start state goes through
 * the same code as later changes.
 */
#include "app/DashboardPage.h"

#include "settings/Dm.h"
#include "settings/Validation.h"
#include "toolkit/BaseWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <type_traits>

namespace rz {

namespace {

// showOutcome() switches the outcome band between the first two colours; BandBlue is given once to
// the other band and stays.
const QColor SuccessGreen(30, 132, 73);
const QColor ErrorRed(192, 57, 43);
const QColor BandBlue(46, 134, 193);
// The settings verdict's looks.
const QColor VerdictOkText(0xF0, 0xF0, 0xF0);
// Put into the verdict's palette for good verdicts too, but painted only while the label fills its
// background, which it does for a problem.
const QColor VerdictProblemBack(255, 70, 70);

// A value label that survives a restart; its caption is its accessible
// description, so that a screen reader says what the number is.
QLabel *KeptLabel(const char *objectName, const QString &text, const QString &caption, QWidget *parent) {
    // The object name is read as Latin-1, so it must stay plain ASCII. An empty caption leaves the
    // label without a description; the caption labels of the details grid use that.
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleDescription(caption);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetTag(label, KeptValueTag);
    return label;
}

// The text is used only when Widget is QLabel. The choice must be made at compile time, because a
// plain QWidget has no setText() and an ordinary if would not compile.
template <typename Widget = QLabel> Widget *Band(const QString &text, const QColor &colour, QWidget *parent) {
    auto *band = new Widget(parent);
    if constexpr (std::is_same_v<Widget, QLabel>) band->setText(text);
    // Without this a plain child widget leaves its background unpainted and the Window colour set
    // below would not show.
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(palette);
    QFont bold = band->font();
    bold.setBold(true);
    band->setFont(bold);
    band->setMinimumHeight(26);
    return band;
}

// The fixed 52 pixel frame around a 48 pixel picture gives the three outcome pictures the same
// size, so swapping them does not shift the texts beside them.
QLabel *Picture(const QString &resource, QWidget *parent) {
    auto *picture = new QLabel(parent);
    picture->setPixmap(QIcon(resource).pixmap(48, 48));
    picture->setFixedSize(52, 52);
    picture->setAlignment(Qt::AlignCenter);
    return picture;
}

QString YesNo(bool value) {
    return value ? QStringLiteral("Sim") : QStringLiteral("Não");
}

} // namespace

// setSettingsVerdict() recognises the checking state by comparing with this text, so callers must
// take the wording from here; a differently worded copy would be shown as a problem.
QString DashboardPage::SettingsCheckingText() {
    return QStringLiteral("Verificando as configurações...");
}

DashboardPage::DashboardPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmDashboard"));

    // Último Backup: picture, date text, archive size.
    auto *last = new QGroupBox(QStringLiteral("Último Backup"), this);
    last->setObjectName(QStringLiteral("gbUltimoBackup"));
    m_successPicture = Picture(QStringLiteral(":/icons/backup-success.svg"), last);
    m_successPicture->setObjectName(QStringLiteral("imgSucesso"));
    m_successPicture->setAccessibleName(QStringLiteral("Backup realizado com sucesso"));
    m_errorPicture = Picture(QStringLiteral(":/icons/backup-error.svg"), last);
    m_errorPicture->setObjectName(QStringLiteral("imgErro"));
    m_errorPicture->setAccessibleName(QStringLiteral("Backup com erros"));
    m_errorPicture->hide();
    m_nonePicture = Picture(QStringLiteral(":/icons/backup-none.svg"), last);
    m_nonePicture->setObjectName(QStringLiteral("imgNenhum"));
    m_nonePicture->setAccessibleName(QString::fromUtf8(NoBackupYetText));
    m_successPicture->hide();
    m_lastBackup = new QLabel(QStringLiteral("Nenhum backup realizado!"), last);
    m_lastBackup->setObjectName(QStringLiteral("lbUltimoBackup"));
    m_lastBackup->setAccessibleDescription(QStringLiteral("Último Backup"));
    // Used again for the times text below, so both headline texts share one look: a base size of 9
    // points becomes 11, bold.
    QFont large = m_lastBackup->font();
    large.setPointSize(large.pointSize() + 2);
    large.setBold(true);
    m_lastBackup->setFont(large);
    m_archiveSize = KeptLabel("lbTamanho", QStringLiteral("0 B"), QStringLiteral("Tamanho do backup"), last);
    auto *lastTexts = new QVBoxLayout;
    lastTexts->addStretch(1);
    lastTexts->addWidget(m_lastBackup);
    lastTexts->addWidget(m_archiveSize);
    lastTexts->addStretch(1);
    auto *lastLayout = new QHBoxLayout(last);
    lastLayout->setSpacing(10);
    lastLayout->addWidget(m_successPicture);
    lastLayout->addWidget(m_errorPicture);
    lastLayout->addWidget(m_nonePicture);
    lastLayout->addLayout(lastTexts, 1);

    // Agendamentos: the times text.
    auto *schedule = new QGroupBox(QStringLiteral("Agendamentos"), this);
    schedule->setObjectName(QStringLiteral("gbAgendamentos"));
    m_times = KeptLabel("lbHorarios", QString(), QStringLiteral("Agendamentos"), schedule);
    m_times->setFont(large);
    m_times->setWordWrap(true);
    auto *scheduleLayout = new QVBoxLayout(schedule);
    scheduleLayout->addWidget(m_times, 1, Qt::AlignVCenter);

    // Conteúdo do Backup: what the last run added.
    auto *content = new QGroupBox(QStringLiteral("Conteúdo do Backup"), this);
    content->setObjectName(QStringLiteral("gbConteudo"));
    m_files = KeptLabel("lbArquivos", QStringLiteral("0"), QStringLiteral("Arquivos"), content);
    m_folders = KeptLabel("lbPastas", QStringLiteral("0"), QStringLiteral("Pastas"), content);
    m_databases = KeptLabel("lbBancos", QStringLiteral("0"), QStringLiteral("Bancos"), content);
    auto *contentLayout = new QGridLayout(content);
    contentLayout->setHorizontalSpacing(12);
    int row = 0;
    // The pairs hold copies of the label pointers, so the three labels must exist before this
    // loop. After it, row is 3 and has to be reset before the details grid reuses it.
    for (auto [caption, value] :
         {std::pair{QStringLiteral("Arquivos"), m_files}, std::pair{QStringLiteral("Pastas"), m_folders},
          std::pair{QStringLiteral("Bancos"), m_databases}}) {
        contentLayout->addWidget(new QLabel(caption, content), row, 0);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        contentLayout->addWidget(value, row, 1);
        ++row;
    }

    auto *panels = new QHBoxLayout;
    // Width is shared 5:3:3. A row of 1116 pixels less two gaps of 8 leaves 1100, which gives 500,
    // 300 and 300 unless a panel's minimum size needs more.
    panels->setSpacing(8);
    panels->addWidget(last, 5);
    panels->addWidget(schedule, 3);
    panels->addWidget(content, 3);

    // The outcome band: its text, and on the error band the way to the errors.
    m_band = Band<QWidget>({}, SuccessGreen, this);
    m_band->setObjectName(QStringLiteral("pnStatus"));
    m_bandText = new QLabel(m_band);
    m_bandText->setObjectName(QStringLiteral("lbStatus"));
    m_bandText->setFont(m_band->font());
    m_showErrors = new QPushButton(QStringLiteral("Ver erros"), m_band);
    m_showErrors->setObjectName(QStringLiteral("btVerErros"));
    m_showErrors->setCursor(Qt::PointingHandCursor);
    // Keeps the Enter key from pressing this button by default should the page sit inside a
    // dialog.
    m_showErrors->setAutoDefault(false);
    // Signal to signal: the page only passes the click on, and whoever listens decides where the
    // errors are shown.
    connect(m_showErrors, &QPushButton::clicked, this, &DashboardPage::showErrorsRequested);
    auto *bandLayout = new QHBoxLayout(m_band);
    bandLayout->setContentsMargins(0, 2, 4, 2);
    bandLayout->addWidget(m_bandText, 1);
    bandLayout->addWidget(m_showErrors);
    m_overdue = new QLabel(this);
    m_overdue->setObjectName(QStringLiteral("lbSemBackup"));
    // The same red as ErrorRed (192, 57, 43), written in hex for the style sheet;
    // setDestinationSpace() repeats it, so a change of shade has to be made in all three places.
    m_overdue->setStyleSheet(QStringLiteral("color: #c0392b;"));
    QFont overdueFont = m_overdue->font();
    overdueFont.setBold(true);
    overdueFont.setPointSize(overdueFont.pointSize() + 1);
    m_overdue->setFont(overdueFont);
    m_overdue->setWordWrap(true);
    m_overdue->hide();

    // Outras informações: the customer's main settings and the settings verdict.
    auto *other = Band(QStringLiteral("  Outras informações"), BandBlue, this);
    other->setObjectName(QStringLiteral("pnOutras"));
    // As a child of the blue band the label inherits its white text and bold font, which is why
    // setSettingsVerdict() sets weight and text colour explicitly in both cases.
    m_verdict = new QLabel(other);
    m_verdict->setObjectName(QStringLiteral("lbVerificacao"));
    m_verdict->setAccessibleDescription(QStringLiteral("Situação das configurações"));
    m_verdict->setMinimumHeight(20);
    auto *otherLayout = new QHBoxLayout(other);
    otherLayout->setContentsMargins(0, 0, 8, 0);
    otherLayout->addStretch(1);
    otherLayout->addWidget(m_verdict);

    auto *details = new QGridLayout;
    details->setContentsMargins(8, 4, 8, 4);
    details->setHorizontalSpacing(12);
    details->setVerticalSpacing(6);
    // value points to the member pointer, not to a label: the loop below creates each label and
    // stores it through this address, so the members are not usable before it has run.
    struct Detail {
        const char *captionName, *caption, *valueName;
        QLabel **value;
    };
    const Detail rows[] = {{"lbCapEmpresa", "Empresa:", "lbEmpresa", &m_name},
                           {"lbCapCnpj", "CNPJ:", "lbCnpj", &m_document},
                           {"lbCapNuvem", "Backup na nuvem:", "lbNuvem", &m_cloud},
                           {"lbCapEmail", "Enviar notificação:", "lbEmail", &m_email}};
    row = 0;
    for (const Detail &detail : rows) {
        // Captions such as "Enviar notificação:" hold non-ASCII letters, so they are decoded as
        // UTF-8, unlike the object names.
        const QString caption = QString::fromUtf8(detail.caption);
        auto *captionLabel = KeptLabel(detail.captionName, caption, QString(), this);
        QFont bold = captionLabel->font();
        bold.setBold(true);
        captionLabel->setFont(bold);
        *detail.value = KeptLabel(detail.valueName, QString(), caption, this);
        details->addWidget(captionLabel, row, 0);
        details->addWidget(*detail.value, row, 1);
        ++row;
    }
    // Read again at every refresh, never kept: a drive may be swapped meanwhile.
    const QString spaceCaption = QStringLiteral("Espaço livre no destino:");
    auto *spaceCaptionLabel = new QLabel(spaceCaption, this);
    spaceCaptionLabel->setObjectName(QStringLiteral("lbCapEspacoDestino"));
    QFont bold = spaceCaptionLabel->font();
    bold.setBold(true);
    spaceCaptionLabel->setFont(bold);
    m_space = new QLabel(QStringLiteral("Desconhecido"), this);
    m_space->setObjectName(QStringLiteral("lbEspacoDestino"));
    m_space->setAccessibleDescription(spaceCaption);
    m_space->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // row is 4 here, the first free row after the four details in rows 0 to 3.
    details->addWidget(spaceCaptionLabel, row, 0);
    details->addWidget(m_space, row, 1);
    details->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(panels);
    layout->addWidget(m_band);
    layout->addWidget(m_overdue);
    layout->addSpacing(4);
    layout->addWidget(other);
    layout->addLayout(details);
    layout->addStretch(1);

    // These calls come last because they reach the verdict label, the pictures, the band, its text
    // and its button, all of which must exist by now.
    setSettingsVerdict(SettingsCheckingText());
    showOutcome(TBackupOutcome::NoBackup);
}

void DashboardPage::setLastBackupText(const QString &text) {
    m_lastBackup->setText(text);
}

void DashboardPage::setArchiveSizeText(const QString &text) {
    m_archiveSize->setText(text);
}

void DashboardPage::setTimesText(const QString &text) {
    m_times->setText(text);
}

void DashboardPage::setContentCounts(const QString &files, const QString &folders, const QString &databases) {
    m_files->setText(files);
    m_folders->setText(folders);
    m_databases->setText(databases);
}

// Copies the values out of the row. The labels do not follow later changes of the configuration,
// so it has to be called again after one.
void DashboardPage::showSettings(const TConfigRow &config) {
    m_name->setText(QString::fromStdString(config.Nome));
    m_document->setText(QString::fromStdString(config.Cnpj));
    m_cloud->setText(YesNo(config.BackEnviar));
    m_email->setText(YesNo(config.EmailEnviar));
}

void DashboardPage::setSettingsVerdict(const QString &text) {
    // Skips a repeated verdict. The second test lets the very first call through even with an
    // empty text, when m_verdictText is empty as well; afterwards the label holds at least the
    // four padding spaces and is never empty.
    if (m_verdictText == text && !m_verdict->text().isEmpty()) return;
    m_verdictText = text;
    m_verdict->setText(QStringLiteral("  ") + text + QStringLiteral("  "));
    m_verdict->setAccessibleName(text);
    // The verdict is judged by its wording alone: anything but these two texts, an empty one
    // included, gets the problem look.
    const bool fine = text == QString::fromUtf8(msg::SettingsOk) || text == SettingsCheckingText();
    QPalette palette = m_verdict->palette();
    palette.setColor(QPalette::WindowText, fine ? VerdictOkText : QColor(Qt::white));
    palette.setColor(QPalette::Window, VerdictProblemBack);
    m_verdict->setPalette(palette);
    m_verdict->setAutoFillBackground(!fine);
    QFont face = m_verdict->font();
    face.setBold(!fine);
    m_verdict->setFont(face);
}

// The pictures and the error button follow the outcome directly, while the band's visibility, text
// and colour come from BackupOutcomeBand(). The button sits inside the band, so it can be seen
// only when the band is shown too.
void DashboardPage::showOutcome(TBackupOutcome outcome) {
    m_outcome = outcome;
    m_successPicture->setVisible(outcome == TBackupOutcome::Success);
    m_errorPicture->setVisible(outcome == TBackupOutcome::Errors);
    m_nonePicture->setVisible(outcome == TBackupOutcome::NoBackup);
    const TBackupOutcomeBand band = BackupOutcomeBand(outcome);
    m_band->setVisible(band.Shown);
    m_bandText->setText(QString::fromStdString(band.Text));
    m_showErrors->setVisible(outcome == TBackupOutcome::Errors);
    QPalette palette = m_band->palette();
    // Only the background role changes; the white text set by Band() stays in the palette.
    palette.setColor(QPalette::Window, band.Success ? SuccessGreen : ErrorRed);
    m_band->setPalette(palette);
}

// Decided from the stored outcome and not from widget visibility, so the answer also holds while
// the page itself is not on screen.
QLabel *DashboardPage::outcomePicture() const {
    switch (m_outcome) {
    case TBackupOutcome::Success:
        return m_successPicture;
    case TBackupOutcome::Errors:
        return m_errorPicture;
    default:
        return m_nonePicture;
    }
}

// An empty text withdraws the warning and hides its label, so it takes no room in the layout.
void DashboardPage::setOverdueWarning(const QString &text) {
    m_overdue->setText(text);
    m_overdue->setAccessibleName(text);
    m_overdue->setVisible(!text.isEmpty());
}

void DashboardPage::setDestinationSpace(const QString &text, bool warning) {
    m_spaceWarns = warning;
    m_space->setText(text);
    m_space->setAccessibleName(text);
    // The empty style sheet removes the red and bold of an earlier warning.
    m_space->setStyleSheet(warning ? QStringLiteral("color: #c0392b; font-weight: bold;") : QString());
}

QString DashboardPage::destinationSpaceText() const {
    return m_space->text();
}

QString DashboardPage::overdueWarning() const {
    // isHidden() tells whether the label itself was hidden, where isVisible() would also be false
    // while the page or window is not shown. A warning set on a page in the background is
    // therefore still returned.
    return m_overdue->isHidden() ? QString() : m_overdue->text();
}

QString DashboardPage::lastBackupText() const {
    return m_lastBackup->text();
}
QString DashboardPage::archiveSizeText() const {
    return m_archiveSize->text();
}
QString DashboardPage::timesText() const {
    return m_times->text();
}
QString DashboardPage::settingsVerdict() const {
    // Without the two spaces the label adds on either side, so it can be compared with the text
    // that was passed in.
    return m_verdictText;
}
QString DashboardPage::bandText() const {
    // Tests the band's own hidden flag, as overdueWarning() does: empty when the outcome shows no
    // band, even if its label still holds a text.
    return m_band->isHidden() ? QString() : m_bandText->text();
}

} // namespace rz
