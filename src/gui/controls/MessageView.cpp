/*
 * Shows messages as styled paragraphs in a read-only view and remembers where the first error
 * stands. A single line and a batch both go through appendLines(), which calls insertLine() for
 * each message inside one edit block. Indents are real spaces in the text, so each paragraph keeps
 * their number in its user state and Text() uses it to leave them out. m_lineCount counts
 * messages, not paragraphs.
 */
#include "controls/MessageView.h"

#include "app/BackupRunner.h"
#include "app/RecordedMessages.h"
#include "engine/Backup.h"
#include "toolkit/Fonts.h"
#include "toolkit/Text.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace rz {

// Turns a recorded text into the same RunMessage list that appendLines() takes.
QList<RunMessage> RecordedRunMessages(const std::string &info) {
    QList<RunMessage> lines;
    for (const TRecordedLine &line : RecordedMessageLines(info))
        lines.append({QString::fromStdString(line.Text), line.Kind});
    return lines;
}

MessageView::MessageView(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("mmMensagens"));
    setReadOnly(true);
    // Without an undo history the document does not keep a record of each insertion, which would
    // grow with a long list of messages.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(FixedFont(10));
    document()->setUndoRedoEnabled(false);
}

// The counters must be reset with the text: a zero m_lineCount makes the next message reuse the
// empty paragraph that clear() leaves.
void MessageView::Clear() {
    m_lineCount = 0;
    m_firstErrorBlock = -1;
    m_firstErrorText.clear();
    clear();
}

// The stored number keeps pointing at the error because messages are only added at the end. It is
// -1 while there is none, and the view then stays where it is.
bool MessageView::showFirstError() {
    const QTextBlock block = document()->findBlockByNumber(m_firstErrorBlock);
    if (m_firstErrorBlock < 0 || !block.isValid()) return false;
    QTextCursor cursor(block);
    setTextCursor(cursor);
    centerCursor();
    return true;
}

void MessageView::AppendLine(TTipoMensagem kind, const std::string &text) {
    appendLines({RunMessage{QString::fromStdString(text), kind}});
}

std::string MessageView::Text() const {
    // Even an empty document has one paragraph, which would come out as a lone line break.
    if (m_lineCount == 0) return {};
    QString all;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        // A state of 4 on "    Falha" gives "Falha". A paragraph whose state was never set reports
        // -1, hence the lower limit of 0.
        all += QStringView(block.text()).mid(std::max(0, block.userState()));
        all += QLatin1Char('\n');
    }
    return all.toStdString();
}

void MessageView::appendLines(const QList<RunMessage> &lines) {
    if (lines.isEmpty()) return;
    QScrollBar *bar = verticalScrollBar();
    // Read before inserting, since new text raises the maximum. A user who has scrolled up is not
    // pulled back to the end.
    const bool followEnd = bar->value() >= bar->maximum();

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const bool hadError = m_firstErrorBlock >= 0;
    cursor.beginEditBlock();
    for (const RunMessage &line : lines)
        insertLine(cursor, line.text, line.kind);
    cursor.endEditBlock();
    ++m_batches;
    // Emitted after the edit block is closed, and only by the batch that brings the first error;
    // later errors do not emit it again until Clear().
    if (!hadError && m_firstErrorBlock >= 0) emit firstErrorAppended(m_firstErrorText);

    if (followEnd) bar->setValue(bar->maximum());
}

// Converts points to pixels and then to whole spaces of this font: 18 points at 96 dpi are 24
// pixels, which is 4 spaces if a space is 6 pixels wide.
QString MessageView::indentFor(const QFont &face, int indentPoints) const {
    if (indentPoints <= 0) return {};
    const qreal pixels = indentPoints * logicalDpiX() / 72.0;
    const qreal space = QFontMetricsF(face, this).horizontalAdvance(QLatin1Char(' '));
    return space > 0 ? QString(qRound(pixels / space), QLatin1Char(' ')) : QString();
}

void MessageView::insertLine(QTextCursor &cursor, const QString &text, TTipoMensagem kind) {
    const TMessageStyle style = EstiloMensagem(kind);
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ++m_lineCount;

    QFont face = font();
    face.setPixelSize(style.height);
    face.setBold(style.bold);
    face.setItalic(style.italic);
    QTextCharFormat chars;
    chars.setFont(face, QTextCharFormat::FontPropertiesAll);
    chars.setForeground(QColor(style.color.r, style.color.g, style.color.b));

    // The first message fills the paragraph an empty document already has; inserting a new one
    // would leave a blank line on top.
    if (m_lineCount == 1)
        cursor.setBlockCharFormat(chars);
    else
        cursor.insertBlock(QTextBlockFormat(), chars);
    // A line break inside a message starts a new paragraph of the same look.
    const QString indent = indentFor(face, style.indent);
    if (!indent.isEmpty()) shown = indent + shown.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
    // Taken before the text goes in, so it is the first paragraph of the message even when line
    // breaks add more. The error position and the loop below both start from it.
    QTextBlock block = cursor.block();
    if (m_firstErrorBlock < 0 && kind == tmErro) {
        m_firstErrorBlock = block.blockNumber();
        m_firstErrorText = text;
    }
    cursor.insertText(shown, chars);
    for (; block.isValid(); block = block.next())
        block.setUserState(static_cast<int>(indent.size()));
}

} // namespace rz
