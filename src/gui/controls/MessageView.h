#pragma once
// The run's message log ("Mensagens"): a read-only plain-text view in the
// fixed-pitch font where each line has the look of its message kind (indent,
// colour, weight, slant, character height). Lines arrive in batches; each
// batch is one edit of the document, so a run of tens of thousands of
// messages costs one layout and repaint per batch, not per line. A plain-text
// document lays out only what is shown, so 50,000 lines cost about half the
// memory of a rich-text one; the indent is therefore made of spaces.
#include "engine/RunMessages.h"

#include <QPlainTextEdit>

#include <string>

class QTextCursor;

namespace rz {

struct RunMessage;

// The lines of a history record (LOGS.INFO) with the looks the view gives
// each kind of line, as the run showed them.
QList<RunMessage> RecordedRunMessages(const std::string &info);

// Main thread only.
class MessageView : public QPlainTextEdit, public IMessageView {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);

    // IMessageView: one line is a batch of one.
    void Clear() override;
    void AppendLine(TTipoMensagem kind, const std::string &text) override;
    // Every line shown without its indent, one after another, each followed
    // by "\n" (a line break inside a message counts as "\n" too).
    std::string Text() const override;

    int lineCount() const { return m_lineCount; }
    // The block (line of the document) of the first error line since the
    // view was cleared, or -1; and its text.
    int firstErrorBlock() const { return m_firstErrorBlock; }
    QString firstErrorText() const { return m_firstErrorText; }
    // Moves the cursor to the start of the first error line and scrolls it
    // into the middle of the view; false when there is none.
    bool showFirstError();
    // How many batches have been added since the view was made.
    int batchCount() const { return m_batches; }

signals:
    // The first error line since the view was cleared arrived.
    void firstErrorAppended(const QString &text);

public slots:
    // Connect BackupRunner::messagesAppended and messagesCleared here.
    void appendLines(const QList<rz::RunMessage> &lines);
    void clearLines() { Clear(); }

private:
    void insertLine(QTextCursor &cursor, const QString &text, TTipoMensagem kind);
    // The spaces, in the line's own font, that come closest to the kind's
    // indent (given in points).
    QString indentFor(const QFont &face, int indentPoints) const;

    // Each block's user state holds the length of its indent, so the text
    // without indent is read back from the document: no second copy.
    int m_lineCount = 0;
    int m_batches = 0;
    int m_firstErrorBlock = -1;
    QString m_firstErrorText;
};

} // namespace rz
