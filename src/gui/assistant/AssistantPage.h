#pragma once
// One step of the first-run assistant: a few fields of the configuration,
// the check of those fields alone (with the texts of the settings window's
// save checks and of the run gate) and the storing of them. The assistant
// shows one step at a time, asks the step shown to check itself when the
// user moves on, then to store itself, and commits.
//
// A new setting joins the assistant as a control of the step it belongs to:
// read in the constructor, judged in check(), written in store().
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"

#include <QString>
#include <QWidget>

class QBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace rz {

class AssistantPage : public QWidget {
    Q_OBJECT
public:
    // caption names the step in the assistant's list of steps; heading and
    // instruction head the page.
    AssistantPage(Tdm &dm, const SettingsWindowHooks &hooks, const QString &caption, const QString &heading,
                  const QString &instruction, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }

    // What is wrong with the step's fields, and the control to focus; an
    // empty message when they may be stored.
    struct Problem {
        QString message;
        QWidget *focus = nullptr;
        bool none() const { return message.isEmpty(); }
    };
    virtual Problem check() = 0;
    // Writes the fields into the data module's CONFIG row (the assistant
    // posts and commits it), its lists or ROZoruza.ini.
    virtual void store() = 0;
    // The step comes into view (again): what it shows of other steps is read anew.
    virtual void enter() {}
    // Whether the step is busy with work off the window's thread (the
    // assistant then neither moves on nor closes).
    virtual bool busy() const { return false; }

signals:
    // The step's busy state changed.
    void busyChanged(bool busy);

protected:
    // The area under the heading where the step puts its controls.
    QVBoxLayout *body() const { return m_body; }
    // A text field of a CONFIG column: its caption as accessible name, the
    // column's size and letter case, and its stored value.
    QLineEdit *columnField(const QString &column, const QString &caption, const std::string &value);
    // The stored text of a column's field as the settings window stores it on leaving it.
    static std::string StoredText(const QString &column, const QLineEdit *field);

    Tdm &m_dm;
    SettingsWindowHooks m_hooks;

private:
    QString m_caption;
    QVBoxLayout *m_body = nullptr;
};

} // namespace rz
