/*
 * Translates the program's edit masks into QLineEdit input masks and turns the displayed text back
 * into the value to keep. ParseEditMask runs first; EditMaskValue then walks the original pattern
 * beside the display, so both must agree on which characters take up a position.
 */
#include "toolkit/EditMask.h"

#include <QStringList>

namespace rz {

namespace {

// Characters QLineEdit reads as mask commands; as literals they need a "\".
bool IsQtMaskCommand(QChar c) {
    return QStringLiteral("AaNnXx90Dd#HhBb><!{}[]\\").contains(c);
}

// A null result marks a literal. The digits swap meaning: Qt's 9 requires a digit and its 0 does
// not.
QChar QtInputCharacter(QChar c) {
    switch (c.unicode()) {
    case '0':
        return QLatin1Char('9');
    case '9':
        return QLatin1Char('0');
    case '#':
        return QLatin1Char('#');
    case 'L':
        return QLatin1Char('A');
    case 'l':
        return QLatin1Char('a');
    case 'A':
        return QLatin1Char('N');
    case 'a':
        return QLatin1Char('n');
    case 'C':
        return QLatin1Char('X');
    case 'c':
        return QLatin1Char('x');
    default:
        return QChar();
    }
}

} // namespace

// "99/99/9999;1;_" becomes "00/00/0000;_". An empty mask leaves inputMask empty, and missing
// fields keep their defaults.
EditMask ParseEditMask(const QString &mask) {
    EditMask result;
    if (mask.isEmpty()) return result;
    QStringList fields = mask.split(QLatin1Char(';'));
    result.pattern = fields.value(0);
    if (fields.size() > 1) result.saveLiterals = fields.at(1).trimmed() != QLatin1String("0");
    if (fields.size() > 2 && !fields.at(2).isEmpty()) result.blank = fields.at(2).at(0);
    QString qt;
    const QString &p = result.pattern;
    for (qsizetype i = 0; i < p.size(); ++i) {
        QChar c = p.at(i);
        if (c == QLatin1Char('!')) continue; // trims blanks in the other toolkit; nothing to do here
        // An escaped character is copied with its backslash and skipped, so it is never taken for
        // an input position.
        if (c == QLatin1Char('\\') && i + 1 < p.size()) {
            qt += QLatin1Char('\\');
            qt += p.at(++i);
        } else if (c == QLatin1Char('>') || c == QLatin1Char('<')) {
            result.hasCaseDirective = true;
            qt += c;
        } else if (QChar input = QtInputCharacter(c); !input.isNull()) {
            qt += input;
        } else {
            if (IsQtMaskCommand(c)) qt += QLatin1Char('\\');
            qt += c;
        }
    }
    result.inputMask = qt + QLatin1Char(';') + result.blank;
    return result;
}

bool IsDateMask(const EditMask &mask) {
    return mask.pattern.startsWith(QLatin1String("99/"));
}

// For "99/99/9999", the display "1_/05/2024" gives "1 /05/2024" with saved literals and "1052024"
// without.
QString EditMaskValue(const EditMask &mask, const QString &displayText) {
    if (mask.pattern.isEmpty()) return displayText;
    QString value;
    qsizetype position = 0;
    const QString &p = mask.pattern;
    for (qsizetype i = 0; i < p.size() && position < displayText.size(); ++i) {
        QChar c = p.at(i);
        // These directives occupy no position in the display, so position must not advance.
        if (c == QLatin1Char('>') || c == QLatin1Char('<') || c == QLatin1Char('!')) continue;
        bool literal = QtInputCharacter(c).isNull();
        // The backslash itself already counted as a literal; this steps over the character it
        // escapes, as the pair shows only one.
        if (c == QLatin1Char('\\') && i + 1 < p.size()) ++i;
        QChar shown = displayText.at(position++);
        if (literal) {
            if (mask.saveLiterals) value += shown;
        } else if (shown != mask.blank) {
            value += shown;
        } else if (mask.saveLiterals) {
            value += QLatin1Char(' ');
        }
    }
    return mask.saveLiterals ? value.trimmed() : value;
}

} // namespace rz
