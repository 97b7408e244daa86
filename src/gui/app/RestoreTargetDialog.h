#pragma once
// "Restaurar…": where the ticked files go — back to the places they came
// from, or below another folder (each by its original path without the
// leading "/"), chosen with the program's folder chooser or typed.
#include "app/ArchiveRestore.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace rz {

class RestoreTargetDialog : public QDialog {
    Q_OBJECT
public:
    // The folder chooser: the chosen folder, or an empty text when cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &start)>;

    static QString Caption();              // "Restaurar"
    static QString OriginalPlaceCaption(); // "Para o local de origem"
    static QString OtherFolderCaption();   // "Para outra pasta:"
    static QString FolderFieldName();      // the field's accessible name

    // summary: what is ticked ("12 arquivos (3,4 MB)"); folder: the other folder offered.
    RestoreTargetDialog(const QString &summary, const QString &folder, FolderChooser chooseFolder,
                        QWidget *parent = nullptr);

    TRestoreTarget target() const;
    // The other folder as typed ("~" is the home folder), without a trailing "/".
    QString folder() const;

    QRadioButton *originalPlaceButton() const { return m_original; }
    QRadioButton *otherFolderButton() const { return m_other; }
    QLineEdit *folderField() const { return m_folder; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    void accept() override;

private:
    void targetChanged();

    FolderChooser m_chooseFolder;
    QRadioButton *m_original = nullptr;
    QRadioButton *m_other = nullptr;
    QLineEdit *m_folder = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace rz
