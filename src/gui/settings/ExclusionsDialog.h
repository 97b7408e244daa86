#pragma once
// "Exclusões da pasta": the exclusion patterns of one folder of the backup,
// one per line, checked by the core's rules before the dialog closes as
// saved. The dialog only reports the patterns; the caller stores them.
#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace rz {

class ExclusionsDialog : public QDialog {
    Q_OBJECT
public:
    static QString Title(); // "Exclusões da pasta"

    ExclusionsDialog(const QString &folder, const std::vector<std::string> &patterns,
                     QWidget *parent = nullptr);

    // The patterns as the field now gives them (one per line, blanks dropped).
    std::vector<std::string> patterns() const;
    QPlainTextEdit *patternsField() const { return m_patterns; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    // A pattern the rules refuse is shown and the dialog stays open.
    void save();

private:
    QPlainTextEdit *m_patterns = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

// The lines of a field of patterns; a ";" also separates them.
std::vector<std::string> PatternsOfText(const QString &text);
QString TextOfPatterns(const std::vector<std::string> &patterns);
// How the patterns are written, under the fields that hold them.
QString ExclusionPatternsHelp();

} // namespace rz
