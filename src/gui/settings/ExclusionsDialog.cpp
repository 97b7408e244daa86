/*
 * Edits one folder's exclusion patterns as plain text, one per line. TextOfPatterns fills the
 * field and PatternsOfText reads it back; the settings window uses the same two functions for the
 * patterns that hold for all folders. save() is the way to an accepted dialog, so an Accepted
 * result means that the patterns passed ExclusionListError.
 */
#include "settings/ExclusionsDialog.h"

#include "settings/Validation.h"
#include "toolkit/Fonts.h"
#include "toolkit/MessageDialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rz {

// The splitting itself is done by SplitExclusionList, so that the field and the rules agree on
// what separates two patterns.
std::vector<std::string> PatternsOfText(const QString &text) {
    return SplitExclusionList(text.toStdString());
}

// An empty list gives an empty text; no line break follows the last pattern.
QString TextOfPatterns(const std::vector<std::string> &patterns) {
    QStringList lines;
    for (const std::string &p : patterns)
        lines << QString::fromStdString(p);
    return lines.join(QLatin1Char('\n'));
}

QString ExclusionPatternsHelp() {
    return QStringLiteral(
        "Um padrão por linha: *.tmp vale para o nome em qualquer "
        "subpasta; cache/ deixa de fora uma pasta inteira; Fotos/2019/* vale para o caminho a "
        "partir da pasta. Maiúsculas e minúsculas não fazem diferença.");
}

QString ExclusionsDialog::Title() {
    return QStringLiteral("Exclusões da pasta");
}

ExclusionsDialog::ExclusionsDialog(const QString &folder, const std::vector<std::string> &patterns,
                                   QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("fmExclusoes"));
    setWindowTitle(Title());
    setAccessibleName(Title());
    setModal(true);
    resize(520, 360);

    auto *folderLabel = new QLabel(QStringLiteral("Deixar de fora do backup, em %1:").arg(folder), this);
    folderLabel->setObjectName(QStringLiteral("lbPastaExclusoes"));
    folderLabel->setWordWrap(true);
    m_patterns = new QPlainTextEdit(this);
    m_patterns->setObjectName(QStringLiteral("mmExclusoes"));
    // The field is announced with the label's full sentence, folder included.
    m_patterns->setAccessibleName(folderLabel->text());
    m_patterns->setFont(FixedFont(m_patterns->font().pointSize()));
    m_patterns->setPlainText(TextOfPatterns(patterns));
    folderLabel->setBuddy(m_patterns);
    auto *help = new QLabel(ExclusionPatternsHelp(), this);
    help->setWordWrap(true);

    m_save = new QPushButton(QStringLiteral("&OK"), this);
    m_save->setObjectName(QStringLiteral("bOK"));
    m_save->setAccessibleName(QStringLiteral("OK"));
    m_cancel = new QPushButton(QStringLiteral("Ca&ncelar"), this);
    m_cancel->setObjectName(QStringLiteral("bCancelar"));
    m_cancel->setAccessibleName(QStringLiteral("Cancelar"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press one
    // of them.
    for (QPushButton *button : {m_save, m_cancel})
        button->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &ExclusionsDialog::save);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(folderLabel);
    layout->addWidget(m_patterns, 1);
    layout->addWidget(help);
    layout->addLayout(buttons);
}

// Parses the field anew at each call, so the caller can still read the result after exec() has
// returned, as long as the dialog object lives.
std::vector<std::string> ExclusionsDialog::patterns() const {
    return PatternsOfText(m_patterns->toPlainText());
}

// The text is checked in its parsed form, the same one the caller will get. On an error the focus
// goes back to the field and accept() is not reached, so what was typed is kept for correction.
void ExclusionsDialog::save() {
    if (const std::string error = ExclusionListError(patterns()); !error.empty()) {
        MessageError(QString::fromStdString(error));
        m_patterns->setFocus();
        return;
    }
    accept();
}

} // namespace rz
