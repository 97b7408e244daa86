// The "Restaurar" page over an archive made by a real run of a stored
// configuration: the list of the local folder and of another place (a
// damaged copy, a rar archive) with the cloud unreachable, the contents as a
// tree, a ticked folder restored into another folder byte for byte, the
// conflict questions ("Manter os dois" for all, "Pular" then "Substituir"
// for all), a cancel in the middle of a large file (held there by the
// restore's pause hook) that leaves no partial file, "Verificar" marking a
// sound archive and refusing a damaged one, the protection password before
// the page, the program that does not end in the middle of a restore; and the models alone: the grid's texts,
// the tree's groups, names, sizes, ticks and search on a crafted listing.
#include "RunConfiguration.h"
#include "WhenModal.h"
#include "app/ArchiveTreeFilter.h"
#include "app/ArchiveTreeModel.h"
#include "app/MainWindow.h"
#include "app/RestorableArchivesModel.h"
#include "app/RestorePage.h"
#include "app/RestoreTargetDialog.h"
#include "app/RunProcedure.h"
#include "engine/ArchiveName.h"
#include "engine/Backup.h"
#include "settings/Dm.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string
// and raises no error.
std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every name below a folder, relative, folders with a trailing "/".
QStringList Tree(const fs::path &folder) {
    QStringList names;
    // With the error code a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(folder, ec))
        names << QString::fromStdString(fs::relative(e.path(), folder).string() +
                                        (e.is_directory() ? "/" : ""));
    // Directory iteration has no defined order, so the names are sorted to make the result
    // repeatable.
    names.sort();
    return names;
}

// Answers the page's modal dialogs as they come: the conflict question by
// `conflict`, every other message (the summary, an error) by its last
// button, keeping what each said.
class DialogAnswerer : public QObject {
public:
    // May stay empty, and need not close the question: one still visible afterwards is answered
    // with "Pular". A test can replace it between two restores.
    std::function<void(ChoiceDialog *)> conflict;
    QStringList messages;
    // Raised before `conflict` is called, so the function reads 1 during the first question. A
    // test that reuses the object sets it back to 0 itself.
    int conflicts = 0;

    DialogAnswerer() {
        // The dialogs run event loops of their own while the test waits for a signal. A repeating
        // timer goes on firing inside those loops and so can answer a dialog the test's own code
        // cannot reach.
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }

private:
    void answer() {
        QWidget *modal = QApplication::activeModalWidget();
        // A dialog that was answered but is still the active modal window on a later tick is not
        // answered or counted a second time.
        if (!modal || modal == m_last) return;
        if (auto *choice = qobject_cast<ChoiceDialog *>(modal)) {
            m_last = modal;
            if (choice->objectName() == QLatin1String("fmConflito")) {
                ++conflicts;
                if (conflict) conflict(choice);
                // A function that pressed a button has closed the question by now, and pressing
                // another would be a second answer. This click is for a question left open, which
                // would otherwise hold up the restore.
                if (choice->isVisible()) choice->button(2)->click(); // "Pular"
                return;
            }
            // The text is taken before the click, since the dialog may be gone once it is
            // answered.
            messages << choice->messageLabel()->text();
            choice->button(choice->buttonCount() - 1)->click();
        } else if (auto *message = qobject_cast<MessageDialog *>(modal)) {
            m_last = modal;
            messages << message->messageLabel()->text();
            // Falls back to the "no" button for a message that has no OK button.
            message->okButton() ? message->okButton()->click() : message->noButton()->click();
        }
    }

    QTimer m_timer;
    // A QPointer becomes null when the dialog is destroyed, so a later dialog that happens to get
    // the same address is still answered.
    QPointer<QWidget> m_last;
};

// Builds one entry of a listing by hand. The dump mark needs both the database kind and a .bak or
// .fbk ending in lower case: BD/LOJA0.bak gets it, BD/LOJA0.log does not, nor would a single file
// named .bak.
TArchiveEntry Entry(std::uint64_t index, const std::string &name, const std::string &path,
                    TArchiveEntryKind kind, std::int64_t size, bool folder = false) {
    TArchiveEntry e;
    e.index = index;
    e.name = name;
    e.path = path;
    e.kind = kind;
    e.size = size;
    e.folder = folder;
    e.dump = kind == TArchiveEntryKind::Database && (path.ends_with(".bak") || path.ends_with(".fbk"));
    // One fixed moment for all entries, which the date column must show as 15/12/2026 08:30.
    e.modified = FromLocal({2026, 12, 15, 8, 30, 0, 0});
    return e;
}

// A listing as ReadArchiveContents gives it: two backed-up folders below
// /home/ana, an empty folder, a link, a Latin-1 name, a single file and a
// dump with its log.
TArchiveContents CraftedContents() {
    TArchiveContents c;
    using K = TArchiveEntryKind;
    // Each index equals the entry's position in this list. The tick tests compare against these
    // numbers, so inserting an entry in the middle shifts their expected values.
    c.entries = {
        Entry(0, "home/ana/Docs/Fiscal/nota1.xml", "/home/ana/Docs/Fiscal/nota1.xml", K::FolderContent, 100),
        Entry(1, "home/ana/Docs/Fiscal/nota2.xml", "/home/ana/Docs/Fiscal/nota2.xml", K::FolderContent, 200),
        Entry(2, "home/ana/Docs/vazia/", "/home/ana/Docs/vazia", K::FolderContent, 0, true),
        Entry(3, "home/ana/Docs/atalho", "/home/ana/Docs/atalho", K::FolderContent, 0),
        Entry(4, "home/ana/Docs/caf\xe9.txt", "/home/ana/Docs/caf\xe9.txt", K::FolderContent, 7),
        Entry(5, "home/ana/Docs/Zeta.txt", "/home/ana/Docs/Zeta.txt", K::FolderContent, 3),
        Entry(6, "home/ana/Fotos/a.jpg", "/home/ana/Fotos/a.jpg", K::FolderContent, 1000),
        Entry(7, "Files/srv_notas/contrato.pdf", "/srv/notas/contrato.pdf", K::SingleFile, 50),
        Entry(8, "BD/LOJA0.bak", "BD/LOJA0.bak", K::Database, 4000),
        Entry(9, "BD/LOJA0.log", "BD/LOJA0.log", K::Database, 40),
    };
    // Makes "atalho" the link: it is shown in the tree, but can never be ticked.
    c.entries[3].special = true;
    // Set by hand and to be kept in step with the entries: ten in all, nine files and one folder,
    // with 100 + 200 + 7 + 3 + 1000 + 50 + 4000 + 40 = 5400 bytes.
    c.fileCount = 9;
    c.folderCount = 1;
    c.totalBytes = 5400;
    return c;
}

// The names of the rows under an index of the filter, as the view shows them.
QStringList Shown(const QAbstractItemModel &model, const QModelIndex &parent) {
    // An invalid parent index stands for the top level, so Shown(view, {}) lists the groups.
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

} // namespace

// One archive, made by a real run in initTestCase, serves the page tests, and m_dm is shared by
// them too. A test that changes the configuration has to put it back, and one that makes another
// archive must keep it out of the "copias" folder, where exactly one is expected.
class RestorePageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    QString m_path;
    std::string m_archive; // the run's archive in the local folder

    // Gives a shown page whose first listing has arrived, or null when it did not come within 30
    // s; callers check for that. `other` is the folder the replaced folder chooser will return.
    std::unique_ptr<RestorePage> makePage(const QString &other = {}) {
        const std::string local = m_path.toStdString() + "copias/";
        const std::string cache = m_path.toStdString() + "cache-vazio/";
        // The hooks take the place of the desktop's folder chooser and file manager, which a test
        // could not operate.
        RestorePage::Hooks hooks;
        hooks.chooseFolder = [other](QWidget *, const QString &) { return other; };
        hooks.openFolder = [](const QString &) {};
        auto page = std::make_unique<RestorePage>(
            [local, cache] {
                TArchiveSources sources;
                sources.localFolder = local;
                sources.cacheFolder = cache;
                sources.computer = ArchiveComputerPart(ComputerName());
                // The customer's cloud folder, on a service that refuses connections.
                sources.cloudFolder = "00011144477735 CLIENTE/PC";
                return sources;
            },
            hooks);
        page->resize(720, 460);
        // Set up before show(), because showing the page is what starts the listing waited for
        // here.
        QSignalSpy listed(page.get(), &RestorePage::archivesListed);
        page->show();
        if (!listed.wait(30000)) return nullptr;
        return page;
    }

    // Opens the archive of the grid's row and waits for the tree.
    static bool open(RestorePage &page, int row) {
        // The row must be selected first, as the button acts on the selection. The result is false
        // both when the page reports that the archive did not open and when no report comes within
        // 30 s.
        page.archivesGrid()->selectRow(row);
        QSignalSpy opened(&page, &RestorePage::contentsOpened);
        page.openButton()->click();
        return opened.wait(30000) && opened.first().first().toBool();
    }

    // "Restaurar…" into folder, the dialogs answered by answerer; false when it did not end.
    static bool restoreInto(RestorePage &page, const QString &folder) {
        // Armed before the button is clicked: the target dialog is modal, so the click may not
        // return until somebody has answered it. The QVERIFYs inside leave only this lambda, not
        // restoreInto.
        WhenModal([folder](QWidget *dialog) {
            auto *target = qobject_cast<RestoreTargetDialog *>(dialog);
            QVERIFY(target);
            // The page proposes another folder by default, so filling in the path is enough and no
            // radio button is clicked.
            QVERIFY(target->otherFolderButton()->isChecked());
            target->folderField()->setText(folder);
            target->restoreButton()->click();
        });
        QSignalSpy finished(&page, &RestorePage::restoreFinished);
        page.restoreButton()->click();
        return finished.wait(60000);
    }

    QString dados() const { return m_path + "dados"; }
    // Where a file of the backed-up folder lands below a target folder.
    fs::path below(const QString &target, const QString &file) const {
        // A restored file keeps its whole former path below the target. The leading "/" is cut
        // because joining an absolute path would discard the target: with /t/dados, sub/f0.txt and
        // the target /t/novo the result is /t/novo/t/dados/sub/f0.txt.
        return fs::path(target.toStdString()) / (dados().mid(1) + "/" + file).toStdString();
    }

private slots:
    void initTestCase() {
        test::PrepareWindowTestProcess();
        m_path = test::UseNewTestFolder(m_folder);
        ::setenv("XDG_CACHE_HOME", (m_path + "cache").toUtf8().constData(), 1);
        // The cloud's service on 127.0.0.1, at a port where nothing listens.
        ::setenv("ROZORUZA_APIHOST", "127.0.0.1", 1);
        ::setenv("ROZORUZA_LISTINGPORT", "1", 1);
        ::setenv("ROZORUZA_APIPORT", "1", 1);
        ::setenv("ROZORUZA_CONNECTTIMEOUT", "5", 1);
        // Comes after the environment is set, so that the run and the pages opened later find the
        // unreachable service and the test's own cache folder.
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 4);
        QVERIFY(m_dm);
        TBackup run;
        std::string error;
        QCOMPARE(ExecutarBackupConfigurado(*m_dm, run, error), int(reSucesso));
        // The archive's name carries the time of the run and the computer, so it is looked up by
        // its extension instead of being written down here.
        for (const auto &e : fs::directory_iterator((m_path + "copias").toStdString()))
            if (e.path().extension() == ".zip") m_archive = e.path().string();
        QVERIFY(!m_archive.empty());
    }

    // Runs after failed tests as well. A pause left in the environment would hold up the restore
    // of whichever test comes next.
    void cleanup() { ::unsetenv("ROZORUZA_TEST_PAUSE_RESTORE_AFTER"); }

    void cleanupTestCase() {
        // The configuration goes first, because its files lie in the temporary folder that is
        // deleted at the end.
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
    }

    void theGridShowsEachArchivesPlaceSizeAndMark() {
        RestorableArchivesModel model;
        TRestorableArchive local, cloud, rar;
        local.place = TArchivePlace::LocalFolder;
        local.fileName = "bak 2026-12-15 08;30;00 Loja (PC).zip";
        local.path = "/media/ana/BACKUP/" + local.fileName;
        local.moment = FromLocal({2026, 12, 15, 8, 30, 0, 0});
        local.backupName = "Loja";
        local.computer = "PC";
        local.size = 3 * 1024 * 1024;
        local.verified = true;
        local.verifiedAt = FromLocal({2026, 12, 15, 9, 5, 0, 0});
        cloud = local;
        // The cloud copy has the same file name and moment as the local one but no path, so it has
        // to be told apart by its place.
        cloud.place = TArchivePlace::Cloud;
        cloud.path.clear();
        cloud.verified = false;
        rar = local;
        // Copied from the verified local archive, so its mark is still set. The grid must
        // nevertheless say "não (rar)": the format outweighs the mark.
        rar.place = TArchivePlace::OtherPlace;
        rar.rar = true;
        model.setArchives({local, cloud, rar});
        const auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < model.columnCount(); ++c)
                cells << model.index(r, c).data().toString();
            return cells.join(QLatin1Char('|'));
        };
        QCOMPARE(row(0), QStringLiteral("15/12/2026 08:30|Loja|PC|Pasta local|3,0 MB|sim, 15/12/2026 09:05"));
        QCOMPARE(row(1), QStringLiteral("15/12/2026 08:30|Loja|PC|Nuvem|3,0 MB|não"));
        QCOMPARE(row(2), QStringLiteral("15/12/2026 08:30|Loja|PC|Outro local|3,0 MB|não (rar)"));
        QVERIFY(!model.index(0, RestorableArchivesModel::PlaceColumn).data(Qt::DecorationRole).isNull());
        QVERIFY(!model.index(0, RestorableArchivesModel::VerifiedColumn).data(Qt::DecorationRole).isNull());
        QVERIFY(model.index(1, RestorableArchivesModel::VerifiedColumn).data(Qt::DecorationRole).isNull());
        // Asks with the cloud copy although row 0 has the same file name, so a search by name
        // alone would give the wrong row.
        QCOMPARE(model.rowOf(cloud), 1);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The second row goes from "não" to the given date through one dataChanged signal, without
        // the list being set again.
        model.setVerified(1, true, FromLocal({2026, 12, 16, 7, 0, 0, 0}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(row(1), QStringLiteral("15/12/2026 08:30|Loja|PC|Nuvem|3,0 MB|sim, 16/12/2026 07:00"));
    }

    void theTreeGroupsNamesAndSumsWhatTheArchiveHolds() {
        ArchiveTreeModel model;
        // Two models are in play. Indexes taken from `view` belong to the filter, those from
        // indexOfPath to the model beneath it, and the two kinds must not be mixed in one call.
        ArchiveTreeFilter view(&model);
        model.setTree(ArchiveTree::Build(CraftedContents()));
        // The groups follow the entries' kinds, not their paths: folder contents, single files and
        // databases.
        QCOMPARE(Shown(view, {}), (QStringList{"Pastas", "Arquivos avulsos", "Bancos de dados"}));
        const QModelIndex folders = view.index(0, 0);
        // The chain of folders above the backed-up ones is one node.
        QCOMPARE(Shown(view, folders), QStringList{"/home/ana"});
        const QModelIndex ana = view.index(0, 0, folders);
        QCOMPARE(Shown(view, ana), (QStringList{"Docs", "Fotos"}));
        // Folders first, then by name whatever the case; a Latin-1 name read as the office wrote it.
        const QModelIndex docs = view.index(0, 0, ana);
        QCOMPARE(Shown(view, docs), (QStringList{"Fiscal", "vazia", "atalho", "café.txt", "Zeta.txt"}));
        // A folder's size is the sum of what lies below it: Fiscal has 100 + 200 = 300, and Docs,
        // checked next, adds 7 and 3 for 310. The empty folder and the link add nothing.
        QCOMPARE(view.index(0, ArchiveTreeModel::SizeColumn, docs).data().toString(),
                 QString::fromStdString(SizeText(300)));
        QCOMPARE(view.index(0, ArchiveTreeModel::SizeColumn, ana).data().toString(),
                 QString::fromStdString(SizeText(310)));
        // A file's date; a folder the archive keeps no entry of has none.
        const QModelIndex fiscal = view.index(0, 0, docs);
        QCOMPARE(view.index(0, ArchiveTreeModel::DateColumn, fiscal).data().toString(),
                 QStringLiteral("15/12/2026 08:30"));
        QCOMPARE(view.index(0, ArchiveTreeModel::DateColumn, docs).data().toString(), QString());
        QCOMPARE(Shown(view, view.index(0, 0, view.index(1, 0))), QStringList{"contrato.pdf"});
        QCOMPARE(Shown(view, view.index(1, 0)), QStringList{"/srv/notas"});
        QCOMPARE(Shown(view, view.index(2, 0)), (QStringList{"LOJA0.bak", "LOJA0.log"}));
        // The log beside the dump is listed in the same group but not counted as a dump.
        QCOMPARE(model.tree().dumpCount, 1);
        // The lookup takes the readable name, although the entry itself holds the single Latin-1
        // byte 0xE9 for the accented letter.
        QCOMPARE(model.indexOfPath(QStringLiteral("/home/ana/Docs/café.txt")).data().toString(),
                 QStringLiteral("café.txt"));
        // A link has no tick: it is never restored.
        const QModelIndex link = view.index(2, 0, docs);
        QVERIFY(!(link.flags() & Qt::ItemIsUserCheckable));
        QVERIFY(link.data(Qt::CheckStateRole).isNull());
    }

    void ticksFollowFoldersAndTheSearchTicksWhatItShows() {
        ArchiveTreeModel model;
        ArchiveTreeFilter view(&model);
        model.setTree(ArchiveTree::Build(CraftedContents()));
        // The groups have paths too, namely their titles, so state("Pastas") works like the state
        // of a folder.
        const auto state = [&](const char *path) {
            return model.indexOfPath(QString::fromUtf8(path)).data(Qt::CheckStateRole).toInt();
        };
        QSignalSpy ticks(&model, &ArchiveTreeModel::ticksChanged);
        QVERIFY(model.setData(model.indexOfPath("/home/ana/Docs"), Qt::Checked, Qt::CheckStateRole));
        // One signal for the whole action, although the tick runs down to every tickable entry in
        // Docs.
        QCOMPARE(ticks.count(), 1);
        QCOMPARE(state("/home/ana/Docs/Fiscal/nota2.xml"), int(Qt::Checked));
        QCOMPARE(state("/home/ana/Docs/vazia"), int(Qt::Checked));
        QCOMPARE(state("/home/ana/Docs"), int(Qt::Checked));
        QCOMPARE(state("Pastas"), int(Qt::PartiallyChecked)); // Fotos is not ticked
        auto chosen = model.tickedEntries();
        // Sorted because the test states which entries are ticked, not in what order the model
        // returns them.
        std::sort(chosen.begin(), chosen.end());
        // Entry 3, the link, is missing although its folder is ticked. Entry 2 is the empty
        // folder: it belongs to the restore, yet the file count below is only 4, for entries 0, 1,
        // 4 and 5.
        QCOMPARE(chosen, (std::vector<std::uint64_t>{0, 1, 2, 4, 5}));
        QCOMPARE(model.tickedFiles(), 4);
        QCOMPARE(model.tickedBytes(), 310);

        // Taking one file out turns the folders above it to partly ticked, while the ticks of its
        // neighbours stay.
        model.setTicked(model.indexOfPath("/home/ana/Docs/Fiscal/nota1.xml"), false);
        QCOMPARE(state("/home/ana/Docs/Fiscal"), int(Qt::PartiallyChecked));
        QCOMPARE(state("/home/ana/Docs"), int(Qt::PartiallyChecked));
        chosen = model.tickedEntries();
        std::sort(chosen.begin(), chosen.end());
        QCOMPARE(chosen, (std::vector<std::uint64_t>{1, 2, 4, 5}));
        model.setAllTicked(false);
        QCOMPARE(model.tickedEntries(), std::vector<std::uint64_t>{});

        // The search shows a match, the folders above it and what lies in a matching folder.
        QCOMPARE(view.setSearchText(QStringLiteral("NOTA")), 2 + 1); // two files and the folder /srv/notas
        // The search ignores case, so "NOTA" finds both XML files and the folder /srv/notas. The
        // database group has no match and disappears.
        QCOMPARE(Shown(view, {}), (QStringList{"Pastas", "Arquivos avulsos"}));
        const QModelIndex docs = view.index(0, 0, view.index(0, 0, view.index(0, 0)));
        QCOMPARE(Shown(view, docs), QStringList{"Fiscal"});
        // The file's own name does not contain the text; it is shown because it lies in a folder
        // that matches.
        QCOMPARE(Shown(view, view.index(0, 0, view.index(1, 0))), QStringList{"contrato.pdf"});
        // Ticking a group while searching ticks only what is shown.
        model.setTicked(model.indexOfPath(QStringLiteral("Pastas")), true);
        // Only partly ticked, since Fotos and the rest of Docs are hidden by the search and were
        // left out. Otherwise a user would restore files not on the screen.
        QCOMPARE(state("Pastas"), int(Qt::PartiallyChecked));
        chosen = model.tickedEntries();
        std::sort(chosen.begin(), chosen.end());
        QCOMPARE(chosen, (std::vector<std::uint64_t>{0, 1}));
        // A text with "/" searches the paths.
        QCOMPARE(view.setSearchText(QStringLiteral("ana/fotos")), 2); // the folder and its file
        QCOMPARE(Shown(view, view.index(0, 0, view.index(0, 0))), QStringList{"Fotos"});
        // Zero means here that nothing matched, and the tree is empty. Clearing the text below
        // returns zero as well, but brings back the three groups, so the count alone does not tell
        // the two apart.
        QCOMPARE(view.setSearchText(QStringLiteral("nada assim")), 0);
        QCOMPARE(view.rowCount(), 0);
        QCOMPARE(view.setSearchText({}), 0);
        QCOMPARE(view.rowCount(), 3);
    }

    // Three restores into the same folder, each building on the files the one before it left:
    // first without conflicts, then keeping both, then skipping one file and replacing the others.
    void aTickedFolderComesBackByteForByteAndConflictsAreAsked() {
        auto page = makePage();
        QVERIFY(page);
        // The cloud could not be read; the local folder's archive is still listed.
        QCOMPARE(page->archivesModel()->rowCount(), 1);
        QVERIFY2(page->listStatusLabel()->text().contains(QStringLiteral("A nuvem não pôde ser lida")),
                 qPrintable(page->listStatusLabel()->text()));
        QCOMPARE(page->archivesModel()->index(0, RestorableArchivesModel::PlaceColumn).data().toString(),
                 QStringLiteral("Pasta local"));
        QVERIFY(open(*page, 0));
        QCOMPARE(page->view(), RestorePage::ContentsView);
        ArchiveTreeModel *tree = page->treeModel();
        // The tree knows the files by the absolute path they were backed up from, so the folder is
        // looked up by its place on this disk.
        const QModelIndex sub = tree->indexOfPath(dados() + "/sub");
        QVERIFY2(sub.isValid(), qPrintable(dados()));
        tree->setTicked(sub, true);
        QCOMPARE(page->tickedLabel()->text(),
                 QStringLiteral("Marcados: 20 arquivos (%1)")
                     .arg(QString::fromStdString(SizeText(tree->tickedBytes()))));

        const QString target = m_path + "restaurado";
        // Has to be alive before the restore starts, since the closing summary is modal and waits
        // for an answer.
        DialogAnswerer answerer;
        QVERIFY(restoreInto(*page, target));
        QCOMPARE(page->lastRestore().restored, 20);
        QCOMPARE(answerer.conflicts, 0);
        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().startsWith(QStringLiteral("SUCESSO!")),
                 qPrintable(answerer.messages.first()));
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("sub/f%1.txt").arg(i);
            QCOMPARE(ReadBytes(below(target, name)), ReadBytes((dados() + "/" + name).toStdString()));
        }
        // Lies in the same backed-up folder but was not ticked, so it must not come back with the
        // others.
        QVERIFY(!fs::exists(below(target, QStringLiteral("grande.dat"))));

        // Again into the same folder: "Manter os dois" for all asks once.
        answerer.messages.clear();
        answerer.conflict = [](ChoiceDialog *question) {
            QCOMPARE(question->buttonCount(), 3);
            QCOMPARE(question->button(1)->text(), QStringLiteral("&Manter os dois"));
            QCOMPARE(question->checkBox()->text(), QStringLiteral("para todos"));
            QVERIFY(question->messageLabel()->text().contains(QStringLiteral("Este arquivo já existe")));
            // Ticked before the button is pressed, because the button closes the question together
            // with its answer. Twenty files are in the way, and the single question counted below
            // shows that the tick was honoured.
            question->checkBox()->setChecked(true);
            question->button(1)->click();
        };
        QVERIFY(restoreInto(*page, target));
        QCOMPARE(answerer.conflicts, 1);
        QCOMPARE(page->lastRestore().restored, 20);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(ReadBytes(below(target, QStringLiteral("sub/f%1 (restaurado).txt").arg(i))),
                     ReadBytes((dados() + QStringLiteral("/sub/f%1.txt").arg(i)).toStdString()));

        // "Pular" for the first, then "Substituir" for all the others.
        std::ofstream(below(target, QStringLiteral("sub/f0.txt"))) << "mudado";
        // Both files are changed so that the two answers can be told apart: after the restore
        // f0.txt must still hold this text and f1.txt its original bytes. With unchanged files a
        // skip and a replacement would look the same.
        std::ofstream(below(target, QStringLiteral("sub/f1.txt"))) << "mudado";
        answerer.conflicts = 0;
        answerer.conflict = [&answerer](ChoiceDialog *question) {
            // The count already includes the question being asked, so 1 means the first one. It is
            // skipped without the tick, and the next question must therefore still come.
            if (answerer.conflicts == 1) {
                question->button(2)->click();
                return;
            }
            question->checkBox()->setChecked(true);
            question->button(0)->click();
        };
        QVERIFY(restoreInto(*page, target));
        QCOMPARE(answerer.conflicts, 2);
        // One file skipped and 19 replaced account for the 20 ticked, after just two questions.
        QCOMPARE(page->lastRestore().kept, 1);
        QCOMPARE(page->lastRestore().restored, 19);
        QCOMPARE(ReadBytes(below(target, QStringLiteral("sub/f1.txt"))),
                 ReadBytes((dados() + QStringLiteral("/sub/f1.txt")).toStdString()));
        const int skipped = ReadBytes(below(target, QStringLiteral("sub/f0.txt"))) == "mudado" ? 1 : 0;
        QCOMPARE(skipped, 1);
        QVERIFY(answerer.messages.last().contains(QStringLiteral("Pulados: 1")));
    }

    // A backup of the stored configuration with "Criptografar o backup": the
    // page opens it with the password the user gives when the stored one does
    // not open it (asked again after a wrong one), and restores and verifies it.
    void anEncryptedBackupOpensWithItsPasswordOnly() {
        // A folder of its own: another archive in "copias" would break the tests that expect one
        // row there.
        const std::string folder = m_path.toStdString() + "cifrados/";
        TConfigRow saved = m_dm->Config;
        m_dm->Config.LocalPasta = folder;
        m_dm->Config.Criptografar = true;
        m_dm->Config.SenhaArquivo = ProtectText("Cofre da loja");
        m_dm->PostConfig();
        m_dm->Commit();
        TBackup run;
        std::string error;
        const int outcome = ExecutarBackupConfigurado(*m_dm, run, error);
        // Put back before the outcome is checked. A failing QCOMPARE leaves the test at once, and
        // the later tests would then work with the encrypted configuration.
        m_dm->Config = saved;
        m_dm->PostConfig();
        m_dm->Commit();
        QCOMPARE(outcome, int(reSucesso));
        QVERIFY(run.Config.Criptografar);

        // Used up in this order: the first answer is wrong, the second opens the archive. Once the
        // list is empty the hook returns an empty text.
        QStringList answers{QStringLiteral("Errada"), QStringLiteral("Cofre da loja")};
        QList<bool> wrongBefore;
        RestorePage::Hooks hooks;
        hooks.openFolder = [](const QString &) {};
        // A stored password that does not fit, so the page has to turn to the user.
        hooks.storedArchivePassword = [] { return std::string("Antiga"); };
        hooks.askArchivePassword = [&](QWidget *, bool wrong) {
            wrongBefore << wrong;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        const std::string cache = m_path.toStdString() + "cache-vazio/";
        // Built here and not by makePage, which has no hooks for passwords. The lists its hook
        // refers to are declared earlier and so outlive the page.
        RestorePage page(
            [folder, cache] {
                TArchiveSources sources;
                sources.localFolder = folder;
                sources.cacheFolder = cache;
                sources.computer = ArchiveComputerPart(ComputerName());
                return sources;
            },
            hooks);
        page.resize(720, 460);
        QSignalSpy listed(&page, &RestorePage::archivesListed);
        page.show();
        QVERIFY(listed.wait(30000));
        QCOMPARE(page.archivesModel()->rowCount(), 1);
        DialogAnswerer answerer;
        QVERIFY(open(page, 0));
        // The very first question already reports a wrong password, because the stored one was
        // tried before it. The second report is for the user's own wrong answer.
        QCOMPARE(wrongBefore, (QList<bool>{true, true}));

        const QString target = m_path + "restaurado-cifrado";
        page.treeModel()->setTicked(page.treeModel()->indexOfPath(dados()), true);
        QVERIFY(restoreInto(page, target));
        QCOMPARE(page.lastRestore().failed, 0);
        QCOMPARE(ReadBytes(below(target, QStringLiteral("grande.dat"))),
                 ReadBytes((dados() + "/grande.dat").toStdString()));
        QCOMPARE(ReadBytes(below(target, QStringLiteral("sub/f7.txt"))),
                 ReadBytes((dados() + "/sub/f7.txt").toStdString()));

        // Both answers have been used by now, so the verification must manage with the password
        // that opened the archive.
        QSignalSpy verified(&page, &RestorePage::verificationFinished);
        page.contentsVerifyButton()->click();
        QVERIFY(verified.wait(30000));
        QVERIFY(verified.first().first().toBool());

        // Without the password it does not open.
        answers.clear();
        // Going back to the list and opening again calls for the password anew. This time the hook
        // gives an empty answer and the archive stays closed.
        page.backButton()->click();
        QVERIFY(!open(page, 0));
        QVERIFY2(answerer.messages.last().contains(QStringLiteral("Senha do backup incorreta")),
                 qPrintable(answerer.messages.last()));
    }

    void aCancelInTheMiddleOfAFileLeavesNoPartOfIt() {
        auto page = makePage();
        QVERIFY(page);
        QVERIFY(open(*page, 0));
        page->treeModel()->setTicked(page->treeModel()->indexOfPath(dados() + "/grande.dat"), true);
        // The restore waits after its first megabyte until it is cancelled.
        ::setenv("ROZORUZA_TEST_PAUSE_RESTORE_AFTER", "1048576", 1);
        DialogAnswerer answerer;
        const QString target = m_path + "cancelado";
        // Does not use restoreInto, which would wait for the end of the restore. Here the test has
        // to act while it is still running.
        WhenModal([target](QWidget *dialog) {
            auto *chooser = qobject_cast<RestoreTargetDialog *>(dialog);
            QVERIFY(chooser);
            chooser->folderField()->setText(target);
            chooser->restoreButton()->click();
        });
        QSignalSpy finished(page.get(), &RestorePage::restoreFinished);
        page->restoreButton()->click();
        // Waits until part of the file has been written, so that there is something to clean up.
        // The pause set above keeps the restore from finishing before the cancel reaches it.
        QTRY_VERIFY_WITH_TIMEOUT(page->isWorking() && page->progressBar()->value() >= 25, 30000);
        QVERIFY(page->cancelButton()->isVisible());
        QVERIFY(!page->restoreButton()->isEnabled());
        page->cancelButton()->click();
        QVERIFY(finished.wait(30000));
        QVERIFY(page->lastRestore().cancelled);
        // A file broken off in the middle does not count as restored.
        QCOMPARE(page->lastRestore().restored, 0);
        QCOMPARE(answerer.messages.size(), 1);
        QVERIFY2(answerer.messages.first().startsWith(QStringLiteral("RESTAURAÇÃO CANCELADA!")),
                 qPrintable(answerer.messages.first()));
        // Folders only: neither the file nor a hidden part of it.
        for (const QString &name : Tree(target.toStdString()))
            QVERIFY2(name.endsWith(QLatin1Char('/')), qPrintable(name));
        // The page must be usable again after a cancel, without being opened anew.
        QVERIFY(!page->isWorking());
        QVERIFY(page->restoreButton()->isEnabled());
    }

    // The program does not end in the middle of the page's restore: closing
    // the window, "Finalizar o sistema" and "Desativar o carregamento
    // automático" are refused with a message while it runs, and the restore
    // goes on to its own end (here a cancel); then the window closes.
    void theProgramDoesNotEndInTheMiddleOfARestore() {
        MainWindow window(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        QSignalSpy ended(&window, &MainWindow::programEnded);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The first activation may have ended while the line above was waiting, and wait() would
        // then miss it. So the count is checked before.
        QVERIFY(activated.count() == 1 || activated.wait(10000));
        RestorePage *page = window.restorePage();
        QSignalSpy listed(page, &RestorePage::archivesListed);
        window.selectPage(MainWindow::RestorePage);
        QVERIFY(listed.wait(30000));
        // The starting point: with no restore running nothing stands in the way of ending. The
        // same check is repeated after the cancel.
        QVERIFY(window.endRefusalText().isEmpty());
        QVERIFY(open(*page, 0));
        page->treeModel()->setTicked(page->treeModel()->indexOfPath(dados() + "/grande.dat"), true);
        // The restore waits after its first megabyte until it is cancelled.
        ::setenv("ROZORUZA_TEST_PAUSE_RESTORE_AFTER", "1048576", 1);
        const QString target = m_path + "fechar-durante";
        WhenModal([target](QWidget *dialog) {
            auto *chooser = qobject_cast<RestoreTargetDialog *>(dialog);
            QVERIFY(chooser);
            chooser->folderField()->setText(target);
            chooser->restoreButton()->click();
        });
        QSignalSpy finished(page, &RestorePage::restoreFinished);
        page->restoreButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(page->isWorking() && page->progressBar()->value() >= 25, 30000);

        DialogAnswerer answerer;
        // The dialog's displayed form of the text is needed, because the answerer collects what
        // the message label shows and not the raw text.
        const QString refusal = MessageDialog::DisplayText(
            MessageDialog::Information, RestorePage::WorkActiveOnCloseText(QStringLiteral("ArchiveRestore")));
        QVERIFY(refusal.startsWith(QStringLiteral("Há uma restauração em andamento.")));
        // The three ways out are tried one after another, and each must produce its own refusal,
        // which makes the three messages awaited below.
        QVERIFY(!window.close());
        window.finishProgram();
        window.disableAutostart();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.messages.size(), 3, 10000);
        for (const QString &message : answerer.messages)
            QCOMPARE(message, refusal);
        QVERIFY(window.isVisible());
        // A refusal must have no side effect: the window stays, the program has not announced its
        // end, and the restore is still at work.
        QCOMPARE(ended.count(), 0);
        QVERIFY(page->isWorking());
        QVERIFY(!finished.count());

        page->cancelButton()->click();
        QVERIFY(finished.wait(30000));
        QVERIFY(page->lastRestore().cancelled);
        // The fourth message is the restore's own summary, after the three refusals. Waiting for
        // it makes sure that no dialog is open when the window is closed below.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.messages.size(), 4, 10000);
        QVERIFY2(answerer.messages.last().startsWith(QStringLiteral("RESTAURAÇÃO CANCELADA!")),
                 qPrintable(answerer.messages.last()));
        QVERIFY(window.endRefusalText().isEmpty());
        // The same call that was refused during the restore is accepted now and announces the end
        // exactly once.
        QVERIFY(window.close());
        QCOMPARE(ended.count(), 1);
    }

    void verifyMarksASoundArchiveAndRefusesADamagedOne() {
        // Another place: a damaged copy of the archive and a rar archive.
        const QString other = m_path + "outro";
        fs::create_directories(other.toStdString());
        const std::string name = fs::path(m_archive).filename().string();
        const std::string damagedName = name;
        std::string bytes = ReadBytes(m_archive);
        // XOR with a value other than zero always changes the byte. Name and size stay as they
        // were, so the damage can be found only by reading the content.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        std::ofstream(other.toStdString() + "/" + damagedName, std::ios::binary) << bytes;
        // Just three bytes under a .rar name, enough to be listed. The 2020 in the name makes it
        // the oldest archive, hence the last row.
        std::ofstream(other.toStdString() + "/bak 2020-01-01 08;00;00 Velho (ANTIGO).rar") << "rar";
        auto page = makePage(other);
        QVERIFY(page);
        // Created after makePage has waited for the first listing, so the signal awaited here is
        // that of the other folder.
        QSignalSpy listed(page.get(), &RestorePage::archivesListed);
        page->openOtherButton()->click();
        QVERIFY(listed.wait(30000));
        RestorableArchivesModel *model = page->archivesModel();
        QCOMPARE(model->rowCount(), 3);
        int local = -1, damaged = -1, rar = -1;
        // The rows are found by what they hold. The sound and the damaged copy have the same name
        // and date, so nothing should rest on which of them comes first.
        for (int row = 0; row < model->rowCount(); ++row) {
            const TRestorableArchive &a = model->archive(row);
            if (a.rar)
                rar = row;
            else if (a.place == TArchivePlace::OtherPlace)
                damaged = row;
            else
                local = row;
        }
        QVERIFY(local >= 0 && damaged >= 0 && rar >= 0);
        QCOMPARE(rar, 2); // the oldest last

        DialogAnswerer answerer;
        // True only for an archive reported as sound; a refusal and a report that does not come
        // within 60 s both give false.
        const auto verify = [&](int row) {
            page->archivesGrid()->selectRow(row);
            QSignalSpy verified(page.get(), &RestorePage::verificationFinished);
            page->verifyButton()->click();
            return verified.wait(60000) && verified.first().first().toBool();
        };
        QVERIFY(!verify(damaged));
        QVERIFY2(answerer.messages.last().contains(QStringLiteral("Backup corrompido: ") +
                                                   QString::fromStdString(damagedName)),
                 qPrintable(answerer.messages.last()));
        // A failed verification leaves no mark.
        QCOMPARE(model->index(damaged, RestorableArchivesModel::VerifiedColumn).data().toString(),
                 QStringLiteral("não"));
        QVERIFY(verify(local));
        QVERIFY(answerer.messages.last().contains(QStringLiteral("Backup íntegro")));
        QVERIFY(model->index(local, RestorableArchivesModel::VerifiedColumn)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("sim, ")));
        // The mark can be asked for by path, apart from the page's model, which is why the new
        // listing below can show it again.
        QVERIFY(WasVerified(m_archive));
        // Listed again, the mark stays.
        page->refresh();
        QVERIFY(listed.wait(30000));
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->archive(row).path == m_archive) QVERIFY(model->archive(row).verified);

        // A rar archive cannot be opened here, and says so.
        const int shown = answerer.messages.size();
        // The refusal comes as a message and the page stays on the list. The count is taken
        // beforehand because earlier messages are still in the answerer.
        page->archivesGrid()->selectRow(rar);
        page->openButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.messages.size(), shown + 1, 5000);
        QVERIFY(answerer.messages.last().contains(QStringLiteral("rar")));
        QCOMPARE(page->view(), RestorePage::ListView);
    }

    void thePageIsBehindTheProtectionPassword() {
        // Set in the shared configuration without posting it, and cleared again at the end of the
        // test. The window reads it through the m_dm pointer it is given.
        m_dm->Config.SenhaProt = ProtectText("SEGREDO9", BuiltInKey());
        MainWindow window(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(activated.count() == 1 || activated.wait(10000));
        auto *navigation = window.findChild<QListWidget *>(QStringLiteral("lbMenu"));
        // Prepares the answer to a single question, so it has to be called before each change of
        // page that is expected to ask.
        const auto answer = [](const QString &typed, bool accept) {
            WhenModal([typed, accept](QWidget *dialog) {
                auto *field = dialog->findChild<QLineEdit *>();
                QVERIFY(field);
                QTest::keyClicks(field, typed);
                QTest::keyClick(field, accept ? Qt::Key_Return : Qt::Key_Escape);
            });
        };
        answer(QStringLiteral("SEGREDO9"), false); // cancelled
        navigation->setCurrentRow(MainWindow::RestorePage);
        // The navigation has to go back together with the page; otherwise the menu would mark a
        // page that is not shown. The right password had been typed, so it is the cancel that
        // refuses.
        QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        QCOMPARE(navigation->currentRow(), int(MainWindow::DashboardPage));
        answer(QStringLiteral("segredo9"), true);
        // The page lists its archives when it comes into view, so the spy must be in place before
        // the row is changed.
        QSignalSpy listed(window.restorePage(), &RestorePage::archivesListed);
        navigation->setCurrentRow(MainWindow::RestorePage);
        QCOMPARE(window.currentPage(), MainWindow::RestorePage);
        // The page lists the stored configuration's local folder.
        QVERIFY(listed.wait(30000));
        // One row, as "copias" holds the archive of the first run and the encrypted one was
        // written to another folder.
        QCOMPARE(window.restorePage()->archivesModel()->rowCount(), 1);
        m_dm->Config.SenhaProt.clear();
        window.endProgram(0);
    }
};

QTEST_MAIN(RestorePageTest)
#include "RestorePage_qtest.moc"
