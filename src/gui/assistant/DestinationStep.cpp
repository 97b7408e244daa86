/*
 * Lets the user choose where the archives go, how long they are kept, whether they also go to the
 * cloud and whether they are encrypted. Both kinds of place end in one text, m_folder: picking a
 * drive writes its path there, and chosenFolder() reads it for check() and store(). applyChoice()
 * derives the enabled state of the controls from the radio buttons and boxes, and runs after each
 * change of them. The free space is read in the background, one reading at a time, whenever the
 * folder text settles or the step is entered. Settings come from the Config row and the program's
 * ini file, and store() writes to both.
 */
#include "assistant/DestinationStep.h"

#include "app/DashboardTexts.h"
#include "app/FolderPicker.h"
#include "engine/Retention.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/UiHelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace rz {

namespace {

// The closing slash makes a prefix comparison stop at a folder's end: "/media/ana/USB2/" does not
// start with "/media/ana/USB/", though it does start with "/media/ana/USB".
QString WithSlash(const QString &folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The drive of the list that holds folder, or -1.
int DriveHolding(const QStringList &drives, const QString &folder) {
    // The slash is added to the folder only; the list's entries are compared as they stand. The
    // first entry that matches wins.
    const QString path = WithSlash(folder.trimmed());
    for (int i = 0; i < drives.size(); ++i)
        if (path.startsWith(drives[i])) return i;
    return -1;
}

// The range is set before the value because a spin box clamps what it is given: with the default
// maximum of 99, a stored 365 would become 99. A stored value outside the range given here is
// shown, and later stored, as the nearest limit.
QSpinBox *CountBox(const QString &caption, int maximum, int value, QWidget *parent) {
    auto *box = new QSpinBox(parent);
    box->setAccessibleName(caption);
    box->setRange(0, maximum);
    box->setValue(value);
    box->setMinimumWidth(70);
    return box;
}

} // namespace

DestinationStep::DestinationStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : AssistantPage(dm, hooks, QStringLiteral("Onde guardar"), QStringLiteral("Onde guardar"),
                    QStringLiteral("Cada backup é copiado para uma pasta deste computador ou para um disco "
                                   "removível (pendrive, HD externo). Um disco fora do computador protege "
                                   "também contra a perda do próprio computador."),
                    parent) {
    body()->addWidget(buildPlace());
    body()->addWidget(buildRetention());
    body()->addWidget(buildCloud());
    body()->addWidget(buildEncryption());
    body()->addStretch(1);
    // The builders run applyChoice() while some groups do not exist yet; this last call sees all
    // the controls and sets their first enabled state.
    applyChoice();
}

QWidget *DestinationStep::buildPlace() {
    auto *group = new QGroupBox(QStringLiteral("LOCAL DO BACKUP"), this);
    m_folderChoice = new QRadioButton(QStringLiteral("Uma pasta deste computador"), group);
    m_driveChoice = new QRadioButton(QStringLiteral("Um disco removível ou pendrive"), group);
    auto *choices = new QButtonGroup(group);
    choices->addButton(m_folderChoice);
    choices->addButton(m_driveChoice);

    m_folder =
        columnField(QStringLiteral("LOCAL_PASTA"), QStringLiteral("Pasta local"), m_dm.Config.LocalPasta);
    m_folderButton = new QToolButton(group);
    m_folderButton->setObjectName(QStringLiteral("bFindFolder"));
    m_folderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_folderButton->setAccessibleName(QStringLiteral("Selecionar a pasta local"));
    connect(m_folderButton, &QToolButton::clicked, this, &DestinationStep::chooseFolder);

    m_drives = new QComboBox(group);
    m_drives->setObjectName(QStringLiteral("cbUnidades"));
    m_drives->setAccessibleName(QStringLiteral("Disco removível"));
    m_drives->setMinimumWidth(260);
    m_findDrives = new QPushButton(QStringLiteral("Procurar discos"), group);
    m_findDrives->setAutoDefault(false);
    connect(m_findDrives, &QPushButton::clicked, this, &DestinationStep::findDrives);
    // activated is emitted only for a choice made by the user, so clearing and refilling the list
    // in findDrives() does not write to the folder field through this connection.
    connect(m_drives, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) m_folder->setText(m_drives->itemData(index).toString());
    });

    const QString spaceCaption = QStringLiteral("Espaço livre no destino:");
    m_space = new QLabel(QStringLiteral("Desconhecido"), group);
    m_space->setObjectName(QStringLiteral("lbEspacoDestino"));
    m_space->setAccessibleDescription(spaceCaption);
    // Each change of the text starts the timer again, so typing a path causes one reading, 300 ms
    // after the last key, and not one for each letter.
    m_spaceDelay = new QTimer(this);
    m_spaceDelay->setSingleShot(true);
    m_spaceDelay->setInterval(300);
    connect(m_spaceDelay, &QTimer::timeout, this, &DestinationStep::refreshSpace);
    connect(m_folder, &QLineEdit::textChanged, m_spaceDelay, qOverload<>(&QTimer::start));

    for (QRadioButton *choice : {m_folderChoice, m_driveChoice})
        connect(choice, &QRadioButton::toggled, this, &DestinationStep::applyChoice);

    auto *grid = new QGridLayout(group);
    grid->setColumnMinimumWidth(0, 20);
    grid->addWidget(m_folderChoice, 0, 0, 1, 3);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_folderButton);
    grid->addWidget(new QLabel(QStringLiteral("Pasta local"), group), 1, 1);
    grid->addLayout(folderRow, 1, 2);
    grid->addWidget(m_driveChoice, 2, 0, 1, 3);
    auto *driveRow = new QHBoxLayout;
    driveRow->addWidget(m_drives, 1);
    driveRow->addWidget(m_findDrives);
    grid->addWidget(new QLabel(QStringLiteral("Disco removível"), group), 3, 1);
    grid->addLayout(driveRow, 3, 2);
    auto *caption = new QLabel(spaceCaption, group);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    grid->addWidget(caption, 4, 0, 1, 2);
    grid->addWidget(m_space, 4, 2);
    grid->setColumnStretch(2, 1);

    // The controls that applyChoice() uses without a null test must exist by now, since
    // findDrives() calls it. The stored folder then decides the first choice: with
    // "/media/ana/USB/" in the list, "/media/ana/USB/copias" opens as a removable drive and keeps
    // its subfolder, while a folder that no listed drive holds opens as a folder of this computer.
    findDrives();
    (DriveHolding(RemovableDrives(), m_folder->text()) >= 0 ? m_driveChoice : m_folderChoice)
        ->setChecked(true);
    return group;
}

// The age limit and its box come from the Config row, the minimum to keep and the calendar
// versions from the ini file; store() returns each to its own place.
QWidget *DestinationStep::buildRetention() {
    auto *group = new QGroupBox(QStringLiteral("BACKUPS ANTIGOS"), this);
    m_deleteOld = new QCheckBox(QStringLiteral("Apagar backups locais mais antigos que"), group);
    m_deleteOld->setObjectName(QStringLiteral("ckLOCAL_APAGAR"));
    m_deleteOld->setChecked(m_dm.Config.LocalApagar);
    m_days = CountBox(QStringLiteral("dia(s)."), 99999, static_cast<int>(m_dm.Config.LocalDias), group);
    m_days->setObjectName(QStringLiteral("seLOCAL_DIAS"));
    const QString keepCaption = QStringLiteral("Manter sempre os backups sem erros mais recentes:");
    m_keepMinimum = CountBox(keepCaption, MaxKeepMinimum, KeepMinimum(ProgramIni()), group);
    m_keepMinimum->setObjectName(QStringLiteral("seManterMinimo"));
    const TCalendarVersions versions = CalendarVersions(ProgramIni());
    m_daily = CountBox(QStringLiteral("Diários"), MaxCalendarVersions, versions.daily, group);
    m_weekly = CountBox(QStringLiteral("Semanais"), MaxCalendarVersions, versions.weekly, group);
    m_monthly = CountBox(QStringLiteral("Mensais"), MaxCalendarVersions, versions.monthly, group);
    m_calendarRule = new QLabel(group);
    m_calendarRule->setObjectName(QStringLiteral("lbVersoesCalendario"));
    m_calendarRule->setWordWrap(true);
    for (QSpinBox *box : {m_daily, m_weekly, m_monthly})
        connect(box, &QSpinBox::valueChanged, this, &DestinationStep::showCalendarRule);
    connect(m_deleteOld, &QCheckBox::toggled, this, &DestinationStep::applyChoice);

    auto *daysRow = new QHBoxLayout;
    daysRow->addWidget(m_deleteOld);
    daysRow->addWidget(m_days);
    daysRow->addWidget(new QLabel(QStringLiteral("dia(s)."), group));
    daysRow->addStretch(1);
    auto *keepRow = new QHBoxLayout;
    keepRow->addSpacing(24);
    auto *keepLabel = new QLabel(keepCaption, group);
    keepLabel->setBuddy(m_keepMinimum);
    keepRow->addWidget(keepLabel);
    keepRow->addWidget(m_keepMinimum);
    keepRow->addStretch(1);
    auto *calendarRow = new QHBoxLayout;
    calendarRow->addSpacing(24);
    calendarRow->addWidget(new QLabel(QStringLiteral("Manter também versões por calendário:"), group));
    // The visible label reuses the accessible name given to CountBox, so the two cannot differ.
    for (QSpinBox *box : {m_daily, m_weekly, m_monthly}) {
        auto *label = new QLabel(box->accessibleName(), group);
        label->setBuddy(box);
        calendarRow->addWidget(label);
        calendarRow->addWidget(box);
    }
    calendarRow->addStretch(1);
    auto *ruleRow = new QHBoxLayout;
    ruleRow->addSpacing(24);
    ruleRow->addWidget(m_calendarRule, 1);

    auto *layout = new QVBoxLayout(group);
    layout->addLayout(daysRow);
    layout->addLayout(keepRow);
    layout->addLayout(calendarRow);
    layout->addLayout(ruleRow);
    // The boxes received their values before their signals were connected, so the first text has
    // to be set by hand.
    showCalendarRule();
    return group;
}

QWidget *DestinationStep::buildCloud() {
    auto *holder = new QWidget(this);
    m_cloud =
        new QCheckBox(QStringLiteral("Enviar o backup também para minha conta na nuvem (DI-Zudid)"), holder);
    m_cloud->setObjectName(QStringLiteral("ckBACK_ENVIAR"));
    m_cloud->setChecked(m_dm.Config.BackEnviar);
    m_cloudPassword = new QLineEdit(holder);
    m_cloudPassword->setObjectName(QStringLiteral("eBACK_SENHA"));
    m_cloudPassword->setAccessibleName(QStringLiteral("Senha de acesso"));
    MaskWithStars(m_cloudPassword);
    m_cloudPassword->setMaxLength(PlainPasswordMaxLength());
    // The row holds the password in protected form and the field holds it plain; store() protects
    // it again.
    m_cloudPassword->setText(QString::fromStdString(UnprotectText(m_dm.Config.BackSenha)));
    connect(m_cloud, &QCheckBox::toggled, this, &DestinationStep::applyChoice);
    auto *row = new QHBoxLayout;
    row->addSpacing(24);
    auto *label = new QLabel(QStringLiteral("Senha de acesso"), holder);
    label->setBuddy(m_cloudPassword);
    row->addWidget(label);
    row->addWidget(m_cloudPassword, 1);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cloud);
    layout->addLayout(row);
    return holder;
}

// "Criptografar o backup": a pen drive that is lost, or the copy on the
// vendor's server, reveals nothing without the password.
QWidget *DestinationStep::buildEncryption() {
    auto *holder = new QWidget(this);
    m_encrypt = new QCheckBox(QStringLiteral("Criptografar o backup"), holder);
    m_encrypt->setObjectName(QStringLiteral("ckCRIPTOGRAFAR"));
    m_encrypt->setChecked(m_dm.Config.Criptografar);
    // Both fields start with the stored password, so they agree from the start and a user who
    // changes nothing here need not type it again.
    const QString stored = QString::fromStdString(UnprotectText(m_dm.Config.SenhaArquivo));
    const auto field = [&](const char *name, const QString &caption) {
        auto *edit = new QLineEdit(holder);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(caption);
        MaskWithStars(edit);
        edit->setMaxLength(static_cast<int>(kArchivePasswordMaxBytes));
        edit->setText(stored);
        return edit;
    };
    m_archivePassword = field("eSENHA_ARQUIVO", QStringLiteral("Senha do backup"));
    m_archivePasswordAgain = field("eSENHA_ARQUIVO2", QStringLiteral("Confirme a senha"));
    // toggled follows every change of the box, also one made by code, which the enabled state
    // needs. The warning below hangs on clicked, which setChecked() does not emit, so code that
    // sets the box opens no message.
    connect(m_encrypt, &QCheckBox::toggled, this, &DestinationStep::applyChoice);
    // Turned on by the user: without this password no one can restore.
    connect(m_encrypt, &QCheckBox::clicked, this, [](bool on) {
        if (on) MessageInfo(QString::fromUtf8(msg::EncryptionWarning));
    });
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_encrypt);
    for (const auto &[caption, edit] :
         {std::pair{QStringLiteral("Senha do backup"), m_archivePassword},
          std::pair{QStringLiteral("Confirme a senha"), m_archivePasswordAgain}}) {
        auto *row = new QHBoxLayout;
        row->addSpacing(24);
        auto *label = new QLabel(caption, holder);
        label->setBuddy(edit);
        row->addWidget(label);
        row->addWidget(edit, 1);
        layout->addLayout(row);
    }
    return holder;
}

QStringList DestinationStep::RemovableDrives() {
    QStringList drives = DiskFolders();
    // removeAll() compares whole entries, so the home folder needs its closing slash to be found.
    // Only the home folder itself goes; an entry for a folder below it would stay.
    const QString home = WithSlash(QDir::homePath());
    drives.removeAll(QStringLiteral("/"));
    drives.removeAll(home);
    return drives;
}

void DestinationStep::findDrives() {
    // Clearing the list loses the selection, so its path is remembered first. It is looked up by
    // path and not by position, because drives connected or removed meanwhile shift the positions.
    const QString chosen = m_drives->currentData().toString();
    const QStringList drives = RemovableDrives();
    m_drives->clear();
    for (const QString &drive : drives)
        m_drives->addItem(drive, drive);
    if (drives.isEmpty()) m_drives->setPlaceholderText(QStringLiteral("Nenhum disco removível conectado"));
    int index = m_drives->findData(chosen);
    // The items were added in the order of drives, so a position in one is a position in the
    // other. If neither the earlier drive nor one holding the folder is there, the index is -1 and
    // nothing is selected; applyChoice() then takes the first drive if the drive choice is on and
    // the list has one.
    if (index < 0) index = DriveHolding(drives, m_folder->text());
    m_drives->setCurrentIndex(index);
    applyChoice();
}

// Works out the whole state from the controls at each call, so it may run any number of times and
// from any of their signals; switching between the two radio buttons alone calls it twice.
void DestinationStep::applyChoice() {
    const bool drive = m_driveChoice->isChecked();
    SetControlsEnabled(m_folder, !drive);
    SetControlsEnabled(m_folderButton, !drive);
    SetControlsEnabled(m_drives, drive && m_drives->count() > 0);
    SetControlsEnabled(m_findDrives, drive);
    // Chosen now: the place is the drive shown (its first one at the start).
    if (drive && m_drives->count() > 0) {
        if (m_drives->currentIndex() < 0) m_drives->setCurrentIndex(0);
        // The text is replaced only when it lies outside the selected drive. With
        // "/media/ana/USB/" selected, "/media/ana/USB/copias" stays and "/home/ana/copias" becomes
        // "/media/ana/USB/". Replacing it every time would lose the subfolder whenever another box
        // on the page is toggled.
        const QString folder = m_drives->currentData().toString();
        if (DriveHolding({folder}, m_folder->text()) < 0) m_folder->setText(folder);
    }
    // These null tests are needed because buildPlace() gets here before the other groups are
    // built. Testing m_days is enough for its four neighbours: buildRetention() creates all five
    // before anything in it can call this method.
    const bool deleteOld = m_deleteOld && m_deleteOld->isChecked();
    if (m_days) {
        for (QWidget *control : {static_cast<QWidget *>(m_days), static_cast<QWidget *>(m_keepMinimum),
                                 static_cast<QWidget *>(m_daily), static_cast<QWidget *>(m_weekly),
                                 static_cast<QWidget *>(m_monthly)})
            SetControlsEnabled(control, deleteOld);
    }
    if (m_cloud) SetControlsEnabled(m_cloudPassword, m_cloud->isChecked());
    if (m_encrypt) {
        SetControlsEnabled(m_archivePassword, m_encrypt->isChecked());
        SetControlsEnabled(m_archivePasswordAgain, m_encrypt->isChecked());
    }
}

void DestinationStep::showCalendarRule() {
    const std::string words = CalendarVersionsText(m_daily->value(), m_weekly->value(), m_monthly->value());
    m_calendarRule->setText(QStringLiteral("Além dos backups mais novos que os dias acima, ") +
                            QString::fromStdString(words) + QLatin1Char('.'));
    m_calendarRule->setAccessibleName(m_calendarRule->text());
}

void DestinationStep::chooseFolder() {
    const QString start = m_folder->text();
    // A hook, when set, takes the place of the program's own picker. An empty answer leaves the
    // field as it was; any other is cut to the field's limit and, by changing the text, also
    // starts the wait for a new space reading.
    const QString chosen = m_hooks.chooseFolder ? m_hooks.chooseFolder(start, this) : PickFolder(this, start);
    if (!chosen.isEmpty()) m_folder->setText(chosen.left(m_folder->maxLength()));
    m_folder->setFocus();
}

void DestinationStep::enter() {
    // Reads at once, without the timer's wait, so that the step shows the space as it is now even
    // if the folder has not changed since the last visit.
    refreshSpace();
}

// At most one reading runs at a time. A call during a reading only sets m_spaceAgain, and the end
// of that reading starts the next. If the folder changes from A to B and then to C while A is
// being read, A's result is dropped and a single new reading takes the text of that moment, C; B
// is not read.
void DestinationStep::refreshSpace() {
    // A direct call also covers the change the timer was waiting for, so its later reading would
    // be a repeat.
    m_spaceDelay->stop();
    if (m_spaceProbing) {
        m_spaceAgain = true;
        return;
    }
    m_spaceProbing = true;
    // Folder and archive size are copied here, before the task starts, because widgets may be read
    // only on the window's own thread. The task gets the copy and touches no member.
    const std::string folder = m_folder->text().toStdString();
    const std::int64_t lastArchive = m_dm.Config.ICompactado;
    // A share that stopped answering may hang the reading: it never holds the window.
    RunInBackground(
        this, QStringLiteral("DestinationSpace"), [folder] { return ProbeDestinationSpace(true, folder); },
        [this, lastArchive](std::optional<TDestinationSpace> space) {
            // Cleared before any of the returns below; if a failed reading left it set, every
            // later call would only set m_spaceAgain and no reading would start again.
            m_spaceProbing = false;
            // The place changed meanwhile: only the newer reading is shown.
            if (std::exchange(m_spaceAgain, false)) return refreshSpace();
            if (!space) return; // the error went to the unhandled-error handler
            const TDestinationSpaceLine line = DestinationSpaceLine(*space, lastArchive);
            const QString text = QString::fromStdString(line.Text);
            m_space->setText(text);
            m_space->setAccessibleName(text);
            // The empty style removes the red of an earlier warning.
            m_space->setStyleSheet(line.Warning ? QStringLiteral("color: #c0392b; font-weight: bold;")
                                                : QString());
            emit spaceShown(text);
        });
}

// check() and store() both take the folder from here, so the folder checked is the one stored.
// With the drive choice on, the text must lie in the selected drive, or the result is empty. The
// test of the index has to come first: with nothing selected the drive's path is empty, and every
// path starts with an empty text, so DriveHolding() would report a match.
std::string DestinationStep::chosenFolder() const {
    // A drive chosen but none connected is no place at all.
    if (m_driveChoice->isChecked() &&
        (m_drives->currentIndex() < 0 ||
         DriveHolding({m_drives->currentData().toString()}, m_folder->text()) < 0))
        return {};
    return StoredText(QStringLiteral("LOCAL_PASTA"), m_folder);
}

// Works on a copy of the stored settings with this page's values laid over it, so a failure leaves
// the Config row unchanged. The page's own checks come first; the encryption's run only once those
// pass, so one problem is reported at a time.
AssistantPage::Problem DestinationStep::check() {
    TSettingsFields fields = FieldsOf(m_dm.Config);
    // The local backup is always on for this page, whatever the row says, just as store() writes
    // it.
    fields.LocalBackup = true;
    fields.LocalPasta = chosenFolder();
    fields.BackEnviar = m_cloud->isChecked();
    fields.BackSenha = m_cloudPassword->text().toStdString();
    fields.Folders = ActiveFolders(m_dm);
    const TSaveCheck check = SaveChecksOfPage(fields, "Tipo de backup");
    if (check.Ok) {
        // The encryption's checks, as the settings window makes them.
        fields.Criptografar = m_encrypt->isChecked();
        fields.SenhaArquivo = m_archivePassword->text().toStdString();
        fields.SenhaArquivoConfirmada = m_archivePasswordAgain->text().toStdString();
        // FailingSaveChecks() gets the whole set of fields and may report problems that belong
        // elsewhere; only those with the two focus names tested here stop this step.
        for (const TSaveCheck &failing : FailingSaveChecks(fields))
            if (failing.Focus == "SENHA_ARQUIVO" || failing.Focus == "USARRAR")
                return {QString::fromStdString(failing.Message), m_archivePassword};
        return {};
    }
    QWidget *focus = m_driveChoice->isChecked() && m_drives->isEnabled() ? static_cast<QWidget *>(m_drives)
                                                                         : static_cast<QWidget *>(m_folder);
    if (check.Focus == "BACK_SENHA") focus = m_cloudPassword;
    return {QString::fromStdString(check.Message), focus};
}

// Does no checking of its own: with the drive choice on and no drive selected it would write an
// empty folder, so it relies on check() having passed.
void DestinationStep::store() {
    TConfigRow &c = m_dm.Config;
    c.LocalBackup = true;
    c.LocalPasta = chosenFolder();
    // The values of disabled controls are stored too. With the box off, the days, the counts and
    // the passwords keep what they show, and turning the box on again finds them.
    c.LocalApagar = m_deleteOld->isChecked();
    c.LocalDias = m_days->value();
    c.BackEnviar = m_cloud->isChecked();
    const std::string password = m_cloudPassword->text().toStdString();
    // A blank field is stored as empty text and not as the protected form of an empty password.
    c.BackSenha = password.empty() ? std::string() : ProtectText(password);
    c.Criptografar = m_encrypt->isChecked();
    const std::string archivePassword = m_archivePassword->text().toStdString();
    c.SenhaArquivo = archivePassword.empty() ? std::string() : ProtectText(archivePassword);
    // The object has a name so that it lives until store() returns and both calls below run within
    // its lifetime; an unnamed temporary would be destroyed before the first of them.
    TIniFile::TDeferredWrites together(ProgramIni());
    SetKeepMinimum(ProgramIni(), m_keepMinimum->value());
    SetCalendarVersions(ProgramIni(), {m_daily->value(), m_weekly->value(), m_monthly->value()});
}

} // namespace rz
