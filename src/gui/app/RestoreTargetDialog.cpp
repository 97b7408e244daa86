/*
 * Builds the modal dialog that asks where the files of a restore go: back to their places of
 * origin or below a folder the user types or picks. It restores nothing itself; the answer is read
 * through target() and folder(). Switching the radio buttons enables or disables the folder
 * controls, and accept() lets the dialog close with a yes only when the chosen target is usable.
 */
#include "app/RestoreTargetDialog.h"

#include "toolkit/MessageDialogs.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace rz {

QString RestoreTargetDialog::Caption() {
    return QStringLiteral("Restaurar");
}

QString RestoreTargetDialog::OriginalPlaceCaption() {
    return QStringLiteral("Para o local de origem");
}

QString RestoreTargetDialog::OtherFolderCaption() {
    return QStringLiteral("Para outra pasta:");
}

QString RestoreTargetDialog::FolderFieldName() {
    return QStringLiteral("Pasta de destino");
}

RestoreTargetDialog::RestoreTargetDialog(const QString &summary, const QString &folder,
                                         FolderChooser chooseFolder, QWidget *parent)
    : QDialog(parent), m_chooseFolder(std::move(chooseFolder)) {
    setObjectName(QStringLiteral("fmRestaurar"));
    setWindowTitle(Caption());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);

    auto *what = new QLabel(QStringLiteral("Restaurar %1:").arg(summary), this);
    what->setObjectName(QStringLiteral("lbSelecao"));
    QFont bold = what->font();
    bold.setBold(true);
    what->setFont(bold);

    m_original = new QRadioButton(OriginalPlaceCaption(), this);
    m_original->setObjectName(QStringLiteral("rbOrigem"));
    auto *originalNote =
        new QLabel(QStringLiteral("Cada arquivo volta ao caminho de onde veio. As cópias de bancos de dados\n"
                                  "ficam de fora: use \"Restaurar banco de dados…\"."),
                   this);
    originalNote->setStyleSheet(QStringLiteral("color: #5d6d7e;"));
    m_other = new QRadioButton(OtherFolderCaption(), this);
    m_other->setObjectName(QStringLiteral("rbOutraPasta"));
    // Checked before the toggled connection below exists, so the slot does not run here. Another
    // folder is the starting choice, and writing to the places of origin takes a deliberate click.
    m_other->setChecked(true);
    m_folder = new QLineEdit(folder, this);
    m_folder->setObjectName(QStringLiteral("edPasta"));
    // The field has no label of its own, only the radio button above it, so assistive tools get
    // its name from here.
    m_folder->setAccessibleName(FolderFieldName());
    m_folder->setMinimumWidth(330);
    m_choose = new QPushButton(QStringLiteral("Escolher…"), this);
    m_choose->setObjectName(QStringLiteral("btEscolher"));
    auto *otherNote =
        new QLabel(QStringLiteral("Os arquivos ficam abaixo dela com o caminho de origem."), this);
    otherNote->setStyleSheet(QStringLiteral("color: #5d6d7e;"));
    auto *conflicts =
        new QLabel(QStringLiteral("Nenhum arquivo existente é substituído sem perguntar."), this);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // Column 0 is only an indent: the radio buttons span all three columns, while the field and
    // the notes start at column 1. Row 3 stays empty as a gap between the two choices.
    grid->setColumnMinimumWidth(0, 18);
    grid->addWidget(m_other, 0, 0, 1, 3);
    grid->addWidget(m_folder, 1, 1);
    grid->addWidget(m_choose, 1, 2);
    grid->addWidget(otherNote, 2, 1, 1, 2);
    grid->setRowMinimumHeight(3, 8);
    grid->addWidget(m_original, 4, 0, 1, 3);
    grid->addWidget(originalNote, 5, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    m_restore = new QPushButton(QStringLiteral("Restaurar"), this);
    m_restore->setObjectName(QStringLiteral("btRestaurar"));
    m_restore->setDefault(true);
    m_restore->setMinimumSize(97, 30);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("btCancelar"));
    m_cancel->setMinimumSize(97, 30);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(10);
    layout->addWidget(what);
    layout->addLayout(grid);
    layout->addWidget(conflicts);
    layout->addLayout(buttons);

    // One button's signal is enough: radio buttons with the same parent exclude each other, so any
    // switch toggles this one too.
    connect(m_original, &QRadioButton::toggled, this, &RestoreTargetDialog::targetChanged);
    connect(m_choose, &QPushButton::clicked, this, [this] {
        if (!m_chooseFolder) return;
        const QString chosen = m_chooseFolder(this, m_folder->text());
        // An empty answer means the chooser was cancelled, and the typed text stays.
        if (!chosen.isEmpty()) m_folder->setText(QDir::cleanPath(chosen));
    });
    connect(m_restore, &QPushButton::clicked, this, &RestoreTargetDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &RestoreTargetDialog::reject);
    // Sets the first enabled state, since no toggle has reached the slot yet.
    targetChanged();
}

TRestoreTarget RestoreTargetDialog::target() const {
    return m_original->isChecked() ? TRestoreTarget::OriginalPlace : TRestoreTarget::OtherFolder;
}

// Gives the field's path whatever the target is, so check target() first. With home /home/u,
// "~/docs/" becomes /home/u/docs and "~" alone the home folder; "~name/x" is not expanded, stays
// relative and is refused by accept().
QString RestoreTargetDialog::folder() const {
    QString typed = m_folder->text().trimmed();
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    return typed.isEmpty() ? QString() : QDir::cleanPath(typed);
}

void RestoreTargetDialog::targetChanged() {
    const bool other = m_other->isChecked();
    m_folder->setEnabled(other);
    m_choose->setEnabled(other);
}

void RestoreTargetDialog::accept() {
    // An empty or relative path keeps the dialog open with the focus in the field. Only the path's
    // form is checked, not whether the folder exists; for the place of origin the field is
    // ignored.
    if (target() == TRestoreTarget::OtherFolder && !QDir::isAbsolutePath(folder())) {
        MessageError(
            QStringLiteral("Informe a pasta onde os arquivos serão restaurados (o caminho completo)."));
        m_folder->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace rz
