/*
 * Builds the frame shared by the assistant's steps, a heading and a wrapped instruction above an
 * empty layout that a derived step fills through body(), and makes line edits bound to a CONFIG
 * column. The handler for leaving a field and StoredText() both go through TextAsStored, so the
 * text shown after editing agrees with the text a step reads back.
 */
#include "assistant/AssistantPage.h"

#include "settings/ConfigEdit.h"
#include "toolkit/TypedCaseValidator.h"
#include "toolkit/UiHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace rz {

AssistantPage::AssistantPage(Tdm &dm, const SettingsWindowHooks &hooks, const QString &caption,
                             const QString &heading, const QString &instruction, QWidget *parent)
    : QWidget(parent), m_dm(dm), m_hooks(hooks), m_caption(caption) {
    setAccessibleName(caption);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    AddPageHeading(layout, heading, 2);
    auto *note = new QLabel(instruction, this);
    note->setObjectName(QStringLiteral("lbInstrucao"));
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addSpacing(4);
    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    layout->addLayout(m_body, 1);
}

QLineEdit *AssistantPage::columnField(const QString &column, const QString &caption,
                                      const std::string &value) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("e") + column);
    edit->setAccessibleName(caption);
    const std::string name = column.toStdString();
    // A size of 0 sets no limit, which leaves QLineEdit's own default in force.
    if (const std::size_t size = ColumnSize(name); size > 0) edit->setMaxLength(static_cast<int>(size));
    if (const TTypedCase typedCase = TypedCaseOf(name); typedCase != TTypedCase::Keep)
        edit->setValidator(new TypedCaseValidator(typedCase, edit));
    edit->setText(QString::fromStdString(value));
    // Leaving the field shows what will be stored (spaces collapsed).
    connect(edit, &QLineEdit::editingFinished, edit, [edit, name] {
        // The text is replaced only when it differs, because setText() moves the cursor and clears
        // the undo history.
        const QString stored = QString::fromStdString(TextAsStored(name, edit->text().toStdString()));
        if (stored != edit->text()) edit->setText(stored);
    });
    return edit;
}

// Converts again instead of relying on the displayed text, which may not have passed through the
// editingFinished handler yet.
std::string AssistantPage::StoredText(const QString &column, const QLineEdit *field) {
    return TextAsStored(column.toStdString(), field->text().toStdString());
}

} // namespace rz
