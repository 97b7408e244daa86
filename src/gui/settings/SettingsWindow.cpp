/*
 * Builds the settings window from the configuration row and the program's ini file, and takes the
 * edits back when the user saves. The page builders register fields and boxes by name in maps, and
 * the later steps look them up there, so the pages must be built first. List changes take another
 * path: they go to Tdm at once, and the grid is reloaded from it. save() checks everything, writes
 * the ini options and sets dm.Config; EditSettings then posts and commits, or rolls back after a
 * cancel.
 */
#include "settings/SettingsWindow.h"

#include "app/BackupOverdueWarning.h"
#include "app/FolderPicker.h"
#include "app/LocalSettings.h"
#include "app/MissedBackupCatchUp.h"
#include "app/PasswordGate.h"
#include "engine/Retention.h"
#include "net/TestEmail.h"
#include "settings/ConfigEdit.h"
#include "settings/ExclusionsDialog.h"
#include "settings/Validation.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Codec.h"
#include "toolkit/Document.h"
#include "toolkit/EditMask.h"
#include "toolkit/Files.h"
#include "toolkit/Fonts.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"
#include "toolkit/TypedCaseValidator.h"
#include "toolkit/UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

namespace rz {

namespace {

// The one mask of the four time fields: buildSchedulePage derives their input mask from it and
// timeValue reads their values back with it, so both must keep using the same string.
const char *const TimeMask = "99:99;1;_";

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

std::string S(const QString &text) {
    return text.toStdString();
}

// Tells the widgets that Enter presses from those that Enter leaves. A check box is a
// QAbstractButton too, but counts as a field here. qobject_cast gives null for a null pointer, so
// the function can be called when no widget has the focus.
bool IsPlainButton(QObject *object) {
    auto *button = qobject_cast<QAbstractButton *>(object);
    return button && !qobject_cast<QCheckBox *>(object);
}

} // namespace

QString SettingsWindow::Title() {
    return QStringLiteral("Configurações do sistema");
}

// The position of a caption is the number of its page: the side list, the stacked pages and the
// page constants all index into this order. save() also finds the page of a refused field by
// comparing captions, so a changed text must still match the one that SaveChecks reports.
QStringList SettingsWindow::PageCaptions() {
    return {QStringLiteral("Dados do cliente"), QStringLiteral("Configuração geral"),
            QStringLiteral("Tipo de backup"),   QStringLiteral("Horários"),
            QStringLiteral("Pastas"),           QStringLiteral("Arquivos"),
            QStringLiteral("Bancos de dados")};
}

// The order matters: the pages are built first, which fills the maps and shows the stored values,
// then loadFields and the wiring of the boxes look widgets up by name. Nothing is stored here.
SettingsWindow::SettingsWindow(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_hooks(hooks), m_row(dm.Config) {
    setObjectName(QStringLiteral("fmConfig"));
    setWindowTitle(Title());
    setAccessibleName(Title());
    setModal(true);
    resize(760, 540);

    m_pageList = new QListWidget(this);
    m_pageList->setObjectName(QStringLiteral("lbPaginas"));
    m_pageList->setAccessibleName(QStringLiteral("Páginas"));
    m_pageList->setFrameShape(QFrame::NoFrame);
    m_pageList->setFixedWidth(170);
    m_pageList->setStyleSheet(QStringLiteral("QListWidget::item { padding: 6px 6px; }"));
    QPalette listPalette = m_pageList->palette();
    // The list takes the window's background as its own, so it does not look like an input field.
    listPalette.setColor(QPalette::Base, listPalette.color(QPalette::Window));
    m_pageList->setPalette(listPalette);
    for (const QString &caption : PageCaptions()) {
        // The leading space is only room on screen: a screen reader names the page by its caption.
        auto *item = new QListWidgetItem(QStringLiteral(" ") + caption, m_pageList);
        item->setData(Qt::AccessibleTextRole, caption);
    }

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pcConfig"));
    // The pages are added in the order of PageCaptions, because the list's row number goes
    // unchanged to setCurrentIndex: row 3 shows the fourth widget added, the schedule.
    m_pages->addWidget(pageFrame(PageCaptions()[CustomerPage], buildCustomerPage()));
    m_pages->addWidget(pageFrame(PageCaptions()[GeneralPage], buildGeneralPage()));
    m_pages->addWidget(pageFrame(PageCaptions()[BackupTypePage], buildBackupTypePage()));
    m_pages->addWidget(pageFrame(PageCaptions()[SchedulePage], buildSchedulePage()));
    m_pages->addWidget(pageFrame(PageCaptions()[FoldersPage], buildListPage(TLista::Pastas)));
    m_pages->addWidget(pageFrame(PageCaptions()[FilesPage], buildListPage(TLista::Arquivos)));
    m_pages->addWidget(pageFrame(PageCaptions()[DatabasesPage], buildListPage(TLista::Bancos)));
    connect(m_pageList, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);

    m_save = new QPushButton(QStringLiteral("&Salvar | F5"), this);
    m_save->setObjectName(QStringLiteral("bSalvar"));
    m_cancel = new QPushButton(QStringLiteral("Ca&ncelar"), this);
    m_cancel->setObjectName(QStringLiteral("BitBtn2"));
    // Without this, Enter could press one of these buttons through the dialog; here keyPressEvent
    // uses Enter to move between the fields.
    for (QPushButton *button : {m_save, m_cancel}) {
        button->setAutoDefault(false);
        button->setMinimumWidth(110);
    }
    connect(m_save, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The shortcut saves without moving the focus, so the field being edited has not sent
    // editingFinished when save() starts.
    auto *saveKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(saveKey, &QShortcut::activated, this, &SettingsWindow::save);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);

    LayOutSideListWindow(
        this,
        MakeTitleBand(this, Title(),
                      QStringLiteral(
                          "Configure o sistema e em seguida clique em Salvar para gravar suas preferências")),
        m_pageList, m_pages, buttons);

    loadFields();
    // clicked comes from the user's action and not from setChecked, so loading the boxes triggered
    // nothing; the direct call after this loop sets the starting state.
    for (QCheckBox *box : {m_boxes[QStringLiteral("EMAIL_ENVIAR")], m_boxes[QStringLiteral("BACK_ENVIAR")],
                           m_boxes[QStringLiteral("LOCAL_BACKUP")], m_boxes[QStringLiteral("LOCAL_APAGAR")]})
        connect(box, &QCheckBox::clicked, this, &SettingsWindow::applyDependencies);
    applyDependencies();
    selectPage(CustomerPage);
}

// The window keeps no placement: it opens where its parent puts a dialog.
SettingsWindow::~SettingsWindow() {
    // The field with the focus loses it while the base class deletes the
    // widgets, after this window's members are gone: its editingFinished must
    // not reach normaliseField then.
    for (const auto &[column, edit] : m_fields)
        disconnect(edit, nullptr, this, nullptr);
}

QWidget *SettingsWindow::pageFrame(const QString &caption, QWidget *content) {
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    AddPageHeading(layout, caption, 2);
    layout->addWidget(content, 1);
    return page;
}

// Makes the edit of one column and registers it under the column's name, the key used by field(),
// normaliseField and editedRow. The column also decides the length limit and the letter case while
// typing; a ColumnSize of 0 sets no limit. The caption given here is the accessible name, and the
// caller places the visible label.
QLineEdit *SettingsWindow::addTextField(const QString &column, const QString &caption,
                                        const std::string &value) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("e") + column);
    edit->setAccessibleName(caption);
    const std::size_t size = ColumnSize(S(column));
    if (size > 0) edit->setMaxLength(static_cast<int>(size));
    const TTypedCase typedCase = TypedCaseOf(S(column));
    if (typedCase != TTypedCase::Keep) edit->setValidator(new TypedCaseValidator(typedCase, edit));
    edit->setText(Q(value));
    // The lambda keeps its own copy of the name, because the parameter is a reference that may be
    // gone by the time the field is left.
    connect(edit, &QLineEdit::editingFinished, this, [this, column] { normaliseField(column); });
    m_fields[column] = edit;
    return edit;
}

// Puts the edit and its show button in one holder, handed back through row, which must not be
// null. The edit is registered like a text field, but nothing is connected to editingFinished: a
// password is not rewritten when the field is left.
QLineEdit *SettingsWindow::addPasswordField(const QString &column, const QString &caption,
                                            const std::string &plain, QWidget **row) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("e") + column);
    edit->setAccessibleName(caption);
    MaskWithStars(edit);
    edit->setMaxLength(PlainPasswordMaxLength());
    if (column == QLatin1String("SENHA_PROT"))
        edit->setValidator(new TypedCaseValidator(TTypedCase::Upper, edit));
    edit->setText(Q(plain));
    m_fields[column] = edit;

    // Shows the password only while it is held down.
    auto *show = new QToolButton(this);
    show->setObjectName(QStringLiteral("bVer") + column);
    show->setText(QStringLiteral("Mostrar"));
    show->setAccessibleName(QStringLiteral("Mostrar"));
    // The button never takes the focus, so showing the password leaves the cursor in the field.
    show->setFocusPolicy(Qt::NoFocus);
    // The edit is the context of both connections, so they end with it and the captured pointer is
    // not used after its deletion.
    connect(show, &QToolButton::pressed, edit, [edit] { edit->setEchoMode(QLineEdit::Normal); });
    connect(show, &QToolButton::released, edit, [edit] { edit->setEchoMode(QLineEdit::Password); });
    m_showButtons[column] = show;

    auto *holder = new QWidget(this);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(show);
    *row = holder;
    return edit;
}

// The name is a column of the row, such as INICIAR, or an ini option, such as Debug. editedRow and
// save() look the box up by the same text, so a name must be changed on both sides.
QCheckBox *SettingsWindow::addBox(const QString &name, const QString &caption, bool checked) {
    auto *box = new QCheckBox(caption, this);
    box->setObjectName(QStringLiteral("ck") + name);
    box->setChecked(checked);
    m_boxes[name] = box;
    return box;
}

QWidget *SettingsWindow::buildCustomerPage() {
    auto *page = new QWidget(this);
    auto *group = new QGroupBox(QStringLiteral("IDENTIFICAÇÃO DO CLIENTE"), page);
    auto *form = new QFormLayout(group);
    form->setContentsMargins(12, 12, 12, 12);
    form->setVerticalSpacing(8);

    // The edit must be registered before keys arrive: eventFilter recognises it by comparing the
    // watched object with the registered field.
    QLineEdit *cnpj = addTextField(QStringLiteral("CNPJ"), QStringLiteral("CPF/CNPJ"), m_row.Cnpj);
    cnpj->setMaximumWidth(200);
    // Only digits are typed; Ctrl+V takes the clipboard's text as it is.
    cnpj->installEventFilter(this);
    form->addRow(QStringLiteral("CPF/CNPJ"), cnpj);
    form->addRow(QStringLiteral("Razão social"),
                 addTextField(QStringLiteral("NOME"), QStringLiteral("Razão social"), m_row.Nome));
    form->addRow(
        QStringLiteral("Nome para o backup"),
        addTextField(QStringLiteral("BACK_NOME"), QStringLiteral("Nome para o backup"), m_row.BackNome));

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    layout->addStretch(1);
    return page;
}

// Mixes two stores. Some values come from m_row and return through editedRow; Debug,
// MostrarGuiaMens and the days of the warning come from the ini file and are written by save(). A
// new option has to be added on the side of its store.
QWidget *SettingsWindow::buildGeneralPage() {
    auto *page = new QWidget(this);

    auto *options = new QGroupBox(QStringLiteral("OUTRAS OPÇÕES"), page);
    auto *optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(
        addBox(QStringLiteral("INICIAR"), QStringLiteral("Iniciar o sistema com a sessão"), m_row.Iniciar));
    optionsLayout->addWidget(addBox(QStringLiteral("USARRAR"),
                                    QStringLiteral("Compactar arquivos no formato RAR 6.0"), m_row.UsarRar));
    // The two ini options: read now, written only on save.
    optionsLayout->addWidget(addBox(QStringLiteral("Debug"),
                                    QStringLiteral("Mostrar informações detalhadas no arquivo de mensagens"),
                                    ProgramIni().ReadBool("Config", "Debug", false)));
    optionsLayout->addWidget(
        addBox(QStringLiteral("MostrarGuiaMens"),
               QStringLiteral("Mostrar mensagens que estão sendo geradas no momento do backup"),
               ProgramIni().ReadBool("Config", "MostrarGuiaMens", false)));

    // This computer's warning when no backup without errors exists for days.
    const QString overdueCaption = QStringLiteral("Avisar quando não houver backup sem erros há (dias):");
    m_overdueDays = new QSpinBox(options);
    m_overdueDays->setObjectName(QStringLiteral("seAvisarSemBackupDias"));
    m_overdueDays->setAccessibleName(overdueCaption);
    // The special text below stands in for the minimum of the range, so 0 reads as no warning and
    // not as zero days.
    m_overdueDays->setRange(0, MaxOverdueDays);
    m_overdueDays->setSpecialValueText(QStringLiteral("não avisar"));
    m_overdueDays->setValue(OverdueWarningDays(ProgramIni()));
    m_overdueDays->setMinimumWidth(110);
    auto *overdueLabel = new QLabel(overdueCaption, options);
    overdueLabel->setBuddy(m_overdueDays);
    auto *overdueRow = new QHBoxLayout;
    overdueRow->addWidget(overdueLabel);
    overdueRow->addWidget(m_overdueDays);
    overdueRow->addStretch(1);
    optionsLayout->addLayout(overdueRow);

    auto *protection = new QGroupBox(QStringLiteral("SENHA PARA PROTEGER AS CONFIGURAÇÕES"), page);
    // Receives the holder of edit and button. The form needs the holder, since adding the edit
    // alone would take it out of the layout it shares with its button.
    QWidget *passwordRow = nullptr;
    addPasswordField(QStringLiteral("SENHA_PROT"), QStringLiteral("Senha de proteção"),
                     UnprotectText(m_row.SenhaProt), &passwordRow);
    auto *protectionForm = new QFormLayout;
    protectionForm->addRow(QStringLiteral("Senha de proteção"), passwordRow);
    auto *note =
        new QLabel(QStringLiteral("Se for informada uma senha, as configurações do backup só poderão ser "
                                  "acessadas mediante autenticação por esta senha."),
                   protection);
    note->setWordWrap(true);
    auto *protectionLayout = new QVBoxLayout(protection);
    protectionLayout->addLayout(protectionForm);
    protectionLayout->addWidget(note);

    // This box stays outside m_emailGroup. applyDependencies disables that group while the box is
    // off; inside it, the box would be disabled too and could not be switched on again.
    QCheckBox *sendEmail =
        addBox(QStringLiteral("EMAIL_ENVIAR"),
               QStringLiteral("Enviar um e-mail de notificação ao concluir o backup"), m_row.EmailEnviar);
    m_emailGroup = new QGroupBox(page);
    m_emailGroup->setObjectName(QStringLiteral("gbEmail"));
    // The edit starts as a child of the window; adding it to the group's form moves it into the
    // group, so it follows the group's enabled state.
    QLineEdit *address =
        addTextField(QStringLiteral("EMAIL_PARA"), QStringLiteral("Enviar e-mail para"), m_row.EmailPara);
    address->setFont(FixedFont(address->font().pointSize()));
    m_testEmail = new QPushButton(QStringLiteral("Enviar um e-mail de &Teste"), m_emailGroup);
    m_testEmail->setObjectName(QStringLiteral("bTestEmail"));
    m_testEmail->setAutoDefault(false);
    connect(m_testEmail, &QPushButton::clicked, this, &SettingsWindow::sendTestEmail);
    auto *emailForm = new QFormLayout(m_emailGroup);
    emailForm->addRow(QStringLiteral("Enviar e-mail para"), address);
    auto *testRow = new QHBoxLayout;
    testRow->addStretch(1);
    testRow->addWidget(m_testEmail);
    emailForm->addRow(testRow);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(options);
    layout->addWidget(protection);
    layout->addWidget(buildEncryptionGroup(page));
    layout->addWidget(sendEmail);
    layout->addWidget(m_emailGroup);
    layout->addStretch(1);
    return page;
}

// "Criptografar o backup", its password typed twice, and the way to keep it.
QWidget *SettingsWindow::buildEncryptionGroup(QWidget *page) {
    auto *group = new QGroupBox(QStringLiteral("CRIPTOGRAFIA DO BACKUP"), page);
    group->setObjectName(QStringLiteral("gbCriptografia"));
    QCheckBox *encrypt =
        addBox(QStringLiteral("CRIPTOGRAFAR"), QStringLiteral("Criptografar o backup"), m_row.Criptografar);
    connect(encrypt, &QCheckBox::clicked, this, &SettingsWindow::warnOfEncryption);
    // Both password fields start from the same stored value, so a pair nobody touched is equal.
    const std::string stored = UnprotectText(m_row.SenhaArquivo);
    QWidget *passwordRow = nullptr, *confirmationRow = nullptr;
    // SENHA_ARQUIVO is a value of the row. SENHA_ARQUIVO2 is not: editedRow leaves it out, and
    // save() hands it to SaveChecks as the confirmation.
    addPasswordField(QStringLiteral("SENHA_ARQUIVO"), QStringLiteral("Senha do backup"), stored,
                     &passwordRow);
    addPasswordField(QStringLiteral("SENHA_ARQUIVO2"), QStringLiteral("Confirme a senha"), stored,
                     &confirmationRow);
    m_showArchivePassword = new QPushButton(QStringLiteral("Mostrar/Exportar a senha"), group);
    m_showArchivePassword->setObjectName(QStringLiteral("bExportarSenha"));
    m_showArchivePassword->setAccessibleName(QStringLiteral("Mostrar/Exportar a senha"));
    m_showArchivePassword->setAutoDefault(false);
    // The button works on the stored password and not on the typed one, so it stays off when none
    // was stored as the window opened.
    m_showArchivePassword->setEnabled(!stored.empty());
    connect(m_showArchivePassword, &QPushButton::clicked, this, &SettingsWindow::showArchivePassword);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Senha do backup"), passwordRow);
    form->addRow(QStringLiteral("Confirme a senha"), confirmationRow);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(encrypt);
    buttons->addStretch(1);
    buttons->addWidget(m_showArchivePassword);
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(buttons);
    layout->addLayout(form);
    return group;
}

// Turned on: without the password nobody can restore, and rar cannot encrypt.
void SettingsWindow::warnOfEncryption(bool on) {
    // clicked passes the new state of the box. Switching it off needs no warning, and a box that
    // was loaded as checked gives none when the window opens.
    if (!on) return;
    QString text = Q(msg::EncryptionWarning);
    if (box(QStringLiteral("USARRAR"))->isChecked())
        text += QStringLiteral("||") + Q(msg::EncryptionWithoutRar);
    MessageInfo(text);
}

// Asks for the protection password first, through the hook if there is one. The fields on the page
// play no part: the fallback check and the password shown both use m_row, so edits that are not
// yet saved have no effect here.
void SettingsWindow::showArchivePassword() {
    const bool passed =
        m_hooks.askProtection ? m_hooks.askProtection(this) : PassesPasswordGate(m_row.SenhaProt, this);
    if (!passed) return;
    const QString password = Q(UnprotectText(m_row.SenhaArquivo));
    if (password.isEmpty()) return;
    ChoiceDialog dialog(
        MessageDialog::Information,
        QStringLiteral("Senha do backup: ") + password +
            QStringLiteral("||Guarde esta senha em um lugar seguro: sem ela ninguém, nem o "
                           "suporte, consegue restaurar o backup."),
        {QStringLiteral("&Copiar"), QStringLiteral("&Exportar..."), QStringLiteral("&Fechar")}, {}, 2, this);
    // The answer is compared with the positions of the captions: 0 copies, 1 goes on to the
    // export, and any other value ends here, as does a finished copy.
    const int chosen = dialog.run();
    if (chosen == 0) QApplication::clipboard()->setText(password);
    if (chosen != 1) return;
    const QString file =
        m_hooks.chooseExportFile
            ? m_hooks.chooseExportFile(this)
            : QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a senha do backup"),
                                           QStringLiteral("senha-do-backup.txt"));
    if (file.isEmpty()) return;
    try {
        // Mode 0600 gives reading and writing to the owner of the file alone. An exception becomes
        // a message, so the settings window stays open with its edits.
        WriteFileAtomic(S(file), "Senha do backup do RO-Zoruza: " + S(password) + "\n", 0600);
    } catch (const std::exception &e) {
        MessageError(Q(e.what()));
    }
}

// As on the general page, the boxes for the cloud and the local copy stay outside the groups they
// switch. LOCAL_APAGAR lies inside the local group and in turn governs the days, the minimum and
// the calendar row.
QWidget *SettingsWindow::buildBackupTypePage() {
    auto *page = new QWidget(this);

    QCheckBox *cloud =
        addBox(QStringLiteral("BACK_ENVIAR"),
               QStringLiteral("Enviar o backup para minha conta na nuvem (DI-Zudid)"), m_row.BackEnviar);
    m_cloudGroup = new QGroupBox(page);
    m_cloudGroup->setObjectName(QStringLiteral("gbNuvem"));
    QWidget *passwordRow = nullptr;
    addPasswordField(QStringLiteral("BACK_SENHA"), QStringLiteral("Senha de acesso"),
                     UnprotectText(m_row.BackSenha), &passwordRow);
    auto *cloudForm = new QFormLayout(m_cloudGroup);
    cloudForm->addRow(QStringLiteral("Senha de acesso"), passwordRow);

    QCheckBox *local =
        addBox(QStringLiteral("LOCAL_BACKUP"),
               QStringLiteral("Copiar o backup para um disco ou pendrive local"), m_row.LocalBackup);
    m_localGroup = new QGroupBox(page);
    m_localGroup->setObjectName(QStringLiteral("gbLocal"));
    QLineEdit *folder =
        addTextField(QStringLiteral("LOCAL_PASTA"), QStringLiteral("Pasta local"), m_row.LocalPasta);
    m_localFolderButton = new QToolButton(m_localGroup);
    m_localFolderButton->setObjectName(QStringLiteral("bFindFolder"));
    m_localFolderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_localFolderButton->setAccessibleName(QStringLiteral("Selecionar a pasta local"));
    connect(m_localFolderButton, &QToolButton::clicked, this, &SettingsWindow::chooseLocalFolder);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(m_localFolderButton);

    QCheckBox *deleteOld =
        addBox(QStringLiteral("LOCAL_APAGAR"), QStringLiteral("Apagar backups locais mais antigos que"),
               m_row.LocalApagar);
    // This field does not come from addTextField, so its limits are set here: five digits, at most
    // 99999. It is registered in m_fields all the same, because normaliseField and editedRow look
    // for it there.
    auto *days = new QLineEdit(m_localGroup);
    days->setObjectName(QStringLiteral("eLOCAL_DIAS"));
    days->setAccessibleName(QStringLiteral("dia(s)."));
    days->setMaxLength(5);
    days->setFixedWidth(60);
    days->setAlignment(Qt::AlignRight);
    // Digits only; any other key beeps.
    days->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), days));
    connect(days, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
    connect(days, &QLineEdit::editingFinished, this,
            [this] { normaliseField(QStringLiteral("LOCAL_DIAS")); });
    days->setText(QString::number(m_row.LocalDias));
    m_fields[QStringLiteral("LOCAL_DIAS")] = days;
    auto *daysRow = new QHBoxLayout;
    daysRow->addWidget(deleteOld);
    daysRow->addWidget(days);
    daysRow->addWidget(new QLabel(QStringLiteral("dia(s)."), m_localGroup));
    daysRow->addStretch(1);

    // A preference of this computer, kept in its ini file: however old, the
    // newest backups without errors are never all deleted.
    const QString keepCaption = QStringLiteral("Manter sempre os backups sem erros mais recentes:");
    m_keepMinimum = new QSpinBox(m_localGroup);
    m_keepMinimum->setObjectName(QStringLiteral("seManterMinimo"));
    m_keepMinimum->setAccessibleName(keepCaption);
    m_keepMinimum->setRange(0, MaxKeepMinimum);
    m_keepMinimum->setValue(KeepMinimum(ProgramIni()));
    m_keepMinimum->setMinimumWidth(70);
    auto *keepLabel = new QLabel(keepCaption, m_localGroup);
    keepLabel->setBuddy(m_keepMinimum);
    auto *keepRow = new QHBoxLayout;
    keepRow->addSpacing(24);
    keepRow->addWidget(keepLabel);
    keepRow->addWidget(m_keepMinimum);
    keepRow->addStretch(1);

    // The drive the local folder's first good copy recorded, and the way to accept another.
    m_localDrive = new QLabel(m_localGroup);
    m_localDrive->setObjectName(QStringLiteral("lbUnidadeLocal"));
    m_localDrive->setWordWrap(true);
    m_acceptDrive = new QPushButton(QStringLiteral("Aceitar a unidade conectada"), m_localGroup);
    m_acceptDrive->setObjectName(QStringLiteral("bAceitarUnidade"));
    m_acceptDrive->setAccessibleName(QStringLiteral("Aceitar a unidade conectada"));
    m_acceptDrive->setAutoDefault(false);
    connect(m_acceptDrive, &QPushButton::clicked, this, &SettingsWindow::acceptNextDrive);
    // addTextField has already connected normaliseField to this signal, and Qt calls slots in the
    // order of their connection, so the drive is looked up with the tidied path.
    connect(folder, &QLineEdit::editingFinished, this, &SettingsWindow::showLocalDrive);
    auto *driveRow = new QHBoxLayout;
    driveRow->addWidget(m_localDrive, 1);
    driveRow->addWidget(m_acceptDrive);

    auto *localForm = new QFormLayout(m_localGroup);
    localForm->addRow(QStringLiteral("Pasta local"), folderRow);
    localForm->addRow(daysRow);
    localForm->addRow(keepRow);
    // buildCalendarRow makes its widget a child of m_localGroup, so the group has to exist before
    // this call.
    localForm->addRow(buildCalendarRow());
    localForm->addRow(driveRow);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(cloud);
    layout->addWidget(m_cloudGroup);
    layout->addSpacing(8);
    layout->addWidget(local);
    layout->addWidget(m_localGroup);
    layout->addStretch(1);
    return page;
}

QWidget *SettingsWindow::buildSchedulePage() {
    auto *page = new QWidget(this);
    auto *group = new QGroupBox(QStringLiteral("HORÁRIOS PARA REALIZAÇÃO DE BACKUP"), page);
    auto *form = new QFormLayout(group);
    const std::string *times[] = {&m_row.Hora1, &m_row.Hora2, &m_row.Hora3, &m_row.Hora4};
    const EditMask mask = ParseEditMask(QString::fromLatin1(TimeMask));
    // Index and column number differ by one: i = 0 shows Hora1 in HORA1 and i = 3 shows Hora4 in
    // HORA4. timeValue adds the same 1 when the values are read back.
    for (int i = 0; i < 4; ++i) {
        const QString column = QStringLiteral("HORA%1").arg(i + 1);
        const QString caption = QStringLiteral("Horário %1").arg(i + 1);
        auto *edit = new QLineEdit(group);
        edit->setObjectName(QStringLiteral("e") + column);
        edit->setAccessibleName(caption);
        edit->setInputMask(mask.inputMask);
        edit->setText(Q(*times[i]));
        edit->setFixedWidth(70);
        m_fields[column] = edit;
        form->addRow(caption, edit);
    }
    // A preference of this computer, kept in its ini file.
    QCheckBox *catchUp =
        addBox(QStringLiteral("RecuperarBackups"),
               QStringLiteral("Executar os backups perdidos quando o computador estava desligado"),
               CatchUpEnabled(ProgramIni()));
    catchUp->setAccessibleName(catchUp->text());
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    layout->addWidget(catchUp);
    layout->addStretch(1);
    return page;
}

// One builder for the three lists; the extras for folders and databases depend on the argument.
// The lambdas capture the list and not the entry, and the methods they call find grid and model
// through m_lists when the user acts.
QWidget *SettingsWindow::buildListPage(TLista list) {
    auto *page = new QWidget(this);
    ListPage &entry = m_lists[list];
    entry.model = new ContentListModel(m_dm, list, this);

    auto *grid = new QTableView(page);
    entry.grid = grid;
    const char *names[] = {"gPasta", "garq", "gBan"};
    // This and the next line use the list's value as an index, so the enumerators must run from 0
    // in the order folders, files, databases, and the three pages must follow one another in that
    // order.
    grid->setObjectName(QString::fromLatin1(names[static_cast<int>(list)]));
    grid->setAccessibleName(PageCaptions()[FoldersPage + static_cast<int>(list)]);
    // The model comes before the header settings: a section can get a resize mode only once it
    // exists, and the sections come from the model's columns.
    grid->setModel(entry.model);
    // No cell is edited in place. A single mark changes through toggleActive, after a click in its
    // column or, for folders and files, the space key, so Tdm has the change before the grid shows
    // it.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setWordWrap(false);
    // Tab goes on to the next control instead of walking through the cells.
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->hide();
    // Equal row heights: the view never measures thousands of rows.
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionResizeMode(ContentListModel::ItemColumn, QHeaderView::Fixed);
    grid->horizontalHeader()->setSectionResizeMode(ContentListModel::NameColumn, QHeaderView::Stretch);
    grid->horizontalHeader()->setSectionResizeMode(ContentListModel::ActiveColumn, QHeaderView::Fixed);
    grid->horizontalHeader()->resizeSection(ContentListModel::ItemColumn, 60);
    grid->horizontalHeader()->resizeSection(ContentListModel::ActiveColumn, 60);
    grid->installEventFilter(this);
    connect(grid, &QTableView::clicked, this, [this, list](const QModelIndex &index) {
        if (index.isValid() && index.column() == ContentListModel::ActiveColumn)
            toggleActive(list, index.row());
    });
    if (list == TLista::Bancos)
        connect(grid, &QTableView::doubleClicked, this, &SettingsWindow::editDatabase);

    const struct {
        TFlagChange change;
        const char *caption;
    } menu[] = {{TFlagChange::ActivateAll, "Ativar todos os registros"},
                {TFlagChange::DeactivateAll, "Desativar todos os registros"},
                {TFlagChange::Invert, "Inverter seleção"}};
    for (const auto &item : menu) {
        // The context menu shows the actions in the order they are added, so the separator goes in
        // just before the last one.
        if (item.change == TFlagChange::Invert) {
            auto *separator = new QAction(grid);
            separator->setSeparator(true);
            grid->addAction(separator);
        }
        auto *action = new QAction(QString::fromUtf8(item.caption), grid);
        // changeAllFlags is not told the list: it takes the page in view, and this menu opens on a
        // grid that is in view.
        const TFlagChange change = item.change;
        connect(action, &QAction::triggered, this, [this, change] { changeAllFlags(change); });
        grid->addAction(action);
    }
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The navigator: first, previous, next, last, insert, delete (and edit for databases).
    auto *navigator = new QHBoxLayout;
    navigator->setSpacing(2);
    // SP_CustomBase marks an entry without a standard icon; such a button shows its caption as
    // text.
    const struct {
        NavigatorButton button;
        QStyle::StandardPixmap icon;
        const char *caption;
    } buttons[] = {{First, QStyle::SP_MediaSkipBackward, "Primeiro"},
                   {Previous, QStyle::SP_MediaSeekBackward, "Anterior"},
                   {Next, QStyle::SP_MediaSeekForward, "Próximo"},
                   {Last, QStyle::SP_MediaSkipForward, "Último"},
                   {Insert, QStyle::SP_CustomBase, "Inserir"},
                   {Delete, QStyle::SP_CustomBase, "Excluir"},
                   {Edit, QStyle::SP_CustomBase, "Editar"}};
    for (const auto &b : buttons) {
        if (b.button == Edit && list != TLista::Bancos) continue;
        auto *button = new QToolButton(page);
        const QString caption = QString::fromUtf8(b.caption);
        button->setObjectName(QStringLiteral("nv") + caption);
        button->setAccessibleName(caption);
        button->setToolTip(caption);
        if (b.icon != QStyle::SP_CustomBase)
            button->setIcon(style()->standardIcon(b.icon));
        else
            button->setText(caption);
        entry.navigator[b.button] = button;
        navigator->addWidget(button);
        // b refers to an array that is gone once the page is built, so the lambda gets a copy of
        // the value.
        const NavigatorButton which = b.button;
        connect(button, &QToolButton::clicked, this, [this, list, which] {
            switch (which) {
            case Insert:
                insertRow(list);
                break;
            case Delete:
                deleteRow(list);
                break;
            case Edit:
                editDatabase();
                break;
            default:
                moveTo(list, which);
            }
        });
    }
    navigator->addStretch(1);
    if (list == TLista::Pastas) {
        m_folderExclusions = new QPushButton(QStringLiteral("Exclusões da pasta..."), page);
        m_folderExclusions->setObjectName(QStringLiteral("bExclusoesPasta"));
        m_folderExclusions->setAccessibleName(QStringLiteral("Exclusões da pasta..."));
        m_folderExclusions->setAutoDefault(false);
        connect(m_folderExclusions, &QPushButton::clicked, this, &SettingsWindow::editFolderExclusions);
        navigator->addWidget(m_folderExclusions);
        m_defaultFolders = new QPushButton(QStringLiteral("Incluir pastas-padrão"), page);
        m_defaultFolders->setObjectName(QStringLiteral("bInsertFolder"));
        m_defaultFolders->setAutoDefault(false);
        connect(m_defaultFolders, &QPushButton::clicked, this, &SettingsWindow::addDefaultFolders);
        navigator->addWidget(m_defaultFolders);
        // This column exists in the folder list alone, so its section can be set up only in this
        // branch.
        grid->horizontalHeader()->setSectionResizeMode(ContentListModel::ExclusionsColumn,
                                                       QHeaderView::Interactive);
        grid->horizontalHeader()->resizeSection(ContentListModel::ExclusionsColumn, 160);
    }

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid, 1);
    layout->addLayout(navigator);
    if (list == TLista::Pastas) layout->addWidget(buildGlobalExclusions());
    // selectRow also sets the current index, from which currentRowOf and the navigator work. An
    // empty list stays without a current row.
    if (entry.model->rowCount() > 0) grid->selectRow(0);
    return page;
}

// One widget holds the three counters and the sentence about them, so applyDependencies can switch
// them together.
QWidget *SettingsWindow::buildCalendarRow() {
    m_calendarRow = new QWidget(m_localGroup);
    const TCalendarVersions versions = CalendarVersions(ProgramIni());
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(24);
    row->addWidget(new QLabel(QStringLiteral("Manter também versões por calendário:"), m_calendarRow));
    // Each entry points to the member that will keep its box, which lets one loop fill m_daily,
    // m_weekly and m_monthly.
    const struct {
        QSpinBox **box;
        const char *objectName, *caption;
        int value;
    } boxes[] = {{&m_daily, "seManterDiarios", "Diários", versions.daily},
                 {&m_weekly, "seManterSemanais", "Semanais", versions.weekly},
                 {&m_monthly, "seManterMensais", "Mensais", versions.monthly}};
    for (const auto &b : boxes) {
        const QString caption = QString::fromUtf8(b.caption);
        auto *box = new QSpinBox(m_calendarRow);
        box->setObjectName(QString::fromLatin1(b.objectName));
        box->setAccessibleName(caption);
        box->setRange(0, MaxCalendarVersions);
        // The value is set before valueChanged is connected. showCalendarRule reads all three
        // boxes and writes the label, and some of them do not exist while the loop runs; the call
        // at the end of the method writes the first text.
        box->setValue(b.value);
        auto *label = new QLabel(caption, m_calendarRow);
        label->setBuddy(box);
        row->addWidget(label);
        row->addWidget(box);
        connect(box, &QSpinBox::valueChanged, this, &SettingsWindow::showCalendarRule);
        *b.box = box;
    }
    row->addStretch(1);
    m_calendarRule = new QLabel(m_calendarRow);
    m_calendarRule->setObjectName(QStringLiteral("lbVersoesCalendario"));
    auto *ruleRow = new QHBoxLayout;
    ruleRow->setContentsMargins(0, 0, 0, 0);
    ruleRow->addSpacing(24);
    ruleRow->addWidget(m_calendarRule, 1);
    auto *layout = new QVBoxLayout(m_calendarRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addLayout(ruleRow);
    showCalendarRule();
    return m_calendarRow;
}

// The sentence is made from the boxes and not from the ini file, so it follows edits that are not
// saved yet.
void SettingsWindow::showCalendarRule() {
    const std::string words = CalendarVersionsText(m_daily->value(), m_weekly->value(), m_monthly->value());
    m_calendarRule->setText(QStringLiteral("Além dos backups mais novos que os dias acima, ") + Q(words) +
                            QLatin1Char('.'));
    m_calendarRule->setAccessibleName(m_calendarRule->text());
}

// Shows one of three states: another drive has been accepted, none is recorded for the folder, or
// the recorded one is named. The folder is the text now in the field, saved or not. In the first
// two states expected is empty, which also switches the accept button off.
void SettingsWindow::showLocalDrive() {
    QLineEdit *folder = field(QStringLiteral("LOCAL_PASTA"));
    const std::string expected =
        m_driveAccepted ? std::string() : ExpectedLocalDrive(ProgramIni(), S(folder->text()));
    QString text;
    if (m_driveAccepted)
        text =
            QStringLiteral("Unidade da pasta local: a próxima cópia sem erros registra a unidade conectada.");
    else if (expected.empty())
        text = QStringLiteral("Unidade da pasta local: nenhuma registrada.");
    else
        text = QStringLiteral(
                   "Unidade da pasta local: %1 (outra unidade conectada nesse lugar não recebe o backup).")
                   .arg(Q(expected));
    m_localDrive->setText(text);
    m_localDrive->setAccessibleName(text);
    // Reads the state of the group, so applyDependencies has to set that state before it calls
    // this method.
    m_acceptDrive->setEnabled(m_localGroup->isEnabled() && !expected.empty());
}

// Sets a mark and nothing more: save() clears the record in the ini file, so cancelling the window
// keeps the recorded drive.
void SettingsWindow::acceptNextDrive() {
    m_driveAccepted = true;
    showLocalDrive();
}

QWidget *SettingsWindow::buildGlobalExclusions() {
    const QString caption = QStringLiteral("Excluir de todas as pastas (um padrão por linha):");
    auto *group = new QGroupBox(QStringLiteral("EXCLUIR DE TODAS AS PASTAS"), this);
    group->setObjectName(QStringLiteral("gbExclusoesGlobais"));
    m_globalExclusions = new QPlainTextEdit(group);
    m_globalExclusions->setObjectName(QStringLiteral("mmExclusoesGlobais"));
    m_globalExclusions->setAccessibleName(caption);
    m_globalExclusions->setFont(FixedFont(m_globalExclusions->font().pointSize()));
    m_globalExclusions->setPlainText(TextOfPatterns(GlobalExclusions(ProgramIni())));
    // Five text lines plus a fixed 12 pixels: a line height of 16 gives 92.
    m_globalExclusions->setFixedHeight(m_globalExclusions->fontMetrics().height() * 5 + 12);
    auto *label = new QLabel(caption, group);
    label->setBuddy(m_globalExclusions);
    m_defaultExclusions = new QPushButton(QStringLiteral("Restaurar os padrões"), group);
    m_defaultExclusions->setObjectName(QStringLiteral("bExclusoesPadrao"));
    m_defaultExclusions->setAccessibleName(QStringLiteral("Restaurar os padrões"));
    m_defaultExclusions->setAutoDefault(false);
    // Replaces the text in the field only. The ini file gets these patterns when save() writes the
    // field, so cancelling still keeps the old ones.
    connect(m_defaultExclusions, &QPushButton::clicked, this,
            [this] { m_globalExclusions->setPlainText(TextOfPatterns(DefaultGlobalExclusions())); });
    auto *help = new QLabel(ExclusionPatternsHelp(), group);
    help->setWordWrap(true);
    auto *top = new QHBoxLayout;
    top->addWidget(label, 1);
    top->addWidget(m_defaultExclusions);
    auto *layout = new QVBoxLayout(group);
    layout->addLayout(top);
    layout->addWidget(m_globalExclusions);
    layout->addWidget(help);
    return group;
}

// The row is noted by its codi, since the reload at the end builds the rows anew. The patterns go
// to Tdm when this dialog closes, before the settings window itself is saved.
void SettingsWindow::editFolderExclusions() {
    const int row = currentRowOf(TLista::Pastas);
    if (row < 0) return;
    ContentListModel *model = listModel(TLista::Pastas);
    const QString folder = model->name(row);
    std::vector<std::string> patterns = model->exclusions(row);
    bool saved = false;
    if (m_hooks.editExclusions) {
        saved = m_hooks.editExclusions(folder, patterns, this);
    } else {
        ExclusionsDialog dialog(folder, patterns, this);
        saved = dialog.exec() == QDialog::Accepted;
        // Read while the dialog object still exists; after a cancel the value is dropped by the
        // check that follows.
        patterns = dialog.patterns();
    }
    if (!saved) return;
    // The dialog has checked its own patterns, but those from the hook arrive unchecked, so the
    // rule is applied once more for both ways.
    if (const std::string error = ExclusionListError(patterns); !error.empty()) {
        MessageError(Q(error));
        return;
    }
    const std::int64_t codi = model->codi(row);
    m_dm.SetExclusoes(codi, patterns);
    reloadList(TLista::Pastas, codi);
}

void SettingsWindow::loadFields() {
    // The ini boxes and the passwords were read as the pages were built; the
    // CPF/CNPJ is shown formatted.
    field(QStringLiteral("CNPJ"))->setText(Q(FormatDocumentNumber(m_row.Cnpj)));
}

// Gives null for a name that was never registered. normaliseField and save() test for that; calls
// with a fixed name rely on the page builders having run.
QLineEdit *SettingsWindow::field(const QString &column) const {
    auto it = m_fields.find(column);
    return it == m_fields.end() ? nullptr : it->second;
}

QCheckBox *SettingsWindow::box(const QString &name) const {
    auto it = m_boxes.find(name);
    return it == m_boxes.end() ? nullptr : it->second;
}

QToolButton *SettingsWindow::showPasswordButton(const QString &column) const {
    auto it = m_showButtons.find(column);
    return it == m_showButtons.end() ? nullptr : it->second;
}

// at() needs the entry that buildListPage creates; all three exist once the constructor has built
// the pages.
QTableView *SettingsWindow::grid(TLista list) const {
    return m_lists.at(list).grid;
}

ContentListModel *SettingsWindow::listModel(TLista list) const {
    return m_lists.at(list).model;
}

// Null for Edit in the folder and file lists, which have no such button.
QToolButton *SettingsWindow::navigatorButton(TLista list, NavigatorButton button) const {
    const auto &navigator = m_lists.at(list).navigator;
    auto it = navigator.find(button);
    return it == navigator.end() ? nullptr : it->second;
}

int SettingsWindow::currentPage() const {
    return m_pages->currentIndex();
}

// A changed row already switches the page through currentRowChanged. The second call covers a row
// that was current before, for which no signal is sent.
void SettingsWindow::selectPage(int page) {
    m_pageList->setCurrentRow(page);
    m_pages->setCurrentIndex(page);
}

// Runs once at the start and after each click on one of the four governing boxes. The local group
// is set before the controls inside it, so the narrower condition has the last word, and
// showLocalDrive comes last because it reads the group's state.
void SettingsWindow::applyDependencies() {
    const bool local = box(QStringLiteral("LOCAL_BACKUP"))->isChecked();
    SetControlsEnabled(m_cloudGroup, box(QStringLiteral("BACK_ENVIAR"))->isChecked());
    SetControlsEnabled(m_localGroup, local);
    SetControlsEnabled(m_emailGroup, box(QStringLiteral("EMAIL_ENVIAR"))->isChecked());
    // Both boxes are needed: with LOCAL_APAGAR checked and LOCAL_BACKUP not, this is false and the
    // days, the minimum and the calendar row are switched off.
    const bool deleteOld = local && box(QStringLiteral("LOCAL_APAGAR"))->isChecked();
    SetControlsEnabled(field(QStringLiteral("LOCAL_DIAS")), deleteOld);
    SetControlsEnabled(m_keepMinimum, deleteOld);
    SetControlsEnabled(m_calendarRow, deleteOld);
    showLocalDrive();
}

// What leaving a field does to its text.
void SettingsWindow::normaliseField(const QString &column) {
    QLineEdit *edit = field(column);
    if (!edit) return;
    // The document number is formatted, blank days become 0, and any other column gets the text
    // that would be stored, so the user sees that value before saving.
    QString text;
    if (column == QLatin1String("CNPJ"))
        text = Q(FormatDocumentNumber(S(edit->text())));
    else if (column == QLatin1String("LOCAL_DIAS"))
        text = edit->text().trimmed().isEmpty() ? QStringLiteral("0") : edit->text();
    else
        text = Q(TextAsStored(S(column), S(edit->text())));
    // setText moves the cursor to the end and clears the undo history, so it is called only for a
    // real change.
    if (text != edit->text()) edit->setText(text);
}

// Uses displayText because text() leaves out the blanks of an input mask: a field showing 1_:30
// would come back as 1:30, with its positions lost.
QString SettingsWindow::timeValue(int index) const {
    const EditMask mask = ParseEditMask(QString::fromLatin1(TimeMask));
    return EditMaskValue(mask, field(QStringLiteral("HORA%1").arg(index + 1))->displayText());
}

// Starts from m_row, so values without a widget in this window keep what they had. The texts go
// through the same conversions as in normaliseField, so the result does not depend on a field
// having been left. It only reads; save() decides what becomes of the row.
TConfigRow SettingsWindow::editedRow() const {
    TConfigRow row = m_row;
    auto text = [this](const char *column) { return S(field(QString::fromLatin1(column))->text()); };
    auto checked = [this](const char *name) { return box(QString::fromLatin1(name))->isChecked(); };
    row.Cnpj = FormatDocumentNumber(text("CNPJ"));
    row.Nome = TextAsStored("NOME", text("NOME"));
    row.BackNome = TextAsStored("BACK_NOME", text("BACK_NOME"));
    row.Iniciar = checked("INICIAR");
    row.UsarRar = checked("USARRAR");
    row.EmailEnviar = checked("EMAIL_ENVIAR");
    row.EmailPara = TextAsStored("EMAIL_PARA", text("EMAIL_PARA"));
    row.BackEnviar = checked("BACK_ENVIAR");
    row.LocalBackup = checked("LOCAL_BACKUP");
    row.LocalPasta = TextAsStored("LOCAL_PASTA", text("LOCAL_PASTA"));
    row.LocalApagar = checked("LOCAL_APAGAR");
    std::int64_t days = 0;
    // A text that is not a number gives 0, and days is used only when the parse succeeded.
    row.LocalDias = TryParseInt(Trim(text("LOCAL_DIAS")), days) ? days : 0;
    std::string *times[] = {&row.Hora1, &row.Hora2, &row.Hora3, &row.Hora4};
    for (int i = 0; i < 4; ++i)
        *times[i] = S(timeValue(i));
    // An empty password stores an empty value: for SENHA_PROT, no protection.
    const std::string protection = text("SENHA_PROT"), cloud = text("BACK_SENHA");
    row.SenhaProt = protection.empty() ? std::string() : ProtectText(protection);
    row.BackSenha = cloud.empty() ? std::string() : ProtectText(cloud);
    row.Criptografar = checked("CRIPTOGRAFAR");
    const std::string archive = text("SENHA_ARQUIVO");
    row.SenhaArquivo = archive.empty() ? std::string() : ProtectText(archive);
    return row;
}

// Goes from tidying through two checks to writing. Both checks return before the first write, so a
// refusal leaves the ini file and dm.Config as they were and keeps the window open.
void SettingsWindow::save() {
    if (m_busy) return;
    // A field still focused has not been left yet.
    for (const char *column : {"CNPJ", "NOME", "BACK_NOME", "EMAIL_PARA", "LOCAL_PASTA", "LOCAL_DIAS"})
        normaliseField(QString::fromLatin1(column));
    const TConfigRow row = editedRow();
    TSettingsFields fields = FieldsOf(row);
    fields.Folders = ActiveFolders(m_dm); // the list as this window left it
    fields.SenhaArquivoConfirmada = S(field(QStringLiteral("SENHA_ARQUIVO2"))->text());
    const TSaveCheck check = SaveChecks(fields);
    if (!check.Ok) {
        MessageError(Q(check.Message));
        // The page is brought up first, so the field is visible when it takes the focus. A caption
        // outside the list gives -1 and an unknown field gives null; that step is then skipped and
        // the message alone guides the user.
        const int page = PageCaptions().indexOf(Q(check.Page));
        if (page >= 0) selectPage(page);
        if (QLineEdit *edit = field(Q(check.Focus))) edit->setFocus();
        return;
    }
    // These patterns belong to the ini file and not to the row, so they are checked apart from
    // SaveChecks, by the same rule as those of a single folder.
    const std::vector<std::string> globalExclusions = PatternsOfText(m_globalExclusions->toPlainText());
    if (const std::string error = ExclusionListError(globalExclusions); !error.empty()) {
        MessageError(Q(error));
        selectPage(FoldersPage);
        m_globalExclusions->setFocus();
        return;
    }
    {
        TIniFile::TDeferredWrites together(ProgramIni()); // the options in one write
        ProgramIni().WriteBool("Config", "Debug", box(QStringLiteral("Debug"))->isChecked());
        ProgramIni().WriteBool("Config", "MostrarGuiaMens",
                               box(QStringLiteral("MostrarGuiaMens"))->isChecked());
        SetCatchUpEnabled(ProgramIni(), box(QStringLiteral("RecuperarBackups"))->isChecked());
        SetOverdueWarningDays(ProgramIni(), m_overdueDays->value());
        SetKeepMinimum(ProgramIni(), m_keepMinimum->value());
        SetCalendarVersions(ProgramIni(), {m_daily->value(), m_weekly->value(), m_monthly->value()});
        SetGlobalExclusions(ProgramIni(), globalExclusions);
        // With an empty record, the next copy without errors records the connected drive, as the
        // text in showLocalDrive says. Without the mark the record is left alone.
        if (m_driveAccepted) SetLocalDriveRecord(ProgramIni(), {});
    }
    // The row only replaces the one held by dm here; EditSettings posts it to the database after
    // the window has closed.
    m_dm.Config = row;
    SetTag(this, 1);
    accept();
}

// Sends with the values now in the fields, so an address can be tried before it is saved. Two of
// them are normalised first, to use the form in which they would be stored.
void SettingsWindow::sendTestEmail() {
    if (m_busy) return;
    if (!MessageAsk(Q(TestEmailQuestion), 2)) return;
    normaliseField(QStringLiteral("EMAIL_PARA"));
    normaliseField(QStringLiteral("CNPJ"));
    // The values are taken out as plain strings on this thread, because the worker must not touch
    // widgets.
    const std::string address = S(field(QStringLiteral("EMAIL_PARA"))->text());
    const std::string cnpj = S(field(QStringLiteral("CNPJ"))->text());
    const std::string nome = S(field(QStringLiteral("NOME"))->text());

    // The flag is set before the wait, during which this thread still handles events: save(),
    // closeEvent and a second test all look at it and do nothing while it is set.
    m_busy = true;
    setEnabled(false);
    ShowWaitNotice(Q(TestEmailWaitText(address)));
    // The send blocks: it runs on a worker thread while this thread keeps the
    // windows painted.
    const std::optional<TTestEmailOutcome> outcome = RunAndWait(
        QStringLiteral("TestEmail"), [address, cnpj, nome] { return SendTestEmail(address, cnpj, nome); });
    // Enabling the window does not switch on what was disabled on its own account: Qt keeps the
    // state of such children.
    setEnabled(true);
    m_busy = false;

    if (!outcome) return; // the error handler tells the user
    if (outcome->Sent)
        MessageInfo(Q(TestEmailSent));
    else
        MessageError(Q(TestEmailFailureText(address, outcome->Failure)));
}

// Without a hook, or after an empty answer, the text stays as it is. setText does not send
// editingFinished, so the new path is not tidied here; save() does that in any case.
void SettingsWindow::chooseLocalFolder() {
    QLineEdit *edit = field(QStringLiteral("LOCAL_PASTA"));
    const QString chosen = m_hooks.chooseFolder ? m_hooks.chooseFolder(edit->text(), this) : QString();
    if (!chosen.isEmpty()) edit->setText(chosen.left(edit->maxLength()));
    edit->setFocus();
}

void SettingsWindow::addDefaultFolders() {
    if (!MessageAsk(QStringLiteral("Incluir pastas-padrão para backup do LUMO Gerencial?"), 2)) return;
    m_dm.AddDefaultFolders();
    // No row is named, so reloadList looks for the one that was current before.
    reloadList(TLista::Pastas);
}

// A database comes from the dialog hook, a folder from the chooser hook, and files from their hook
// or PickFiles. New rows go to Tdm at once, and the codi it returns tells reloadList which row to
// select.
void SettingsWindow::insertRow(TLista list) {
    if (list == TLista::Bancos) {
        if (!m_hooks.editDatabase) return;
        TBancoRow row;
        // Stays empty when the dialog is cancelled; reloadList then keeps the current row.
        std::optional<std::int64_t> added;
        if (m_hooks.editDatabase(row, this)) added = m_dm.AddBanco(row);
        // The database dialog commits whether saved or not, and with it every
        // list change made before.
        m_dm.Commit();
        reloadList(list, added);
        return;
    }
    if (list == TLista::Pastas) {
        const QString start = Q(ProgramIni().ReadString("Config", "DirPaths", ProgramFolder()));
        const QString folder = m_hooks.chooseFolder ? m_hooks.chooseFolder(start, this) : QString();
        if (folder.isEmpty()) return;
        // Noted before the path is checked, so the next chooser starts in this folder even if the
        // path is refused.
        ProgramIni().WriteString("Config", "DirPaths", S(folder));
        if (const std::string error = ListPathError(S(folder)); !error.empty()) {
            MessageError(Q(error));
            return;
        }
        reloadList(list, m_dm.AddOrReactivate(TLista::Pastas, S(folder)));
        return;
    }
    const QString start = Q(ProgramIni().ReadString("Config", "DirFiles", ProgramFolder()));
    QStringList files;
    if (m_hooks.chooseFiles)
        files = m_hooks.chooseFiles(start, this);
    else
        files = PickFiles(this, start);
    if (files.isEmpty()) return;
    // Keeps the folder of the first file with a closing slash: /dados/docs/a.txt gives
    // /dados/docs/.
    ProgramIni().WriteString("Config", "DirFiles",
                             S(QFileInfo(files.first()).absolutePath() + QLatin1Char('/')));
    // Holds the codi of the last file accepted. A refused file is reported and the loop goes on:
    // of three files with the third refused, the second ends up selected; with all refused, the
    // selection stays.
    std::optional<std::int64_t> last;
    for (const QString &file : files) {
        if (const std::string error = ListPathError(S(file)); !error.empty()) {
            MessageError(Q(error));
            continue;
        }
        last = m_dm.AddOrReactivate(TLista::Arquivos, S(file));
    }
    reloadList(list, last);
}

// Files and databases are removed after a question, a folder without one. The removal goes to Tdm
// at once, and the row is found by its codi, not by its position.
void SettingsWindow::deleteRow(TLista list) {
    const int row = currentRowOf(list);
    if (row < 0) return;
    if (list == TLista::Arquivos && !MessageAsk(QStringLiteral("Excluir este arquivo do backup?"), 2)) return;
    if (list == TLista::Bancos && !MessageAsk(QStringLiteral("Excluir este banco de dados do backup?"), 2))
        return;
    ContentListModel *model = listModel(list);
    // Tdm has changed but the model still holds the old rows, so the neighbour's codi can be read
    // below. Of three rows, deleting row 1 picks row 2, which moves up after the reload; deleting
    // row 2 picks row 1; deleting an only row gives -1 and no choice.
    m_dm.DeleteRow(list, model->codi(row));
    // The row that took its place stays current.
    const int next = row < model->rowCount() - 1 ? row + 1 : row - 1;
    reloadList(list, next >= 0 ? std::optional<std::int64_t>(model->codi(next)) : std::nullopt);
}

void SettingsWindow::editDatabase() {
    const int row = currentRowOf(TLista::Bancos);
    if (row < 0 || !m_hooks.editDatabase) return;
    // A copy, because the dialog edits it and the model's reference ends at the reload. After a
    // cancel UpdateBanco is not called.
    TBancoRow edited = listModel(TLista::Bancos)->database(row);
    if (m_hooks.editDatabase(edited, this)) m_dm.UpdateBanco(edited);
    // As in insertRow, the commit comes after a cancelled dialog too, so list changes made before
    // it can no longer be rolled back by EditSettings.
    m_dm.Commit();
    reloadList(TLista::Bancos, edited.Codi);
}

// The space key can pass -1 when no row is current, which the range check catches. The new state
// is the opposite of the one the model shows.
void SettingsWindow::toggleActive(TLista list, int row) {
    ContentListModel *model = listModel(list);
    if (row < 0 || row >= model->rowCount()) return;
    const std::int64_t codi = model->codi(row);
    m_dm.SetAtivo(list, codi, !model->isActive(row));
    reloadList(list, codi);
}

void SettingsWindow::changeAllFlags(TFlagChange change) {
    TLista list;
    switch (currentPage()) {
    case FoldersPage:
        list = TLista::Pastas;
        break;
    case FilesPage:
        list = TLista::Arquivos;
        break;
    case DatabasesPage:
        list = TLista::Bancos;
        break;
    default:
        return;
    }
    // The flags of all rows change, but the row the user was on is noted by its codi and selected
    // again.
    const int row = currentRowOf(list);
    const std::optional<std::int64_t> codi =
        row >= 0 ? std::optional<std::int64_t>(listModel(list)->codi(row)) : std::nullopt;
    m_dm.SetAllAtivo(list, change);
    reloadList(list, codi);
}

// Reloads the model and puts the selection back: on the row asked for, else on the one that was
// current, else on the nearest position left.
void SettingsWindow::reloadList(TLista list, std::optional<std::int64_t> select) {
    ContentListModel *model = listModel(list);
    const int current = currentRowOf(list);
    // Must come before reload(), which resets the model and with it the view's current row.
    if (!select && current >= 0) select = model->codi(current);
    model->reload();
    int row = -1;
    if (select) row = model->rowOf(*select).value_or(-1);
    // The row was not found, so its old position is fitted into the new range: position 4 with
    // four rows left gives 3, and no earlier position (-1) gives 0. An empty list selects nothing.
    if (row < 0 && model->rowCount() > 0) row = std::min(std::max(current, 0), model->rowCount() - 1);
    if (row >= 0) {
        grid(list)->selectRow(row);
        grid(list)->scrollTo(model->index(row, 0));
    }
}

int SettingsWindow::currentRowOf(TLista list) const {
    const QModelIndex index = grid(list)->currentIndex();
    return index.isValid() ? index.row() : -1;
}

// With no current row the move starts from row 0. Both ends hold: Next on row 3 of four gives
// min(4, 3) = 3, and Previous on row 0 stays there.
void SettingsWindow::moveTo(TLista list, NavigatorButton button) {
    const int count = listModel(list)->rowCount();
    if (count == 0) return;
    const int current = std::max(currentRowOf(list), 0);
    int row = current;
    if (button == First) row = 0;
    if (button == Previous) row = std::max(current - 1, 0);
    if (button == Next) row = std::min(current + 1, count - 1);
    if (button == Last) row = count - 1;
    grid(list)->selectRow(row);
}

// Gets the keys that the focused widget did not use. A QPlainTextEdit uses Enter itself, so line
// breaks can still be typed in the field of patterns.
void SettingsWindow::keyPressEvent(QKeyEvent *event) {
    // Enter moves to the next field as Tab does; on a button it presses it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on the number pad carries KeypadModifier although no other key is held, so that
        // flag is ignored; with Ctrl or another real modifier the base class decides.
        if (event->modifiers() & ~Qt::KeypadModifier) return QDialog::keyPressEvent(event);
        QWidget *focused = QApplication::focusWidget();
        if (IsPlainButton(focused)) {
            static_cast<QAbstractButton *>(focused)->click();
        } else {
            focusNextChild();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

// Sees the keys of the CPF/CNPJ field and of the three grids before they do. Returning true uses
// the key up; false passes it on to the widget.
bool SettingsWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched == field(QStringLiteral("CNPJ"))) {
        // Text set this way does not pass the digit test below; leaving the field or saving
        // formats it.
        if (key->matches(QKeySequence::Paste)) {
            field(QStringLiteral("CNPJ"))->setText(QApplication::clipboard()->text());
            return true;
        }
        const QString text = key->text();
        // Only printable characters are tested, so Backspace and the arrows pass. The letter a is
        // swallowed and 7 goes through; combinations with Ctrl are left to the field.
        const bool printable = !text.isEmpty() && text.at(0).isPrint();
        if (printable && !(key->modifiers() & Qt::ControlModifier)) {
            for (QChar c : text)
                if (!c.isDigit()) return true;
        }
        return false;
    }
    for (const auto &[list, entry] : m_lists) {
        if (watched != entry.grid) continue;
        const int row = currentRowOf(list);
        // Only a plain space counts, and not in the database list, where the mark is changed with
        // the mouse or the menu.
        if (key->key() == Qt::Key_Space && list != TLista::Bancos && key->modifiers() == Qt::NoModifier) {
            toggleActive(list, row);
            return true;
        }
        // These keys repeat the navigator's buttons for databases; the folder and file lists have
        // no such keys here.
        if (list == TLista::Bancos) {
            if (key->key() == Qt::Key_Insert ||
                (key->key() == Qt::Key_N && key->modifiers() == Qt::ControlModifier)) {
                insertRow(list);
                return true;
            }
            if (key->key() == Qt::Key_F2) {
                editDatabase();
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                deleteRow(list);
                return true;
            }
        }
        // A key without a use here goes on to the grid, so the arrows still move the selection.
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

// The window must outlast a test e-mail in progress, because sendTestEmail still enables it and
// clears the flag after the wait.
void SettingsWindow::closeEvent(QCloseEvent *event) {
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Ends the transaction in which the window's list changes wait. Saving commits them together with
// the configuration row; cancelling rolls them back, except those that a visit to the database
// dialog has already committed.
bool EditSettings(Tdm &dm, QWidget *parent, const SettingsWindowHooks &hooks) {
    const bool saved = ShowModal(new SettingsWindow(dm, hooks, parent));
    if (saved) {
        try {
            dm.PostConfig();
            dm.Commit();
        } catch (...) {
            // Nothing half-stored stays in the open transaction.
            dm.Rollback();
            // Passes the failure on to the caller after the rollback, so neither the export nor
            // the return of true is reached.
            throw;
        }
        // Comes after the commit, so the export runs only once the new settings are stored.
        dm.ExportTables();
    } else {
        dm.Rollback();
    }
    return saved;
}

} // namespace rz
