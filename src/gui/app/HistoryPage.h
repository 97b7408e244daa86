#pragma once
// The "Relatórios" page of the main window: the run history on the left
// (one line per run: its outcome's picture, date and time, archive size),
// the selected run's messages on the right with the looks of the live
// message view, "Copiar" and "Salvar como…" for them, and the grid's context
// menu that clears the history. Showing the page moves to the newest run.
#include <QWidget>

class QAction;
class QPushButton;
class QTableView;

namespace rz {

class Tdm;
class HistoryModel;
class MessageView;

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    static QString DeleteAllCaption();
    static QString DeleteOlderCaption();
    static QString DeleteAllQuestion();
    static QString MessagesName(); // the memo's accessible name
    static QString CopyCaption();
    static QString SaveAsCaption();

    explicit HistoryPage(Tdm &dm, QWidget *parent = nullptr);

    HistoryModel *model() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    MessageView *messages() const { return m_messages; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *saveAsButton() const { return m_saveAs; }
    // The shown run's messages as text, a line each (what "Copiar" copies
    // and "Salvar como…" saves); empty when no run is shown.
    QString shownText() const;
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
    // "Copiar": the shown run's messages to the clipboard.
    void copyShown();
    // "Salvar como…": asks for a file, then saveShownTo.
    void saveShownAs();
    // Writes the shown run's messages to a text file (UTF-8); false, with the
    // error shown, when it cannot.
    bool saveShownTo(const QString &file);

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
    MessageView *m_messages = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_saveAs = nullptr;
    QAction *m_deleteAll = nullptr;
    QAction *m_deleteOlder = nullptr;
    bool m_messagesStale = false;
    bool m_databaseAvailable = true;
};

} // namespace rz
