#pragma once
// Interface helpers shared by every window: the plain message boxes, the
// program's main window, bringing the program forward, opening documents,
// enabling groups of controls and the screenshot of error reports.
#include <QString>

class QBoxLayout;
class QLayout;

class QWidget;

class QLineEdit;

namespace rz {

inline constexpr const char *ApplicationCaption = "RO-Zoruza";

// The window dialogs centre on and that the bring-forward request restores.
void SetApplicationMainWindow(QWidget *window);
QWidget *ApplicationMainWindow();

// Restores the main window from the tray or the task bar, raises it and
// makes it the active window.
void BringApplicationForward();
// Raises the main window and makes it the active one only while it is on
// screen: one in the tray or minimised stays there.
void RaiseApplicationMainWindowIfShown();

// A password field: every character shown as "*", whatever the style draws.
void MaskWithStars(QLineEdit *field);

// Plain message boxes titled with the application's caption; every "|" of
// the text is a line break.
void ShowInfoBox(const QString &text);
void ShowErrorBox(const QString &text);

// "|" → line break.
QString PipesToLines(const QString &text);

// Hands a file, folder or web address to the desktop's default handler.
// The window state requested (maximised) is up to that handler.
void ShellOpen(const QString &target, bool maximized = false);

// Enables or disables a control and, for containers, all their children;
// labels show greyed out, edit controls get the window colour when enabled
// and #E8E8E8 when disabled, menu actions are hidden with it.
void SetControlsEnabled(QWidget *control, bool enabled);

// A page's heading: its caption in bold, pointsLarger above the body text,
// and a rule under it, added to layout.
void AddPageHeading(QBoxLayout *layout, const QString &caption, int pointsLarger);

// The title band of a window whose pages are listed at its side ("pnTopo"):
// the caption five points larger and bold, a line of help under it, white on
// the program's blue.
QWidget *MakeTitleBand(QWidget *parent, const QString &title, const QString &help);

// Lays out such a window: the title band across the top, the list of pages at
// the left, the pages with the buttons under them at the right.
void LayOutSideListWindow(QWidget *window, QWidget *titleBand, QWidget *pageList, QWidget *pages,
                          QLayout *buttons);

// A JPEG (quality 50) of the whole desktop under TempFolder() as
// "Erro-yyyymmdd-hhnnss.jpg"; returns its path, or an empty text when
// nothing could be grabbed or written.
QString ScreenshotToTemp();

} // namespace rz
