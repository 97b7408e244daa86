/*
 * Keeps window positions and the contents of tagged controls in an ini file, and places windows
 * and dialogs on the screen. Each Save has a Restore that builds the same key and reads the same
 * text format, so the two sides of a pair must change together. Object names serve as ini keys, so
 * they have to be set before either side runs. BaseWindow writes its placement when destroyed,
 * while reading it back takes a call to restorePlacement() once the name is set.
 */
#include "toolkit/BaseWindow.h"

#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTextEdit>

namespace rz {

namespace {

std::string S(const QString &text) {
    return text.toStdString();
}

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

// Stands in for a line break inside a stored value, since an ini entry takes up one line. Values
// already on disk contain it, so another character here would leave their breaks unconverted.
const QString StoredLineBreak = QStringLiteral("\u00FF");

} // namespace

void SetTag(QWidget *control, int tag) {
    control->setProperty(TagProperty, tag);
}

// A control without the property counts as tag 0, so asking for tag 0 also matches controls that
// were never tagged.
int Tag(const QObject *control) {
    QVariant tag = control->property(TagProperty);
    return tag.isValid() ? tag.toInt() : 0;
}

namespace WindowPlacement {

QSize ScreenSize() {
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1280, 800);
}

// The screen size is part of the key, so each resolution keeps its own placement: a window named
// "Main" on 1920x1080 is stored under "Main(1920x1080)".
QString Key(const QWidget *window, QSize screenSize) {
    return QStringLiteral("%1(%2x%3)")
        .arg(window->objectName())
        .arg(screenSize.width())
        .arg(screenSize.height());
}

// Order is top, left, height, width, maximized. Position comes from the outer frame and size from
// the area inside it, because move() places the frame while resize() sets the inner size; mixing
// them would shift or grow the window at each reopening. An 800x600 window with its frame at left
// 100, top 40 gives "40,100,600,800,0".
QString Value(const QWidget *window) {
    bool maximized = window->isMaximized();
    QRect frame = window->frameGeometry();
    QRect geometry = maximized ? window->normalGeometry() : window->geometry();
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(frame.top())
        .arg(frame.left())
        .arg(geometry.height())
        .arg(geometry.width())
        .arg(maximized ? 1 : 0);
}

void Save(const QWidget *window, TIniFile &ini, QSize screenSize) {
    ini.WriteString("Formulários", S(Key(window, screenSize)), S(Value(window)));
}

void Restore(QWidget *window, const TIniFile &ini, QSize screenSize) {
    QStringList parts = Q(ini.ReadString("Formulários", S(Key(window, screenSize)))).split(QLatin1Char(','));
    // An empty text splits into one part, so it ends here too and the window stays as it was.
    if (parts.size() != 5) return;
    // The stored numbers are not applied to a maximized window. It is centred first, while it
    // still has its normal geometry, and only then maximized.
    if (parts.at(4).trimmed() == QLatin1String("1")) {
        CentreOnScreen(window);
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return;
    }
    // A part that is not a number leaves that one measure at its current value; the others still
    // apply.
    auto number = [&parts](int index, int current) {
        bool ok = false;
        int value = parts.at(index).trimmed().toInt(&ok);
        return ok ? value : current;
    };
    int top = number(0, window->y());
    int left = number(1, window->x());
    // Equal minimum and maximum sizes mean a fixed-size window, for which only the position is
    // restored.
    bool sizeable = window->minimumSize() != window->maximumSize();
    if (sizeable) {
        int height = std::max(number(2, window->height()), window->minimumHeight());
        int width = std::max(number(3, window->width()), window->minimumWidth());
        window->resize(width, height);
    }
    window->move(left, top);
    // Checked after the resize, so the final size counts. At left 1500 a window 800 wide ends at
    // 2300, past a 1920 screen, and is centred instead.
    if (top + window->height() > screenSize.height() || left + window->width() > screenSize.width())
        CentreOnScreen(window);
}

} // namespace WindowPlacement

namespace TaggedValues {

namespace {

// Searches all nested children, not just direct ones. Unnamed controls are left out because the
// name becomes the ini key.
QList<QWidget *> TaggedControls(QWidget *window, int tag) {
    QList<QWidget *> controls;
    for (QWidget *child : window->findChildren<QWidget *>())
        if (Tag(child) == tag && !child->objectName().isEmpty()) controls.append(child);
    return controls;
}

} // namespace

void Save(QWidget *window, const QString &section, TIniFile &ini, int tag) {
    const std::string sec = S(section);
    // The section is written anew in one write: never half of it on the disk.
    TIniFile::TDeferredWrites together(ini);
    // Clears entries of controls that no longer exist or have lost their tag.
    ini.EraseSection(sec);
    for (QWidget *c : TaggedControls(window, tag)) {
        const std::string key = S(c->objectName());
        if (auto *plain = qobject_cast<QPlainTextEdit *>(c)) {
            ini.WriteString(sec, key, S(plain->toPlainText().replace(QLatin1Char('\n'), StoredLineBreak)));
        } else if (auto *rich = qobject_cast<QTextEdit *>(c)) {
            ini.WriteString(sec, key, S(rich->toPlainText().replace(QLatin1Char('\n'), StoredLineBreak)));
        } else if (auto *date = qobject_cast<QDateEdit *>(c)) {
            QDate d = date->date();
            ini.WriteDateTime(sec, key + ".Date",
                              FromLocal(TLocalTime{d.year(), d.month(), d.day(), 0, 0, 0}));
        } else if (auto *edit = qobject_cast<QLineEdit *>(c)) {
            // The echo mode at this moment decides whether the text is stored protected. Restore
            // makes the same test, so the mode must be the same at both calls.
            if (edit->echoMode() == QLineEdit::Password)
                ini.WriteString(sec, key, ProtectText(S(edit->text()), BuiltInKey()));
            else
                ini.WriteString(sec, key, S(edit->text()));
        } else if (auto *check = qobject_cast<QCheckBox *>(c)) {
            ini.WriteBool(sec, key, check->isChecked());
        } else if (auto *combo = qobject_cast<QComboBox *>(c)) {
            // A fixed list is stored by position, so reordering its items changes what a stored
            // number selects.
            if (combo->isEditable())
                ini.WriteString(sec, key, S(combo->currentText()));
            else
                ini.WriteInteger(sec, key, combo->currentIndex());
        } else if (auto *radio = qobject_cast<QRadioButton *>(c)) {
            ini.WriteBool(sec, key, radio->isChecked());
        } else if (auto *label = qobject_cast<QLabel *>(c)) {
            ini.WriteString(sec, key, S(label->text()));
        } else if (auto *list = qobject_cast<QListWidget *>(c)) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            ini.WriteString(sec, key, S(items.join(QLatin1Char(';'))));
        }
    }
}

// Each read passes the control's present content as the default, so a control without an entry
// keeps what it shows; list widgets are the exception, being emptied first. The setters emit Qt's
// change signals, so connected slots run during the restore.
void Restore(QWidget *window, const QString &section, const TIniFile &ini, int tag) {
    const std::string sec = S(section);
    for (QWidget *c : TaggedControls(window, tag)) {
        const std::string key = S(c->objectName());
        if (auto *plain = qobject_cast<QPlainTextEdit *>(c)) {
            QString stored = Q(ini.ReadString(
                sec, key, S(plain->toPlainText().replace(QLatin1Char('\n'), StoredLineBreak))));
            plain->setPlainText(stored.replace(StoredLineBreak, QStringLiteral("\n")));
        } else if (auto *rich = qobject_cast<QTextEdit *>(c)) {
            QString stored = Q(
                ini.ReadString(sec, key, S(rich->toPlainText().replace(QLatin1Char('\n'), StoredLineBreak))));
            rich->setPlainText(stored.replace(StoredLineBreak, QStringLiteral("\n")));
        } else if (auto *date = qobject_cast<QDateEdit *>(c)) {
            QDate d = date->date();
            TDateTime current = FromLocal(TLocalTime{d.year(), d.month(), d.day(), 0, 0, 0});
            TLocalTime stored = ToLocal(ini.ReadDateTime(sec, key + ".Date", current));
            date->setDate(QDate(stored.year, stored.month, stored.day));
        } else if (auto *edit = qobject_cast<QLineEdit *>(c)) {
            if (edit->echoMode() == QLineEdit::Password) {
                // The default is protected as well, because whatever the read returns goes through
                // UnprotectText.
                std::string fallback = ProtectText(S(edit->text()), BuiltInKey());
                edit->setText(Q(UnprotectText(ini.ReadString(sec, key, fallback), BuiltInKey())));
            } else {
                edit->setText(Q(ini.ReadString(sec, key, S(edit->text()))));
            }
        } else if (auto *check = qobject_cast<QCheckBox *>(c)) {
            check->setChecked(ini.ReadBool(sec, key, check->isChecked()));
        } else if (auto *combo = qobject_cast<QComboBox *>(c)) {
            if (combo->isEditable())
                combo->setCurrentText(Q(ini.ReadString(sec, key, S(combo->currentText()))));
            else
                combo->setCurrentIndex(static_cast<int>(ini.ReadInteger(sec, key, combo->currentIndex())));
        } else if (auto *radio = qobject_cast<QRadioButton *>(c)) {
            radio->setChecked(ini.ReadBool(sec, key, radio->isChecked()));
        } else if (auto *label = qobject_cast<QLabel *>(c)) {
            label->setText(Q(ini.ReadString(sec, key, S(label->text()))));
        } else if (auto *list = qobject_cast<QListWidget *>(c)) {
            list->clear();
            QString stored = Q(ini.ReadString(sec, key));
            // Splitting an empty text yields one empty string, which would add a blank row to an
            // empty list.
            if (!stored.isEmpty()) list->addItems(stored.split(QLatin1Char(';')));
        }
    }
}

} // namespace TaggedValues

void CentreOnScreen(QWidget *window) {
    // A window not yet shown is centred on the primary screen, a visible one on the screen it is
    // on.
    QScreen *screen =
        window->isVisible() && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize frame = window->frameGeometry().size();
    window->move(area.left() + (area.width() - frame.width()) / 2,
                 area.top() + (area.height() - frame.height()) / 2);
}

void CentreOverMainWindow(QWidget *dialog) {
    QWidget *main = ApplicationMainWindow();
    if (!main) return;
    QRect frame = main->frameGeometry();
    QRect client = main->geometry();
    // Side borders are taken as equal, and the top is measured up from the frame's bottom edge:
    // frame top 100, height 640 and client height 600 give 135.
    int areaLeft = frame.left() + (frame.width() - client.width()) / 2;
    int areaTop = frame.top() + frame.height() - client.height() - 5;
    int d = (client.height() - dialog->height()) / 2;
    // A dialog that fits is centred: client 600, dialog 400, d = 100. A taller one is moved up by
    // the whole excess, so its bottom meets the area's bottom: with dialog 700, d = -50 and top is
    // areaTop - 100.
    int top = d >= 0 ? areaTop + d : areaTop + 2 * d;
    int left = areaLeft + (client.width() - dialog->width()) / 2;
    dialog->move(left, top);
}

// Takes ownership: the dialog must come from new, and the caller's pointer is dead afterwards. A
// blank caption keeps the title already set.
bool ShowModal(QDialog *dialog, const QString &caption) {
    if (!caption.trimmed().isEmpty()) dialog->setWindowTitle(caption);
    // A dialog tagged 1 counts as accepted however it was closed. The tag is read before the
    // delete.
    bool accepted = dialog->exec() == QDialog::Accepted || Tag(dialog) == 1;
    delete dialog;
    return accepted;
}

BaseWindow::BaseWindow(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

// The QWidget part is still whole here, so name and geometry can be read; members of derived
// classes are already gone.
BaseWindow::~BaseWindow() {
    savePlacement();
}

void BaseWindow::restorePlacement() {
    WindowPlacement::Restore(this, ProgramIni(), WindowPlacement::ScreenSize());
}

void BaseWindow::savePlacement() const {
    // Without a name, all such windows would share one key made of the screen size alone.
    if (!objectName().isEmpty()) WindowPlacement::Save(this, ProgramIni(), WindowPlacement::ScreenSize());
}

void BaseWindow::bringForward() {
    // show() alone would leave a minimized window minimized, while showNormal() on other windows
    // would undo a maximized state.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

} // namespace rz
