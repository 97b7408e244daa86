// The folder chooser: a tree read only where it is opened that never walks
// into a symbolic-link loop, its result with a trailing "/", folder
// creation, the standard folders of the XDG user folders, typed paths, and
// the file dialog of the single files.
#include "WhenModal.h"
#include "app/FolderPicker.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace rz;

namespace {

// Scans column 0 of the rows the model holds now, so the parent must be expanded first or nothing
// is found. No match gives an invalid index. To a Qt model an invalid index means the top level,
// so callers check isValid() before they ask hasChildren() about the result.
QModelIndex Child(QTreeView *tree, const QModelIndex &parent, const QString &name) {
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == name) return index;
    }
    return {};
}

// Names come in row order, so the comparisons below pin the sorting as well as the contents.
QStringList ChildNames(QTreeView *tree, const QModelIndex &parent) {
    QStringList names;
    for (int row = 0; row < tree->model()->rowCount(parent); ++row)
        names << tree->model()->index(row, 0, parent).data().toString();
    return names;
}

} // namespace

// The fixture is built once and shared, and Qt Test runs the slots in the order they are declared.
// Later tests add to it: "Fotos Antigas" under a, then "musica" and "sistema" under the root.
// theTreeIsReadLazilyAndNeverFollowsALoop expects exact child lists there, so it has to stay ahead
// of them.
class FolderPickerTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_program;
    // Removed from disk when the test object is destroyed, with everything the tests created below
    // it.
    QTemporaryDir m_fixture;
    // Canonical and without a trailing slash, so it can be compared directly with the paths the
    // dialog reports.
    QString m_root; // the fixture's folder tree

    // The relative part carries no leading slash. An empty one yields m_root with a trailing
    // slash, which is how the target of "topo" is spelled.
    QString path(const QString &relative) const { return m_root + "/" + relative; }

private slots:
    void initTestCase() {
        SetProgramFolder(m_program.path().toStdString());
        // root/a/b/c, root/a/volta → root/a, root/a/b/topo → root, root/mesmo → root itself,
        // root/atalho → root/a/b (no loop), root/grande/p0..p49 (never opened).
        m_root = QDir(m_fixture.path()).canonicalPath() + "/arvore";
        // mkpath also makes the missing parents, so this one call creates the root, a, a/b and
        // a/b/c.
        QVERIFY(QDir().mkpath(path("a/b/c")));
        QVERIFY(QFile::link(path("a"), path("a/volta")));
        // The target ends in a slash here and not in the link "mesmo" below, so a loop back to the
        // root is tried in both spellings.
        QVERIFY(QFile::link(path(""), path("a/b/topo")));
        QVERIFY(QFile::link(m_root, path("mesmo")));
        // No loop, because a/b is not among the folders above root/atalho.
        QVERIFY(QFile::link(path("a/b"), path("atalho")));
        for (int i = 0; i < 50; ++i)
            QVERIFY(QDir().mkpath(path("grande/p%1").arg(i)));
        // The leading dot makes the folder hidden on Unix. The tree must leave it out, while its
        // path must still open.
        QVERIFY(QDir().mkpath(path(".oculta/dentro")));
        // A plain file serves three tests: the tree must not list it, as a start folder it must be
        // refused, and a folder cannot be created below it.
        QFile file(path("arquivo.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Qt Test calls this after each test function, and after each data row of the data-driven
    // ones.
    void cleanup() { ReleaseProgramIni(); }

    void theDisksBeginWithTheRootAndTheHomeFolder() {
        const QStringList disks = DiskFolders();
        // A failed QVERIFY returns from the test, so this check also guards the two index accesses
        // that follow.
        QVERIFY(disks.size() >= 2);
        QCOMPARE(disks[0], QStringLiteral("/"));
        QCOMPARE(disks[1], QDir::homePath() + "/");
        for (const QString &disk : disks)
            QVERIFY2(disk.endsWith('/') && QFileInfo(disk).isDir(), qPrintable(disk));
    }

    // Opening a folder reads only the folders on its path; each expansion
    // reads that folder alone, and links back up the tree cannot be opened.
    void theTreeIsReadLazilyAndNeverFollowsALoop() {
        // The constructor alone already opens the way down to m_root. Nothing has been expanded by
        // hand when the first reads are checked.
        FolderPickerDialog dialog(m_root);
        QTreeView *tree = dialog.tree();
        QCOMPARE(dialog.currentFolder(), m_root);
        QCOMPARE(dialog.pathEdit()->text(), m_root);
        QStringList onThePath;
        // For m_root = /tmp/x/arvore the loop collects /tmp, /tmp/x and /tmp/x/arvore. It ends
        // because the parent of /tmp is "/", which is then put in front. With the last entry
        // removed, the expected reads are "/", "/tmp", "/tmp/x". An absolute m_root is needed,
        // since a relative path would never reach "/".
        for (QString folder = m_root; folder != "/"; folder = QFileInfo(folder).path())
            onThePath.prepend(folder);
        onThePath.prepend("/");
        onThePath.removeLast(); // the folder itself is read when it is expanded
        // Comparing whole lists checks the order, from the top down, and that no folder was read
        // twice.
        QCOMPARE(dialog.foldersRead(), onThePath);
        QVERIFY(!dialog.foldersRead().contains(path("grande")));
        QVERIFY(!dialog.foldersRead().contains(path("a")));

        // Despite its name this is the row of the start folder, not of "/".
        const QModelIndex root = tree->currentIndex();
        tree->expand(root);
        // Folders only, hidden ones left out.
        QCOMPARE(ChildNames(tree, root), (QStringList{"a", "atalho", "grande", "mesmo"}));
        // Taken after the start folder was expanded, so the counts below start from there: +1 is
        // a, +2 is a/b, +3 is atalho.
        const int readsBefore = dialog.foldersRead().size();
        const QModelIndex a = Child(tree, root, "a");
        tree->expand(a);
        QCOMPARE(ChildNames(tree, a), (QStringList{"b", "volta"}));
        QCOMPARE(dialog.foldersRead().size(), readsBefore + 1);
        QCOMPARE(dialog.foldersRead().last(), path("a"));

        // Links that lead back up: shown, not expandable, never read.
        for (const QModelIndex &loop : {Child(tree, a, "volta"), Child(tree, root, "mesmo")}) {
            // Must come before hasChildren(), which for an invalid index would answer for the top
            // of the model instead of the link.
            QVERIFY(loop.isValid());
            QVERIFY(!tree->model()->hasChildren(loop));
            // Expanding a row without children has to be harmless. The read count checked after b
            // is expanded would show it if the link had been followed.
            tree->expand(loop);
        }
        const QModelIndex b = Child(tree, a, "b");
        tree->expand(b);
        const QModelIndex top = Child(tree, b, "topo");
        QVERIFY(top.isValid());
        QVERIFY(!tree->model()->hasChildren(top));
        // The two reads are a and a/b. The attempts to expand "volta" and "mesmo" added none.
        QCOMPARE(dialog.foldersRead().size(), readsBefore + 2);

        // A link elsewhere opens like a folder, under its own path.
        const QModelIndex shortcut = Child(tree, root, "atalho");
        QVERIFY(tree->model()->hasChildren(shortcut));
        tree->expand(shortcut);
        // The same children as a/b, reached through the link.
        QCOMPARE(ChildNames(tree, shortcut), (QStringList{"c", "topo"}));
        tree->setCurrentIndex(Child(tree, shortcut, "c"));
        // The path keeps the link's name: atalho/c, not the resolved a/b/c.
        QCOMPARE(dialog.currentFolder(), path("atalho/c"));
        // The third read is atalho itself. Selecting c without expanding it costs no read.
        QCOMPARE(dialog.foldersRead().size(), readsBefore + 3);
        QVERIFY(!dialog.foldersRead().contains(path("grande")));
    }

    void everyControlIsNamedForAssistiveTechnology() {
        FolderPickerDialog dialog(m_root);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Selecione uma pasta"));
        QVERIFY(dialog.minimumWidth() >= 444 && dialog.minimumHeight() >= 501);
        QStringList tabs;
        for (int i = 0; i < dialog.pages()->count(); ++i)
            tabs << dialog.pages()->tabText(i);
        // The order matters to other tests, which switch pages by index: 0 for the drives and 2
        // for the typed path.
        QCOMPARE(tabs, (QStringList{"Unidades de Disco", "Pastas do Sistema", "Locais de Rede"}));
        // text() returns a copy, so remove() leaves the button alone. The accessible name is the
        // caption without its mnemonic mark: "Ca&ncelar" must be announced as "Cancelar".
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            QCOMPARE(button->accessibleName(), button->text().remove('&'));
        QCOMPARE(dialog.createFolderButton()->text(), QStringLiteral("Criar &pasta"));
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("&OK"));
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Ca&ncelar"));
        for (QWidget *control : QList<QWidget *>{dialog.diskList(), dialog.tree(), dialog.pathField()})
            QVERIFY(!control->accessibleName().isEmpty());
    }

    void aHiddenFolderOpensByItsPath() {
        // Hidden folders are left out of the children a tree row shows, but a start path through
        // one must still be reached.
        FolderPickerDialog dialog(path(".oculta/dentro"));
        QCOMPARE(dialog.currentFolder(), path(".oculta/dentro"));
    }

    // Qt Test runs theResultEndsWithASlash once for each row. The column names and types must
    // match the QFETCH lines there.
    void theResultEndsWithASlash_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result");
        // The fallback folder. A start that is not blank and not an existing folder ends up here,
        // while a blank one goes to the home folder.
        const QString program = QDir(m_program.path()).absolutePath() + "/";
        QTest::newRow("a folder") << path("a/b") << true << path("a/b/");
        // The root already ends in its slash and must not become "//".
        QTest::newRow("the root") << "/" << true << "/";
        QTest::newRow("blank start: the home folder") << "" << true << QDir::homePath() + "/";
        QTest::newRow("missing start: program folder") << path("sumiu") << true << program;
        QTest::newRow("a file as start: program folder") << path("arquivo.txt") << true << program;
        // The start folder exists, yet cancelling must give an empty string, which is how a caller
        // tells it from a choice.
        QTest::newRow("cancelled") << path("a") << false << "";
    }
    void theResultEndsWithASlash() {
        QFETCH(QString, start);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        QString title;
        // Registered before PickFolder, which does not return until its dialog is closed. The
        // callback therefore has to press one of the two buttons.
        test::WhenModal([&](QWidget *widget) {
            auto *dialog = qobject_cast<FolderPickerDialog *>(widget);
            QVERIFY(dialog);
            // The title is copied while the dialog is open and compared once PickFolder has
            // returned.
            title = dialog->windowTitle();
            QTest::mouseClick(ok ? dialog->okButton() : dialog->cancelButton(), Qt::LeftButton);
        });
        QCOMPARE(PickFolder(nullptr, start, QStringLiteral("Pasta do backup local")), result);
        QCOMPARE(title, QStringLiteral("Pasta do backup local"));
    }

    void creatingAFolderKeepsItsLetterCase() {
        FolderPickerDialog dialog(path("a"));
        dialog.show();
        // Key presses and focus checks need an active window, so the test waits for that first.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Capitals must be on beforehand, otherwise finding them off during the question would
        // prove nothing.
        QVERIFY(UpperCaseInput());
        bool capitalsOffWhileAsked = false;
        QString caption, prompt;
        test::WhenModal([&](QWidget *widget) {
            auto *input = qobject_cast<InputDialog *>(widget);
            QVERIFY(input);
            // Read while the name is being asked for. With forced capitals still on, the mixed
            // case typed below could not be kept.
            capitalsOffWhileAsked = !UpperCaseInput();
            caption = input->windowTitle();
            // The prompt is recognised by its wording, as the question may hold other labels.
            for (QLabel *label : input->findChildren<QLabel *>())
                if (label->text().contains("pasta")) prompt = label->text();
            QTest::keyClicks(input->field(), QStringLiteral("Fotos Antigas"));
            QTest::keyClick(input->field(), Qt::Key_Return);
        });
        // The click runs the whole question before it returns, so the results can be checked at
        // once.
        QTest::mouseClick(dialog.createFolderButton(), Qt::LeftButton);
        QVERIFY(capitalsOffWhileAsked);
        QCOMPARE(caption, QStringLiteral("Criar pasta"));
        QCOMPARE(prompt, QStringLiteral("Digite o nome da pasta a criar:"));
        // On a file system that tells case apart, a folder created as "FOTOS ANTIGAS" would not be
        // found here.
        QVERIFY(QFileInfo(path("a/Fotos Antigas")).isDir());
        QCOMPARE(dialog.currentFolder(), path("a/Fotos Antigas"));
        // Focus can settle a little later, in the event loop, so this comparison is retried.
        QTRY_COMPARE(dialog.focusWidget(), dialog.okButton());
        // Switching capitals off was for the question alone; they must be on again afterwards.
        QVERIFY(UpperCaseInput());
    }

    void aFolderThatCannotBeMadeIsSaid() {
        FolderPickerDialog dialog(m_root);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QString shown;
        test::WhenModal([&](QWidget *widget) {
            auto *input = static_cast<InputDialog *>(widget);
            // The error message opens as a second modal window after Return is pressed, so its
            // handler has to be registered from inside the first one, before the keys are sent.
            test::WhenModal([&](QWidget *message) {
                shown = static_cast<MessageDialog *>(message)->messageLabel()->text();
                // Closes the message, so that the waiting call behind it can go on.
                static_cast<QDialog *>(message)->done(0);
            });
            // arquivo.txt is a plain file, so creating anything below it fails whatever rights the
            // user running the test has.
            QTest::keyClicks(input->field(), QStringLiteral("arquivo.txt/sub"));
            QTest::keyClick(input->field(), Qt::Key_Return);
        });
        QTest::mouseClick(dialog.createFolderButton(), Qt::LeftButton);
        QTRY_COMPARE(shown,
                     MessageDialog::DisplayText(MessageDialog::Error,
                                                "Erro ao criar a pasta " + path("arquivo.txt/sub") + "!"));
        QCOMPARE(dialog.currentFolder(), m_root);
        // The failing way out must restore the capitals too.
        QVERIFY(UpperCaseInput());
    }

    void theStandardFoldersComeFromTheXdgUserFolders() {
        QTemporaryDir config;
        // Exists on disk because its button is clicked at the end and the dialog has to open it.
        QDir().mkpath(path("musica"));
        QFile dirs(config.path() + "/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // Music is an absolute path, Downloads needs $HOME expanded, and Videos points at the home
        // folder itself, which counts as not set. Documents and Pictures have no line at all.
        dirs.write("# written by xdg-user-dirs-update\n"
                   "XDG_MUSIC_DIR=\"" +
                   path("musica").toUtf8() +
                   "\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n"
                   "XDG_VIDEOS_DIR=\"$HOME/\"\n");
        // Closing flushes the text, which must be on disk before StandardFolders() reads it.
        dirs.close();
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        // The environment belongs to the whole process. It is changed just around
        // StandardFolders() and the dialog's constructor, because both must see this
        // configuration, and it is put back before the first comparison can end the test.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString program = QDir(m_program.path()).absolutePath() + "/";
        const QList<StandardFolder> folders = StandardFolders();
        FolderPickerDialog dialog(m_root);
        qputenv("XDG_CONFIG_HOME", previous);

        QStringList captions, targets;
        // The comma makes both appends one statement, so captions and targets stay in step by
        // index.
        for (const StandardFolder &folder : folders)
            captions << folder.caption, targets << folder.folder;
        QCOMPARE(captions,
                 (QStringList{"Documentos", "Músicas", "Vídeos", "Imagens", "Downloads", "Sistema"}));
        // In caption order: Músicas and Downloads come from the file, while Documentos, Vídeos and
        // Imagens fall back to the program folder, where Sistema points as well. Downloads is
        // expected even though the test never creates it.
        QCOMPARE(targets, (QStringList{program, path("musica/"), program, program,
                                       QDir::homePath() + "/Baixados/", program}));
        // Checked before the loop indexes the buttons.
        QCOMPARE(dialog.standardFolderButtons().size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(dialog.standardFolderButtons()[i]->text(), captions[i]);
            QCOMPARE(dialog.standardFolderButtons()[i]->toolTip(), targets[i]);
        }
        QTest::mouseClick(dialog.standardFolderButtons()[1], Qt::LeftButton);
        // The button's target ends in a slash, but currentFolder() reports the folder without one.
        QCOMPARE(dialog.currentFolder(), path("musica"));
    }

    // An empty message means that no message is expected. The folder column is where the dialog
    // must stand afterwards, m_root when the input was not accepted.
    void aTypedPath_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("folder");
        QTest::newRow("existing folder") << path("a/b") << "" << path("a/b");
        QTest::newRow("missing folder") << path("nao/existe") << "Local inválido!" << m_root;
        // a/b does exist below the current folder, yet a relative path is refused instead of being
        // resolved against it.
        QTest::newRow("relative path") << "a/b"
                                       << "Local inválido!" << m_root;
        // Blank input is ignored: no message and no move.
        QTest::newRow("blank") << "  "
                               << "" << m_root;
    }
    void aTypedPath() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        FolderPickerDialog dialog(m_root);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Index 2 is "Locais de Rede", the page with the path field, which must receive the focus
        // by itself.
        dialog.pages()->setCurrentIndex(2);
        QTRY_COMPARE(dialog.focusWidget(), dialog.pathField());
        QString shown;
        // A handler is registered just for the rows that expect a message.
        if (!message.isEmpty())
            test::WhenModal([&](QWidget *widget) {
                shown = static_cast<MessageDialog *>(widget)->messageLabel()->text();
                static_cast<QDialog *>(widget)->done(0);
            });
        QTest::keyClicks(dialog.pathField(), typed);
        QTest::keyClick(dialog.pathField(), Qt::Key_Return);
        if (!message.isEmpty())
            QTRY_COMPARE(shown, MessageDialog::DisplayText(MessageDialog::Error, message));
        QCOMPARE(dialog.currentFolder(), folder);
        // Return in the field must neither accept nor close the dialog.
        QVERIFY(dialog.isVisible());
    }

    // The tree leaves out /proc, /sys, /dev, /run and every pseudo file
    // system of the mount table (tmpfs and cgroup mounts among them); such a
    // folder still opens when its path is typed.
    void pseudoFileSystemsAreLeftOut() {
        // These are ordinary folders with nothing mounted on them. Whether the tree shows them is
        // decided by the table written below.
        QDir().mkpath(path("sistema/processos"));
        QDir().mkpath(path("sistema/memoria"));
        QDir().mkpath(path("sistema/grupos"));
        QDir().mkpath(path("sistema/com espaço"));
        QDir().mkpath(path("sistema/dados"));
        QDir().mkpath(path("sistema/pendrive"));
        QFile table(path("mounts"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        const QByteArray base = path("sistema").toUtf8();
        // Each line has the layout of /proc/self/mounts: device, mount point, type, options and
        // two numbers. That format writes a space in a path as \040, so the doubled backslash puts
        // those four characters into the file, while \303\247 are the two UTF-8 bytes of "ç".
        table.write("sysfs /sys sysfs rw,nosuid 0 0\n"
                    "proc " +
                    base +
                    "/processos proc rw 0 0\n"
                    "tmpfs " +
                    base +
                    "/memoria tmpfs rw,size=100k 0 0\n"
                    "cgroup2 " +
                    base +
                    "/grupos cgroup2 rw 0 0\n"
                    "tmpfs " +
                    base +
                    "/com\\040espa\303\247o tmpfs rw 0 0\n"
                    "/dev/sda1 " +
                    base +
                    "/dados ext4 rw 0 0\n"
                    "/dev/sdb1 " +
                    base + "/pendrive vfat rw 0 0\n");
        table.close();
        // Replaces the table for the whole process until the real path is set again below.
        SetMountTableForTesting(path("mounts"));
        // Collected while the test's table is in force and checked after the real one is back.
        const QSet<QString> hidden = PseudoFileSystemFolders();
        {
            FolderPickerDialog dialog(path("sistema"));
            const QModelIndex folder = dialog.tree()->currentIndex();
            dialog.tree()->expand(folder);
            // Of the six folders just the ext4 and vfat mounts remain; the proc, cgroup2 and two
            // tmpfs ones are gone.
            QCOMPARE(ChildNames(dialog.tree(), folder), (QStringList{"dados", "pendrive"}));
            // Typed, a left-out folder opens all the same.
            QVERIFY(dialog.openFolder(path("sistema/memoria")));
            QCOMPARE(dialog.currentFolder(), path("sistema/memoria"));

            // The system's own pseudo folders under the root.
            dialog.openRoot(QStringLiteral("/"));
            const QModelIndex root = dialog.tree()->currentIndex();
            dialog.tree()->expand(root);
            const QStringList top = ChildNames(dialog.tree(), root);
            // The test's table has a line for /sys but none for /proc, /dev or /run, so those
            // three must be left out without its help.
            for (const char *name : {"proc", "sys", "dev", "run"})
                QVERIFY2(!top.contains(QString::fromLatin1(name)), name);
        }
        SetMountTableForTesting(QStringLiteral("/proc/self/mounts"));
        // The name is compared with a real space, so \040 must have been decoded.
        QVERIFY(hidden.contains(path("sistema/com espaço")));
        QVERIFY(hidden.contains(QStringLiteral("/sys")));
        QVERIFY(!hidden.contains(path("sistema/dados")));
    }

    // The path above the tree shows the current folder and opens what is
    // typed into it: Enter goes there (never the dialog's "OK"); a path that
    // cannot be opened is said; "~" is the home folder.
    void aPathTypedAboveTheTree_data() {
        // The same columns as for the path field on the third page, with "~" as an additional
        // case.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("folder");
        QTest::newRow("a folder") << path("a/b") << "" << path("a/b");
        QTest::newRow("the home folder") << "~"
                                         << "" << QDir::homePath();
        QTest::newRow("missing") << path("nao/existe") << "Local inválido!" << m_root;
        QTest::newRow("relative") << "a/b"
                                  << "Local inválido!" << m_root;
    }
    void aPathTypedAboveTheTree() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, folder);
        FolderPickerDialog dialog(m_root);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.pathEdit()->text(), m_root);
        QCOMPARE(dialog.pathEdit()->accessibleName(), QStringLiteral("Pasta"));
        QString shown;
        if (!message.isEmpty())
            test::WhenModal([&](QWidget *widget) {
                shown = static_cast<MessageDialog *>(widget)->messageLabel()->text();
                static_cast<QDialog *>(widget)->done(0);
            });
        dialog.pathEdit()->setFocus();
        // The field already holds m_root. Without the selection the typed text would be added to
        // it instead of replacing it.
        dialog.pathEdit()->selectAll();
        QTest::keyClicks(dialog.pathEdit(), typed);
        QTest::keyClick(dialog.pathEdit(), Qt::Key_Return);
        if (!message.isEmpty())
            QTRY_COMPARE(shown, MessageDialog::DisplayText(MessageDialog::Error, message));
        QCOMPARE(dialog.currentFolder(), folder);
        // After success the field shows the folder reached, so a typed "~" has become the full
        // home path.
        if (message.isEmpty()) QCOMPARE(dialog.pathEdit()->text(), folder);
        QVERIFY(dialog.isVisible());
    }

    // Coming back to the drive page reads the chosen drive's tree again.
    void theDrivePageRefreshesTheTree() {
        FolderPickerDialog dialog(m_root);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Selects "/", which DiskFolders() lists first. Without this the dialog would still stand
        // on m_root's drive choice.
        dialog.diskList()->setCurrentRow(0); // "/"
        dialog.pages()->setCurrentIndex(1);
        // Counted after the drive was chosen and the page left, so the difference below comes from
        // the return to the page alone.
        const int before = dialog.foldersRead().size();
        dialog.pages()->setCurrentIndex(0);
        QCOMPARE(dialog.foldersRead().size(), before + 1);
        QCOMPARE(dialog.foldersRead().last(), QStringLiteral("/"));
        // The refresh also moves the current folder to the top of the drive.
        QCOMPARE(dialog.currentFolder(), QStringLiteral("/"));
        QCOMPARE(dialog.focusWidget(), dialog.tree());
    }

    // The tree's menu names the system's file manager.
    void theContextMenuOpensTheFileManager() {
        FolderPickerDialog dialog(path("a"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QStringList entries;
        // The signal emitted below does not come back until the menu closes, so the menu is
        // inspected from a timer that fires inside its event loop.
        QTimer::singleShot(0, [&entries] {
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions())
                entries << action->text();
            // Ends the menu, which lets the emit below return with the entries collected.
            menu->close();
        });
        emit dialog.tree()->customContextMenuRequested(QPoint(5, 5));
        // The whole list is compared, so this is the menu's single entry.
        QCOMPARE(entries, QStringList{"Abrir a pasta [" + path("a") + "] no gerenciador de arquivos"});
    }

    void choosingADiskShowsItsTree() {
        FolderPickerDialog dialog(m_root);
        const QStringList disks = DiskFolders();
        // DiskFolders() ends its entries with "/", which has to be added to the home path for the
        // lookup.
        dialog.diskList()->setCurrentRow(disks.indexOf(QDir::homePath() + "/"));
        // Item rectangles are in viewport coordinates, so the click is sent to the viewport and
        // not to the list itself.
        QTest::mouseClick(dialog.diskList()->viewport(), Qt::LeftButton, {},
                          dialog.diskList()->visualItemRect(dialog.diskList()->currentItem()).center());
        QCOMPARE(dialog.currentFolder(), QDir::homePath());
        // The chosen disk replaces the previous tree: one top row, not one added to another.
        QCOMPARE(dialog.tree()->model()->rowCount(), 1);
    }

    void theFileDialogOfTheSingleFiles() {
        QFile db(path("a/LOJA.FDB"));
        // An empty file will do, since the dialog picks by name.
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.close();
        QString title;
        QStringList filters;
        test::WhenModal([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(m_program.path()).absolutePath());
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
            dialog->setDirectory(path("a"));
            // This is the object name of the line edit inside Qt's own file dialog, so the test
            // relies on that dialog and not on a native one.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QStringLiteral("LOJA.FDB"));
            // accept() is protected in QFileDialog, and invoking it by name gets round that. It
            // checks the typed name first, so the dialog closes when the file exists.
            QMetaObject::invokeMethod(dialog, "accept");
            QVERIFY(!dialog->isVisible());
        });
        QCOMPARE(PickFiles(nullptr, m_program.path()), QStringList{path("a/LOJA.FDB")});
        QCOMPARE(title, QStringLiteral("Selecionar os arquivos para o backup"));
        QCOMPARE(filters.size(), 2);
        // Both letter cases are spelled out in the patterns, for file systems where they differ.
        QVERIFY(filters[0].startsWith("Bancos de dados (*.fdb *.FDB *.gdb *.GDB"));
        QVERIFY(filters[0].contains("lmsic*.* LMSIC*.*"));
        QVERIFY(filters[1].startsWith("Todos os arquivos (*"));

        // A second call with another start folder: the dialog must open there, and rejecting it
        // must give an empty list.
        test::WhenModal([&](QWidget *widget) {
            QCOMPARE(QDir(static_cast<QFileDialog *>(widget)->directory()).absolutePath(), path("a"));
            static_cast<QDialog *>(widget)->reject();
        });
        QVERIFY(PickFiles(nullptr, path("a")).isEmpty());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated .moc has to be included here,
// after the definition.
QTEST_MAIN(FolderPickerTest)
#include "FolderPicker_qtest.moc"
