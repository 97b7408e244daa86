#include "controls/MessageView.h"

#include "app/BackupRunner.h"
#include "toolkit/Fonts.h"
#include "toolkit/Text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace rz {

MessageView::MessageView(QWidget *parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("mmMensagens"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setFont(FixedFont(10));
    document()->setUndoRedoEnabled(false);
}

void MessageView::Clear() {
    m_lines.clear();
    clear();
}

void MessageView::AppendLine(const std::string &text, const TMessageStyle &style) {
    appendLines({RunMessage{QString::fromStdString(text), style}});
}

std::string MessageView::Text() const {
    std::string all;
    for (const std::string &line : m_lines)
        all += line + "\n";
    return all;
}

void MessageView::appendLines(const QList<RunMessage> &lines) {
    if (lines.isEmpty()) return;
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const RunMessage &line : lines)
        insertLine(cursor, line.text, line.style);
    cursor.endEditBlock();
    ++m_batches;

    if (followEnd) bar->setValue(bar->maximum());
}

void MessageView::insertLine(QTextCursor &cursor, const QString &text, const TMessageStyle &style) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_lines.push_back(shown.toStdString());

    QTextBlockFormat block;
    // The indent is given in points; the document measures in pixels.
    block.setTextIndent(style.indent * logicalDpiX() / 72.0);
    QFont face = font();
    face.setPixelSize(style.height);
    face.setBold(style.bold);
    face.setItalic(style.italic);
    QTextCharFormat chars;
    chars.setFont(face, QTextCharFormat::FontPropertiesAll);
    chars.setForeground(QColor(style.color.r, style.color.g, style.color.b));

    if (m_lines.size() == 1) {
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(chars);
    } else {
        cursor.insertBlock(block, chars);
    }
    // A line break inside a message starts a new paragraph of the same look.
    cursor.insertText(shown, chars);
}

} // namespace rz
