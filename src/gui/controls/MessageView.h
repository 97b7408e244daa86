#pragma once
// The run's message log ("Mensagens"): a read-only plain-text view in the
// fixed-pitch font where each line has the look of its message kind (indent,
// colour, weight, slant, character height). Lines arrive in batches; each
// batch is one edit of the document, so a run of tens of thousands of
// messages costs one layout and repaint per batch, not per line. A plain-text
// document lays out only what is shown, so 50,000 lines cost about half the
// memory of a rich-text one; the indent is therefore made of spaces.
#include "toolkit/Sinks.h"

#include <QPlainTextEdit>

#include <string>

class QTextCursor;

namespace rz {

struct RunMessage;

// Main thread only.
class MessageView : public QPlainTextEdit, public IMessageView {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);

    // IMessageView: one line is a batch of one.
    void Clear() override;
    void AppendLine(const std::string &text, const TMessageStyle &style) override;
    // Every line shown without its indent, one after another, each followed
    // by "\n" (a line break inside a message counts as "\n" too).
    std::string Text() const override;

    int lineCount() const { return m_lineCount; }
    // How many batches have been added since the view was made.
    int batchCount() const { return m_batches; }

public slots:
    // Connect BackupRunner::messagesAppended and messagesCleared here.
    void appendLines(const QList<rz::RunMessage> &lines);
    void clearLines() { Clear(); }

private:
    void insertLine(QTextCursor &cursor, const QString &text, const TMessageStyle &style);
    // The spaces, in the line's own font, that come closest to the kind's
    // indent (given in points).
    QString indentFor(const QFont &face, int indentPoints) const;

    // Each block's user state holds the length of its indent, so the text
    // without indent is read back from the document: no second copy.
    int m_lineCount = 0;
    int m_batches = 0;
};

} // namespace rz
