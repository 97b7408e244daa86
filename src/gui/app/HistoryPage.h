#pragma once
// The "Relatórios" page of the main window: the run history on the left
// (one line per run, its date and time), the selected run's messages on the
// right in the fixed-pitch font, and the grid's context menu that clears the
// history. Showing the page moves to the newest run.
#include <QWidget>

class QAction;
class QPlainTextEdit;
class QTableView;

namespace rz {

class Tdm;
class HistoryModel;

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    static QString DeleteAllCaption();
    static QString DeleteOlderCaption();
    static QString DeleteAllQuestion();
    static QString MessagesName(); // the memo's accessible name

    explicit HistoryPage(Tdm &dm, QWidget *parent = nullptr);

    HistoryModel *model() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    QPlainTextEdit *messages() const { return m_messages; }
    QAction *deleteAllAction() const { return m_deleteAll; }
    QAction *deleteOlderAction() const { return m_deleteOlder; }
    // The selected record's row, or -1 when the history is empty.
    int currentRow() const;
    // While a run's closing step holds the database the page reads nothing
    // and offers no delete; a record chosen meanwhile is read afterwards.
    void setDatabaseAvailable(bool available);
    bool databaseAvailable() const { return m_databaseAvailable; }

public slots:
    // Reads the history again (after a run has written its record): the
    // selected record stays selected; when it is gone, the newest is.
    void refresh();
    void moveToLast();
    // "Apagar todos os logs": asks first ("&Não" focused).
    void deleteAllLogs();
    // "Apagar logs mais antigos que 30 dias": no question.
    void deleteOlderLogs();

signals:
    // Records were deleted and the grid shows what is left.
    void historyDeleted();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectRow(int row);
    void showSelectedMessages();

    Tdm &m_dm;
    HistoryModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QPlainTextEdit *m_messages = nullptr;
    QAction *m_deleteAll = nullptr;
    QAction *m_deleteOlder = nullptr;
    bool m_messagesStale = false;
    bool m_databaseAvailable = true;
};

} // namespace rz
