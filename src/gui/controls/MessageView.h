#pragma once
// The run's message log ("Mensagens"): a read-only rich text view in the
// fixed-pitch font where each line has the look of its message kind (first-
// line indent, colour, weight, slant, character height). Lines arrive in
// batches; each batch is one edit of the document, so a run of tens of
// thousands of messages costs one layout and repaint per batch, not per line.
#include "toolkit/Sinks.h"

#include <QTextEdit>

#include <string>
#include <vector>

class QTextCursor;

namespace rz {

struct RunMessage;

// Main thread only.
class MessageView : public QTextEdit, public IMessageView {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);

    // IMessageView: one line is a batch of one.
    void Clear() override;
    void AppendLine(const std::string &text, const TMessageStyle &style) override;
    // Every line shown, one after another, each followed by "\n" (a line
    // break inside a message counts as "\n" too).
    std::string Text() const override;

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    // How many batches have been added since the view was made.
    int batchCount() const { return m_batches; }

public slots:
    // Connect BackupRunner::messagesAppended and messagesCleared here.
    void appendLines(const QList<rz::RunMessage> &lines);
    void clearLines() { Clear(); }

private:
    void insertLine(QTextCursor &cursor, const QString &text, const TMessageStyle &style);

    std::vector<std::string> m_lines;
    int m_batches = 0;
};

} // namespace rz
