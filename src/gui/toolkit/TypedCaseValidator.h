#pragma once
// A text field that gives typed letters the letter case its CONFIG column
// stores (TypedCaseOf): capitals for the names, lower case for the e-mail
// address, as they are typed.
#include "settings/ConfigEdit.h"

#include <QValidator>

namespace rz {

class TypedCaseValidator : public QValidator {
public:
    TypedCaseValidator(TTypedCase typedCase, QObject *parent) : QValidator(parent), m_case(typedCase) {}
    State validate(QString &input, int &) const override {
        if (m_case == TTypedCase::Upper)
            input = input.toUpper();
        else if (m_case == TTypedCase::Lower)
            input = input.toLower();
        return Acceptable;
    }

private:
    TTypedCase m_case;
};

} // namespace rz
