#pragma once
// The base of the program's windows and the window operations shared by all:
// placement remembered per window and screen size, values of marked
// controls kept in an ini section, modal dialogs with a yes/no result,
// dialogs centred over the main window, and the bring-forward request.
#include <QSize>
#include <QString>
#include <QWidget>

class QDialog;

namespace rz {

class TIniFile;

// The tag value of the controls whose contents survive a restart.
inline constexpr int KeptValueTag = 33;
// The dynamic property holding a control's tag.
inline constexpr const char *TagProperty = "tag";
void SetTag(QWidget *control, int tag);
int Tag(const QObject *control);

namespace WindowPlacement {
// Section "Formulários", key objectName + "(WxH)" of the primary screen.
QString Key(const QWidget *window, QSize screenSize);
// "top,left,height,width,maximised" ("1" or "0").
QString Value(const QWidget *window);
void Save(const QWidget *window, TIniFile &ini, QSize screenSize);
// A stored value of exactly five parts places the window: maximised ones
// centred and maximised; others at the stored top and left and, when the
// window can be resized, with the stored size; centred instead when that
// would leave the screen. Anything else leaves the window where it is.
void Restore(QWidget *window, const TIniFile &ini, QSize screenSize);
// The primary screen's size.
QSize ScreenSize();
} // namespace WindowPlacement

namespace TaggedValues {
// Erases the section, then writes the value of each control of window whose
// tag equals tag, under its objectName, in creation order. Kinds: multi-line
// text (line breaks stored as "ÿ"), date edits (key + ".Date"), password
// line edits (protected text), other line edits, check boxes, combo boxes
// (index, or text when editable), radio buttons, labels, list widgets
// (items joined by ";").
void Save(QWidget *window, const QString &section, TIniFile &ini, int tag = KeptValueTag);
// Reads them back; a missing key keeps the control's current value, except
// that a list widget is emptied.
void Restore(QWidget *window, const QString &section, const TIniFile &ini, int tag = KeptValueTag);
} // namespace TaggedValues

// Centres a window on the screen that holds it (the primary one before it is shown).
void CentreOnScreen(QWidget *window);
// Places a dialog over the main window's client area: centred, and a dialog
// taller than that area ends level with its bottom edge. Without a main
// window nothing happens.
void CentreOverMainWindow(QWidget *dialog);
// Sets the caption when given, shows the dialog modally and releases it;
// true when it was accepted or its tag is 1.
bool ShowModal(QDialog *dialog, const QString &caption = {});

class BaseWindow : public QWidget {
    Q_OBJECT
public:
    explicit BaseWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~BaseWindow() override;

    // Restores the window's placement from ProgramIni; the window's
    // objectName and designed size must be set before.
    void restorePlacement();
    void savePlacement() const;

public slots:
    // Restores the program, raises this window and makes it the active one.
    void bringForward();
};

} // namespace rz
