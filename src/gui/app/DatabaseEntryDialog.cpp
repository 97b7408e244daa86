#include "app/DatabaseEntryDialog.h"

#include "app/FolderPicker.h"
#include "settings/KVIConnection.h"
#include "toolkit/AppSettings.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Process.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace rz {

namespace {

constexpr const char *WaitText = "Testando conexão com o banco de dados...";
// The "|" marks are line breaks of the message boxes; %1 is the connection's target and %2 the
// error text.
constexpr const char *FailureText = "ATENÇÃO!|Erro ao conectar ao banco de dados:|%1||Mensagem original:|%2";

// A list that also takes free text; the presets are mere suggestions. removeDuplicates() matters
// for the servers, where the computer's own name may equal one of the fixed names. Filling the
// list selects its first entry, so the caller has to set the edit text afterwards.
QComboBox *EditableList(QStringList presets, const QString &name) {
    auto *box = new QComboBox;
    box->setEditable(true);
    // Typed text stays in the edit field and is not added to the presets.
    box->setInsertPolicy(QComboBox::NoInsert);
    presets.removeDuplicates();
    presets.sort(Qt::CaseInsensitive);
    box->addItems(presets);
    box->setAccessibleName(name);
    box->lineEdit()->setAccessibleName(name);
    box->setMinimumContentsLength(12);
    return box;
}

QPushButton *Button(const QString &caption) {
    auto *button = new QPushButton(caption);
    button->setAccessibleName(caption);
    return button;
}

} // namespace

// Blocks until the connection succeeds or fails, so the dialog calls it on a worker thread. It
// touches no widget and reports failures derived from std::exception in the outcome; anything else
// passes on to the caller.
ConnectionTestOutcome TestDatabaseConnection(const QString &server, const QString &port,
                                             const QString &database, bool firebird3) {
    ConnectionTestOutcome outcome;
    outcome.firebird3 = firebird3;
    TKVIConnection connection;
    connection.Name = "cnnTeste";
    connection.Server = server.toStdString();
    connection.Port = port.toStdString();
    connection.Database = database.toStdString();
    connection.Firebird25Client = !firebird3;
    connection.ConnectTimeout = SettingInt(conf::ConnectTimeout, 30);
    // Taken before connecting, so that a failure can also name its target.
    outcome.target = QString::fromStdString(connection.ConnectionText());
    try {
        connection.Connect();
        connection.Disconnect();
        // Reached only when both connecting and disconnecting went through without an exception.
        outcome.connected = true;
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what()).trimmed();
    }
    return outcome;
}

DatabaseEntryDialog::DatabaseEntryDialog(const TBancoRow &row, QWidget *parent)
    : QDialog(parent), m_row(row) {
    // Registers the outcome type once per process, so that a signal carrying it can also be
    // delivered through a queued connection.
    static const int registered = qRegisterMetaType<ConnectionTestOutcome>();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("fmConfigBD"));
    setWindowTitle(QStringLiteral("Banco de dados"));
    setAccessibleName(windowTitle());

    m_server =
        EditableList({QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("server"),
                      QStringLiteral("servidor"), QString::fromStdString(ComputerName())},
                     QStringLiteral("Servidor"));
    m_server->setObjectName(QStringLiteral("cbServidor"));
    m_port = EditableList({QStringLiteral("3025"), QStringLiteral("3030"), QStringLiteral("3050")},
                          QStringLiteral("Porta"));
    m_port->setObjectName(QStringLiteral("cbPorta"));
    // Admits at most five digits while typing. No digits at all is valid too, since the port may
    // be left out.
    m_port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_port));
    m_database = EditableList({}, QStringLiteral("Banco de dados"));
    m_database->setObjectName(QStringLiteral("cbBanco"));
    m_database->setMinimumContentsLength(36);
    m_search = new QToolButton;
    m_search->setObjectName(QStringLiteral("bpesq"));
    m_search->setText(QStringLiteral("..."));
    m_search->setToolTip(QStringLiteral("Procurar o arquivo do banco de dados"));
    m_search->setAccessibleName(QStringLiteral("Procurar o arquivo do banco de dados"));
    m_firebird3 = new QCheckBox(QStringLiteral("Banco de dados do Firebird 3.0"));
    m_firebird3->setObjectName(QStringLiteral("ckFirebird3"));
    m_firebird3->setAccessibleName(m_firebird3->text());
    m_active = new QCheckBox(QStringLiteral("Ativo"));
    m_active->setObjectName(QStringLiteral("ckAtivo"));
    m_active->setAccessibleName(m_active->text());
    m_test = Button(QStringLiteral("Testar"));
    m_test->setObjectName(QStringLiteral("bTestar"));
    m_save = Button(QStringLiteral("Salvar"));
    m_save->setObjectName(QStringLiteral("bSalvar"));
    m_cancel = Button(QStringLiteral("Cancelar"));
    m_cancel->setObjectName(QStringLiteral("bCancelar"));

    auto *databaseRow = new QHBoxLayout;
    databaseRow->setSpacing(4);
    databaseRow->addWidget(m_database, 1);
    databaseRow->addWidget(m_search);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Servidor"), m_server);
    form->addRow(QStringLiteral("Porta"), m_port);
    form->addRow(QStringLiteral("Banco de dados"), databaseRow);
    form->addRow(QString(), m_firebird3);
    form->addRow(QString(), m_active);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // Replaces the presets selected by filling the lists: an entry without a server shows an empty
    // field, not the first preset.
    m_server->setEditText(QString::fromStdString(row.Servidor));
    // Port 0 stands for "not given" and shows as an empty field; row() turns the empty field back
    // into 0. A port of 3050 shows as "3050" and comes back as 3050.
    m_port->setEditText(row.Porta != 0 ? QString::number(row.Porta) : QString());
    m_database->setEditText(QString::fromStdString(row.Banco));
    m_firebird3->setChecked(row.Firebird3);
    m_active->setChecked(row.Ativo);

    // The editable lists are watched together with their inner line edits, so Enter is caught
    // whichever of the two receives the key.
    for (QWidget *field : {static_cast<QWidget *>(m_server), static_cast<QWidget *>(m_server->lineEdit()),
                           static_cast<QWidget *>(m_port), static_cast<QWidget *>(m_port->lineEdit()),
                           static_cast<QWidget *>(m_database), static_cast<QWidget *>(m_database->lineEdit()),
                           static_cast<QWidget *>(m_firebird3), static_cast<QWidget *>(m_active)})
        field->installEventFilter(this);

    connect(m_search, &QToolButton::clicked, this, &DatabaseEntryDialog::pickDatabaseFile);
    connect(m_test, &QPushButton::clicked, this, &DatabaseEntryDialog::testConnection);
    connect(m_save, &QPushButton::clicked, this, &DatabaseEntryDialog::save);
    connect(m_cancel, &QPushButton::clicked, this, &DatabaseEntryDialog::reject);
}

DatabaseEntryDialog::~DatabaseEntryDialog() {
    // For a dialog destroyed in mid-test without passing through done(), which clears the flag
    // itself.
    if (m_testRunning) CloseWaitNotice();
}

// Starts from m_row so that the columns this dialog does not show keep their values, then
// overwrites the five edited ones. Surrounding spaces are dropped, as they are for the test.
TBancoRow DatabaseEntryDialog::row() const {
    TBancoRow row = m_row;
    row.Servidor = m_server->currentText().trimmed().toStdString();
    row.Porta = m_port->currentText().trimmed().toLongLong();
    row.Banco = m_database->currentText().trimmed().toStdString();
    row.Firebird3 = m_firebird3->isChecked();
    row.Ativo = m_active->isChecked();
    return row;
}

void DatabaseEntryDialog::testConnection() {
    if (m_testRunning) return;
    m_testRunning = true;
    m_test->setEnabled(false);
    m_save->setEnabled(false);
    ShowWaitNotice(QString::fromUtf8(WaitText));
    EnsurePrivateFirebirdLock();
    const QString server = m_server->currentText().trimmed();
    const QString port = m_port->currentText().trimmed();
    const QString database = m_database->currentText().trimmed();
    const bool firebird3 = m_firebird3->isChecked();
    // The worker touches only its copies; the result is dropped when the
    // dialog is gone.
    RunInBackground(
        this, QStringLiteral("ConnectionTest"),
        [=] { return TestDatabaseConnection(server, port, database, firebird3); },
        [this](std::optional<ConnectionTestOutcome> outcome) {
            if (outcome) return showTestOutcome(*outcome);
            ConnectionTestOutcome failed;
            failed.error = QStringLiteral("Erro desconhecido.");
            showTestOutcome(failed);
        });
}

// Clears the flag and closes the notice before showing a message, so that done() finds no test to
// clean up from then on. The buttons are enabled first because a disabled button cannot take the
// focus.
void DatabaseEntryDialog::showTestOutcome(const ConnectionTestOutcome &outcome) {
    m_testRunning = false;
    CloseWaitNotice();
    m_test->setEnabled(true);
    m_save->setEnabled(true);
    if (outcome.connected) {
        m_save->setFocus();
        MessageInfo(QStringLiteral("Conexão OK!"));
    } else {
        QString error = outcome.error;
        // Keeps the line breaks of the original message: "a\nb" becomes "a|b".
        error.replace(QLatin1Char('\n'), QLatin1Char('|'));
        // Both values go into a single arg() call, so a "%2" that happens to occur in the target
        // is not taken for a placeholder.
        MessageError(QString::fromUtf8(FailureText).arg(outcome.target, error));
        m_server->setFocus();
    }
    emit connectionTestFinished(outcome);
}

// Only the database is required; server and port may stay empty. A successful test is not a
// condition for saving.
void DatabaseEntryDialog::save() {
    if (m_database->currentText().trimmed().isEmpty()) {
        MessageError(QStringLiteral("Banco de dados inválido!"));
        m_database->setFocus();
        return;
    }
    accept();
}

void DatabaseEntryDialog::pickDatabaseFile() {
    const QString file = PickDatabaseFile(this, QStringLiteral("Selecione o banco de dados"),
                                          m_database->currentText().trimmed());
    // An empty result means nothing was picked, and the typed text stays.
    if (!file.isEmpty()) m_database->setEditText(file);
    m_database->setFocus();
}

void DatabaseEntryDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // A dialog shown again must not still carry the result of an earlier acceptance.
    setResult(QDialog::Rejected);
    m_server->setFocus();
}

bool DatabaseEntryDialog::eventFilter(QObject *watched, QEvent *event) {
    // Enter moves to the next field as Tab does.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, so that one is ignored; Enter with Ctrl,
        // Shift or Alt is left to the normal handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            focusNextChild();
            // Swallows the key: passed on, it would reach the dialog and could press its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Accepting, cancelling and closing the window all come through here, which makes it the one place
// to end a running test's notice. The worker itself is not stopped.
void DatabaseEntryDialog::done(int result) {
    if (m_testRunning) {
        // The test's result is dropped with the dialog; its notice goes now.
        m_testRunning = false;
        CloseWaitNotice();
    }
    QDialog::done(result);
}

// row is written only after Salvar; on any other ending it keeps its values and the result is
// false.
bool EditDatabase(TBancoRow &row, QWidget *parent) {
    DatabaseEntryDialog dialog(row, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    row = dialog.row();
    return true;
}

QString PickDatabaseFile(QWidget *parent, const QString &title, const QString &initialFile, bool forSaving) {
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a new file, while opening demands one that exists.
    dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {FileDialogFilter(QStringLiteral("Bancos de dados"),
                          {QStringLiteral("*.fdb"), QStringLiteral("*.gdb"), QStringLiteral("*.bin"),
                           QStringLiteral("*.ban"), QStringLiteral("*.dat")}),
         FileDialogFilter(QStringLiteral("Bancos de dados Interbase"), {QStringLiteral("*.gdb")}),
         FileDialogFilter(QStringLiteral("Bancos de dados Firebird"), {QStringLiteral("*.fdb")}),
         FileDialogFilter(QStringLiteral("Todos os arquivos"), {QStringLiteral("*")})});
    // A name typed without an extension gets this one when saving: "dados" becomes "dados.fdb".
    dialog.setDefaultSuffix(QStringLiteral("fdb"));
    const QFileInfo initial(initialFile);
    // Opens in the initial file's folder only if that folder exists on this computer, which a path
    // belonging to another server may not. The file is preselected only if it exists too;
    // otherwise just the folder is used.
    if (!initialFile.isEmpty() && initial.absoluteDir().exists()) {
        dialog.setDirectory(initial.absolutePath());
        if (initial.exists()) dialog.selectFile(initial.absoluteFilePath());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace rz
