#pragma once
// Edit masks of the form "pattern;save literals;blank" as the program's
// callers write them ("99999999999999;0": up to 14 digits, only the digits
// returned; "99/99/9999;1;_": a date with its separators), translated to
// QLineEdit's input masks.
//
// Pattern characters: 0 digit required, 9 digit optional, # digit or sign
// optional, L letter required, l letter optional, A letter or digit
// required, a optional, C any character required, c optional, > upper case
// from here on, < lower case, \ the next character is a literal; anything
// else is a literal.
#include <QString>

namespace rz {

struct EditMask {
    QString pattern;          // as given
    QString inputMask;        // for QLineEdit::setInputMask; empty without a mask
    bool saveLiterals = true; // second field "0" → false
    QChar blank = QLatin1Char('_');
    bool hasCaseDirective = false; // the pattern itself asks for upper or lower case
};

EditMask ParseEditMask(const QString &mask);
// True when the pattern is a date mask (begins with "99/").
bool IsDateMask(const EditMask &mask);
// The value a field with this mask stands for, given what the field
// displays: without saved literals only the characters typed at input
// positions, never the mask's literals or blanks.
QString EditMaskValue(const EditMask &mask, const QString &displayText);

} // namespace rz
