#pragma once
// The dialog that edits one database of the backup list (a BANCOS row):
// server, port, database path or alias, server generation and the active
// flag, with a connection test against the server or file before saving.
// The dialog only reports saved or cancelled; the caller posts or cancels
// the row and commits.
#include "settings/Dm.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;

namespace rz {

// What one connection test reached, and how it ended.
struct ConnectionTestOutcome {
    bool connected = false;
    QString target; // the connection text: "server/port:database", "server:database" or the path
    QString error;  // the client's message when it failed
    bool firebird3 = false;
};

// Connects to the database the fields name and disconnects again. Blocks:
// the dialog runs it on a worker thread. A server that never answers ends
// after the ConnectTimeout setting's seconds.
ConnectionTestOutcome TestDatabaseConnection(const QString &server, const QString &port,
                                             const QString &database, bool firebird3);

class DatabaseEntryDialog : public QDialog {
    Q_OBJECT
public:
    explicit DatabaseEntryDialog(const TBancoRow &row, QWidget *parent = nullptr);
    ~DatabaseEntryDialog() override;

    // The row as the fields now give it (the key is the one passed in).
    TBancoRow row() const;

    QComboBox *serverField() const { return m_server; }
    QComboBox *portField() const { return m_port; }
    QComboBox *databaseField() const { return m_database; }
    QCheckBox *firebird3Box() const { return m_firebird3; }
    QCheckBox *activeBox() const { return m_active; }
    QToolButton *searchButton() const { return m_search; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool testRunning() const { return m_testRunning; }

public slots:
    // Starts the connection test on a worker thread; its result is shown
    // when it ends (connectionTestFinished follows).
    void testConnection();
    // Refuses a blank database with its message; otherwise accepts.
    void save();
    void pickDatabaseFile();

signals:
    // After the result of a connection test was shown.
    void connectionTestFinished(const rz::ConnectionTestOutcome &outcome);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;

private:
    void showTestOutcome(const ConnectionTestOutcome &outcome);

    TBancoRow m_row;
    QComboBox *m_server = nullptr;
    QComboBox *m_port = nullptr;
    QComboBox *m_database = nullptr;
    QToolButton *m_search = nullptr;
    QCheckBox *m_firebird3 = nullptr;
    QCheckBox *m_active = nullptr;
    QPushButton *m_test = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_testRunning = false;
};

// Shows the dialog for row; when it was saved, copies the fields back into
// row and returns true.
bool EditDatabase(TBancoRow &row, QWidget *parent);

// The system's file dialog for a database file (Qt's own dialog, filtered to
// database files, default extension ".fdb"); the chosen path, or an empty
// text when cancelled. initialFile preselects a file and its folder.
QString PickDatabaseFile(QWidget *parent, const QString &title, const QString &initialFile = {},
                         bool forSaving = false);

} // namespace rz

Q_DECLARE_METATYPE(rz::ConnectionTestOutcome)
