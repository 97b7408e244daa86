// rozoruza-screenshots OUTDIR: saves a PNG of every window and dialog of the
// desktop program, each with sample content. The program folder is a
// temporary one, so no settings of a real installation are touched.
#include "app/AboutDialog.h"
#include "app/Application.h"
#include "app/ArchiveTreeFilter.h"
#include "app/ArchiveTreeModel.h"
#include "app/DashboardPage.h"
#include "app/DatabaseEntryDialog.h"
#include "app/DocumentPrompt.h"
#include "app/FolderPicker.h"
#include "app/HistoryPage.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "app/RemoteBackupsModel.h"
#include "app/RemoteBackupsPage.h"
#include "app/RestorePage.h"
#include "app/SplashScreen.h"
#include "app/TrayIcon.h"
#include "app/UpdatesPage.h"
#include "assistant/DestinationStep.h"
#include "assistant/SetupAssistant.h"
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"
#include "toolkit/AppSettings.h"
#include "toolkit/ErrorReportDialog.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

// Counts pictures, the sample database and assistant steps that failed. A failure doesn't stop the
// run, so one run prints each of them, and main turns the count into its exit code at the end.
int g_failures = 0;

// Shows the widget, lets its events run, then renders it to folder/name.png. The widget stays
// shown and still belongs to the caller; SaveDialog is the variant that closes and deletes it.
void Save(QWidget *widget, const QString &folder, const QString &name) {
    widget->show();
    // Handling one event can post others (a layout, then a repaint), so a single pass may leave
    // the widget half arranged. A pass returns once nothing is pending: it doesn't wait for a
    // timer or another thread, which is why the assistant's destination step has a wait of its
    // own.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // grab() renders the widget itself rather than copying the screen, so another window on top
    // doesn't spoil the picture. save() picks the format from the ".png" suffix and gives false
    // when the file can't be written.
    if (widget->grab().save(path)) {
        std::cout << path.toStdString() << std::endl;
    } else {
        std::cerr << "não foi possível gravar " << path.toStdString() << std::endl;
        ++g_failures;
    }
}

// Two update checks as the "Atualizações" page shows them: one that found the program up to date, and a
// later one downloading a new version.
QString SampleUpdateLog() {
    // The empty strings become empty lines, one ahead of each check. The second check stops in the
    // middle of its download, without a closing line, so the page is pictured with work under way.
    const QStringList lines = {
        QString(),
        QStringLiteral("15/12/2026 08:00:01 Verificando se há atualizações do sistema..."),
        QStringLiteral("15/12/2026 08:00:01 Conectando ao servidor..."),
        QStringLiteral("15/12/2026 08:00:02 Verificando arquivos..."),
        QStringLiteral("15/12/2026 08:00:02 Versão 2.1.5.120 do dia 01/12/2026"),
        QStringLiteral("15/12/2026 08:00:02 O sistema já está atualizado!"),
        QStringLiteral("15/12/2026 08:00:02 Concluído!"),
        QString(),
        QStringLiteral("15/12/2026 10:00:01 Verificando se há atualizações do sistema..."),
        QStringLiteral("15/12/2026 10:00:01 Conectando ao servidor..."),
        QStringLiteral("15/12/2026 10:00:02 Verificando arquivos..."),
        QStringLiteral("15/12/2026 10:00:02 Versão 2.1.6.130 do dia 15/12/2026"),
        QStringLiteral("15/12/2026 10:00:02 Nova versão disponível: 2.1.6.130"),
        QStringLiteral("15/12/2026 10:00:02 Fazendo download dos arquivos do sistema..."),
        QStringLiteral("15/12/2026 10:00:02 - rozoruza ..."),
        QStringLiteral("15/12/2026 10:00:07 - ROZoruzaEmail.html ..."),
    };
    return lines.join(QLatin1Char('\n'));
}

// A configuration database in the temporary program folder with a few runs
// in its history; null (and a message) when it cannot be made.
std::unique_ptr<rz::Tdm> SampleDatabase(const QString &programFolder) {
    using namespace rz;
    // The installed settings (the codec key among them), as beside the program.
    QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                programFolder + QStringLiteral("/rozoruza.conf"));
    // Has to follow the copy, so that the settings are read again with the sample file in the
    // program folder.
    ReloadSettings();
    // Runs the script and waits for it. execute() gives the script's exit code, or a negative
    // number when bash can't be started or crashes, so one test against 0 covers every case.
    // RZ_SOURCE_DIR is fixed when the tool is built, so the source tree must still be there when
    // it runs.
    const int made =
        QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral(RZ_SOURCE_DIR "/scripts/create-config-db.sh"), programFolder});
    if (made != 0) {
        std::cerr << "não foi possível criar o banco de configurações de exemplo" << std::endl;
        // With a null result main skips the history, settings and assistant pictures; counting the
        // failure here keeps that from passing as a complete run.
        ++g_failures;
        return nullptr;
    }
    auto dm = std::make_unique<Tdm>();
    // One past run: its moment within December 2026, its number of errors and the report text,
    // whose lines end in CR LF.
    struct TSample {
        int day, hour, minute, errors;
        const char *info;
    };
    const TSample samples[] = {
        {11, 9, 12, 0,
         "Backup iniciado em 11/12/2026 09:12:03\r\n\r\nCOPIANDO ARQUIVOS\r\n> LOJA.FDB\r\n"
         "> notas.xml\r\n\r\n>> BACKUP CONCLUÍDO COM SUCESSO!"},
        {12, 16, 5, 1,
         "Backup iniciado em 12/12/2026 16:05:40\r\n\r\nENVIANDO PARA A NUVEM\r\n"
         "* Erro ao conectar ao servidor FTP: tempo esgotado\r\n\r\n>> BACKUP CONCLUÍDO COM 1 ERRO"},
        {14, 9, 30, 0,
         "Backup iniciado em 14/12/2026 09:30:11\r\n\r\nCOMPACTANDO\r\n"
         "> Obrigacoes fiscais\\2026\\dezembro.pdf         1,2 MB\r\n"
         "> SPED\\efd-icms.txt                           845 KB\r\n\r\n"
         ">> BACKUP CONCLUÍDO COM SUCESSO!"},
        {15, 9, 30, 0,
         "Backup iniciado em 15/12/2026 09:30:08\r\n\r\nCOPIANDO ARQUIVOS\r\n> LOJA.FDB\r\n"
         "> ROZORUZA.FDB\r\n\r\nCOMPACTANDO\r\n> backup_20261215_0930.zip    48,6 MB\r\n\r\n"
         ">> BACKUP CONCLUÍDO COM SUCESSO!"},
    };
    for (const TSample &sample : samples) {
        // The fields are year, month, day, hour, minute and zeros for the rest. The first sample
        // gives 11/12/2026 09:12:00; the 09:12:03 in its text is only text and isn't read from
        // here.
        const TDateTime at = FromLocal({2026, 12, sample.day, sample.hour, sample.minute, 0, 0});
        // WriteHistory is given no moment, so the replaced clock is what dates the record. The
        // lambda holds its own copy of the moment and stays valid after this turn of the loop.
        SetClockForTesting([at] { return at; });
        TRunSummary run;
        run.Erros = sample.errors;
        dm->WriteHistory(sample.info, "<p></p>", run);
    }
    // Ends the replacement; otherwise the windows pictured later would still run at the last
    // sample's 15/12/2026 09:30.
    SetClockForTesting({});
    return dm;
}

// Declared ahead because SaveRestorePictures uses it before its definition.
void SaveDialog(QWidget *dialog, const QString &folder, const QString &name);

// What the "Restaurar" page lists: this computer's archives in the local
// folder and the cache, the cloud's and another computer's on a drive.
std::vector<rz::TRestorableArchive> SampleArchives() {
    using namespace rz;
    // size is in bytes. verifiedMinute counts within the archive's own day and hour, so a check
    // can't be placed in a later hour than the backup.
    struct TSample {
        TArchivePlace place;
        int day, hour, minute;
        const char *computer;
        std::int64_t size;
        int verifiedMinute; // -1: not verified
    };
    // Rows with equal moment, computer and size stand for one archive kept in two places, such as
    // the 18:30 one in the local folder and in the cache. The first row is the one
    // SaveRestorePictures opens as a tree.
    const TSample samples[] = {
        {TArchivePlace::LocalFolder, 15, 18, 30, "CAIXA01", 537'301'002, 41},
        {TArchivePlace::CachedCopy, 15, 18, 30, "CAIXA01", 537'301'002, -1},
        {TArchivePlace::LocalFolder, 15, 12, 30, "CAIXA01", 536'870'912, -1},
        {TArchivePlace::Cloud, 15, 12, 30, "CAIXA01", 536'870'912, 52},
        {TArchivePlace::LocalFolder, 14, 18, 30, "CAIXA01", 529'004'113, -1},
        {TArchivePlace::Cloud, 14, 18, 30, "CAIXA01", 529'004'113, -1},
        {TArchivePlace::OtherPlace, 10, 19, 0, "ESCRITORIO", 1'288'490'189, -1},
    };
    std::vector<TRestorableArchive> archives;
    for (const TSample &sample : samples) {
        TRestorableArchive a;
        a.place = sample.place;
        a.moment = FromLocal({2026, 12, sample.day, sample.hour, sample.minute, 0, 0});
        a.backupName = "Loja Centro";
        a.computer = sample.computer;
        // In this format "nn" is the minutes, as "mm" is the month. The first sample becomes "bak
        // 2026-12-15 18;30;00 Loja Centro (CAIXA01).zip".
        a.fileName = "bak " + FormatDateTime("yyyy-mm-dd hh;nn;ss", a.moment) + " Loja Centro (" +
                     a.computer + ").zip";
        // A cloud archive has no path on this computer, so its path stays empty. The other paths
        // are made up and name no real file.
        a.path = a.place == TArchivePlace::Cloud ? std::string() : "/media/ana/BACKUP/" + a.fileName;
        a.size = sample.size;
        // -1 leaves the archive unverified and verifiedAt at its default. The first sample's 41
        // gives a check at 18:41, eleven minutes after its 18:30 backup.
        a.verified = sample.verifiedMinute >= 0;
        if (a.verified)
            a.verifiedAt = FromLocal({2026, 12, sample.day, sample.hour, sample.verifiedMinute, 0, 0});
        archives.push_back(std::move(a));
    }
    return archives;
}

// What an office's archive holds: invoices and documents of two folders, a
// single file, a database dump and its log.
rz::TArchiveContents SampleContents() {
    using namespace rz;
    TArchiveContents contents;
    // Numbers the entries from 0 in the order they are added, so each index is also the entry's
    // position in contents.entries.
    std::uint64_t index = 0;
    // Adds one entry and keeps fileCount and totalBytes in step with the list, so entries should
    // come in only through it. It refers to contents and index by reference and must not outlive
    // this function.
    const auto add = [&](const std::string &path, TArchiveEntryKind kind, std::int64_t size, int day,
                         bool dump = false) {
        TArchiveEntry e;
        e.index = index++;
        e.path = path;
        // A folder's file drops the leading slash: "/home/ana/x" is named "home/ana/x". Single
        // files and database entries keep their path whole. A FolderContent path must therefore
        // begin with a slash, and substr(1) would throw on an empty one.
        e.name = kind == TArchiveEntryKind::FolderContent ? path.substr(1) : path;
        e.kind = kind;
        e.size = size;
        e.dump = dump;
        // Spreads the times by a fixed rule, so they are the same in each run. The hour stays
        // within 9 to 16 and the minute within 0 to 59: day 12 gives 9 + 4 = 13 hours and 84 % 60
        // = 24 minutes, so 13:24.
        e.modified = FromLocal({2026, 12, day, 9 + day % 8, (day * 7) % 60, 0, 0});
        contents.entries.push_back(e);
        ++contents.fileCount;
        contents.totalBytes += size;
    };
    const std::string docs = "/home/ana/Documentos do escritório";
    // Forty invoices with four-digit numbers: 7 gives "nota-0007.xml" with 2'048 + 259 = 2'307
    // bytes on day 8, and 12 gives "nota-0012.xml" on day 13. The padding handles one and two
    // digits, so it fits numbers up to 99.
    for (int n = 1; n <= 40; ++n)
        add(docs + "/Fiscal/2026/nota-" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".xml",
            TArchiveEntryKind::FolderContent, 2'048 + n * 37, 1 + n % 14);
    add(docs + "/Contábil/balanço 2026.csv", TArchiveEntryKind::FolderContent, 96'004, 12);
    add(docs + "/Contábil/razão dezembro.pdf", TArchiveEntryKind::FolderContent, 1'204'116, 14);
    add(docs + "/Digitalizações/contratos.pdf", TArchiveEntryKind::FolderContent, 201'326'592, 9);
    add(docs + "/Digitalizações/alvará 2026.pdf", TArchiveEntryKind::FolderContent, 3'145'728, 3);
    add("/home/ana/planilhas/estoque.xlsx", TArchiveEntryKind::SingleFile, 845'312, 15);
    // Only the dump itself carries the dump mark; its log beside it doesn't. Both paths are
    // relative, unlike those of files taken from the disk.
    add("BD/LOJA0.bak", TArchiveEntryKind::Database, 318'767'104, 15, true);
    add("BD/LOJA0.log", TArchiveEntryKind::Database, 18'112, 15);
    return contents;
}

// Walks the restore page from list to tree and back, then pictures the two dialogs a restore can
// bring up. Nothing is restored: contents, conflict and result are all samples. It leaves the
// shared window on the dashboard.
void SaveRestorePictures(rz::MainWindow &window, const QString &folder) {
    using namespace rz;
    RestorePage *page = window.restorePage();
    window.selectPage(MainWindow::RestorePage);
    const std::vector<TRestorableArchive> archives = SampleArchives();
    page->showArchives(archives);
    page->archivesGrid()->selectRow(0);
    Save(&window, folder, QStringLiteral("restore-list"));
    // Comes before the lookups below: indexOfPath can find only paths of the contents now loaded
    // in the tree.
    page->showContents(archives.front(), SampleContents());
    ArchiveTreeModel *tree = page->treeModel();
    const QModelIndex fiscal = tree->indexOfPath(QStringLiteral("/home/ana/Documentos do escritório/Fiscal"));
    // Ticks a whole folder, and the next call a single file of the folder beside it, whose other
    // file stays unticked. The picture so shows both ways of choosing.
    tree->setTicked(fiscal, true);
    tree->setTicked(
        tree->indexOfPath(QStringLiteral("/home/ana/Documentos do escritório/Contábil/balanço 2026.csv")),
        true);
    // The view shows the filter's model, not the tree model, and a view ignores an index of a
    // model other than its own; each index is mapped first. The parent folder is expanded too, or
    // the open "Contábil" below it would stay out of sight.
    page->tree()->expand(page->treeFilter()->mapFromSource(
        tree->indexOfPath(QStringLiteral("/home/ana/Documentos do escritório"))));
    page->tree()->expand(page->treeFilter()->mapFromSource(
        tree->indexOfPath(QStringLiteral("/home/ana/Documentos do escritório/Contábil"))));
    Save(&window, folder, QStringLiteral("restore-tree"));
    page->backToList();

    // The file on disk is both larger and newer than the one in the archive: 97'310 bytes of 16/12
    // against 96'004 bytes of 12/12. The question so has two different files to describe.
    TRestoreConflict conflict;
    conflict.path = conflict.target = "/home/ana/Documentos do escritório/Contábil/balanço 2026.csv";
    conflict.size = 96'004;
    conflict.modified = FromLocal({2026, 12, 12, 17, 4, 0, 0});
    conflict.existingSize = 97'310;
    conflict.existingModified = FromLocal({2026, 12, 16, 8, 51, 0, 0});
    auto *question = new ChoiceDialog(MessageDialog::Question, RestorePage::ConflictText(conflict),
                                      RestorePage::ConflictButtons(), RestorePage::AllCaption(), 1);
    SaveDialog(question, folder, QStringLiteral("restore-conflict"));

    // The numbers must agree with each other: 42 restored and 1 kept make the 43 selected. They
    // are set by hand and don't follow from the ticks above.
    TRestoreResult result;
    result.selected = 43;
    result.restored = 42;
    result.kept = 1;
    result.bytes = 1'391'874;
    auto *summary = new ChoiceDialog(MessageDialog::Information,
                                     RestorePage::SummaryText(result, {}, TRestoreTarget::OtherFolder,
                                                              QStringLiteral("/home/ana/Restaurado")),
                                     {RestorePage::OpenFolderCaption(), QStringLiteral("&OK")}, {}, 1);
    SaveDialog(summary, folder, QStringLiteral("restore-summary"));
    window.selectPage(MainWindow::DashboardPage);
}

// Takes ownership: the dialog must come from new, and the caller's pointer is dead afterwards. The
// dialog is shown but not executed, so the tool doesn't wait for an answer.
void SaveDialog(QWidget *dialog, const QString &folder, const QString &name) {
    Save(dialog, folder, name);
    dialog->close();
    delete dialog;
}

// A filled-in sample configuration, posted but not committed.
void FillSampleConfiguration(rz::Tdm &dm) {
    using namespace rz;
    dm.Config.Cnpj = "11.222.333/0001-81";
    dm.Config.Nome = "PADARIA SÃO JOÃO LTDA";
    dm.Config.BackNome = "PADARIA CENTRO";
    dm.Config.EmailPara = "dono@padaria.com.br";
    dm.Config.BackEnviar = true;
    dm.Config.LocalPasta = "/media/ana/PENDRIVE/RO-Zoruza/";
    dm.Config.Hora1 = "09:12";
    dm.Config.Hora2 = "16:30";
    dm.AddItem(TLista::Pastas, "/home/ana/Documentos/Obrigacoes fiscais/");
    dm.AddItem(TLista::Pastas, "/home/ana/Documentos/SPED/");
    // Passing false here and for notas.xml below, in place of the default, gives each list entries
    // of both kinds.
    dm.AddItem(TLista::Pastas, "/home/ana/Imagens/", false);
    dm.AddItem(TLista::Arquivos, "/srv/dados/LOJA.FDB");
    dm.AddItem(TLista::Arquivos, "/home/ana/notas.xml", false);
    // The two rows differ on purpose: one has a port and a full path, the other port 0 and a bare
    // database name.
    dm.AddBanco({0, "localhost", 3050, "/srv/firebird/LOJA.FDB", true, true});
    dm.AddBanco({0, "servidor", 0, "ESTOQUE", true, false});
    // The callers decide what becomes of the posted data: SaveSettingsPages rolls it back,
    // SaveAssistantSteps commits it.
    dm.PostConfig();
}

// Each page of the settings window over a filled-in sample configuration.
void SaveSettingsPages(rz::Tdm &dm, const QString &folder) {
    using namespace rz;
    FillSampleConfiguration(dm);
    SettingsWindow settings(dm, {});
    // One name for each page, in the order of PageCaptions(). The loop runs to the number of
    // captions, not of names, so a new page needs its name added here at the same position.
    const char *names[] = {"customer", "general", "backup-type", "schedule", "folders", "files", "databases"};
    for (int page = 0; page < SettingsWindow::PageCaptions().size(); ++page) {
        settings.selectPage(page);
        Save(&settings, folder, QStringLiteral("settings-") + QString::fromLatin1(names[page]));
    }
    settings.close();
    // Takes the sample back out, so that SaveAssistantSteps, which fills it in again, doesn't add
    // a second set of folders, files and databases.
    dm.Rollback();
}

// Each step of the first-run assistant over the sample configuration, as
// the user meets them moving on from one to the next.
void SaveAssistantSteps(rz::Tdm &dm, const QString &folder) {
    using namespace rz;
    FillSampleConfiguration(dm);
    dm.Config.BackEnviar = false;
    dm.Config.LocalPasta = "/var/backups/";
    // This stays in the database, so SaveSettingsPages has to run earlier: after this commit it
    // would add its lists on top of these.
    dm.Commit();
    SetupAssistant assistant(dm);
    // One name for each step, in the order of the steps; the loop's bound is StepCount, so a new
    // step needs a name here too.
    const char *names[] = {"customer", "content", "destination", "schedule", "notification", "summary"};
    QEventLoop settle;
    for (int step = 0; step < SetupAssistant::StepCount; ++step) {
        if (step == SetupAssistant::Destination) {
            // The free space is read off the window's thread: shown once read.
            QObject::connect(assistant.destinationStep(), &DestinationStep::spaceShown, &settle,
                             &QEventLoop::quit);
            // A fallback: if the space isn't shown within five seconds, the wait ends and the step
            // is pictured as it stands. With settle as its context, a timer still pending is
            // dropped when settle goes away.
            QTimer::singleShot(5000, &settle, &QEventLoop::quit);
            assistant.show();
            settle.exec();
        }
        Save(&assistant, folder, QStringLiteral("assistant-") + QString::fromLatin1(names[step]));
        // next() gives false when the assistant doesn't move on. Going on would save the same step
        // under the following names, so the loop ends there. On the last step next() isn't called,
        // so the assistant is never finished.
        if (step + 1 < SetupAssistant::StepCount && !assistant.next()) {
            std::cerr << "o assistente não passou do passo " << names[step] << std::endl;
            ++g_failures;
            break;
        }
    }
    assistant.hide();
}

// The main window with its ☰ menu open under the button, as one picture.
void SaveWindowMenu(rz::MainWindow &window, const QString &folder) {
    auto *button = window.findChild<QToolButton *>(QStringLiteral("btMenuSistema"));
    QMenu *menu = window.systemMenu();
    emit menu->aboutToShow();
    // popup() returns at once, where exec() would wait for a choice. The point is the button's
    // lower left corner in screen coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The menu is a window of its own and isn't part of the main window's grab, so the two are
    // grabbed apart and put together below.
    QPixmap picture = window.grab();
    const QPixmap menuPicture = menu->grab();
    // Kept inside the window, as the screen's edge keeps a menu.
    QPoint at = button->mapTo(&window, QPoint(0, button->height()));
    // Moves the menu left when it would cross the right edge, leaving 2 pixels free. With a window
    // 1000 wide, a menu 240 wide and the button at 900, the menu goes to 758; a button at 300
    // leaves it at 300.
    at.setX(std::min(at.x(), picture.width() - menuPicture.width() - 2));
    QPainter painter(&picture);
    painter.drawPixmap(at, menuPicture);
    // The painter must let go of the picture before it is saved, and it would otherwise stay
    // active until the function ends.
    painter.end();
    menu->hide();
    const QString path = folder + QStringLiteral("/window-menu.png");
    if (picture.save(path)) {
        std::cout << path.toStdString() << std::endl;
    } else {
        std::cerr << "não foi possível gravar " << path.toStdString() << std::endl;
        ++g_failures;
    }
}

// "Meus backups" with the listing of a customer's cloud folder.
void SaveRemoteBackups(rz::MainWindow &window, const QString &folder) {
    using namespace rz;
    auto *page = window.findChild<RemoteBackupsPage *>();
    if (!page) return;
    const std::vector<TRemoteBackup> listing = {
        {"bak 2026-12-11 09;12;03 PADARIA CENTRO (CAIXA01).zip", 48'612'311, "11/12/2026 09:14:40"},
        {"bak 2026-12-12 16;05;40 PADARIA CENTRO (CAIXA01).zip", 48'702'112, "12/12/2026 16:08:02"},
        {"bak 2026-12-14 09;30;11 PADARIA CENTRO (CAIXA01).zip", 49'101'870, "14/12/2026 09:32:51"},
        {"bak 2026-12-15 09;30;08 PADARIA CENTRO (CAIXA01).zip", 3'221'225'472, "15/12/2026 09:41:19"},
    };
    page->model()->setListing(listing);
    page->folderLabel()->setText(QStringLiteral("11222333000181"));
    // Set by hand, as is the folder's name, so it has to be changed along with the listing above.
    page->countLabel()->setText(QStringLiteral("4"));
    // The sum needs 64 bits: the last backup alone has 3'221'225'472 bytes, more than a signed
    // 32-bit number holds.
    std::int64_t total = 0;
    for (const TRemoteBackup &backup : listing)
        total += backup.size;
    page->usedSpaceLabel()->setText(QString::fromStdString(SizeText(total)));
    window.selectPage(MainWindow::MyBackupsPage);
    Save(&window, folder, QStringLiteral("my-backups"));
    // Empties the list once it is pictured, so the sample doesn't remain in the window that the
    // later pictures share.
    page->model()->clear();
    window.selectPage(MainWindow::DashboardPage);
}

} // namespace

// Gives 2 when the folder argument is missing, 1 when the folder or any counted item fails and 0
// otherwise. The order matters: the program folder is replaced before the first window is made,
// and the pictures of the main window share its state from one to the next.
int main(int argc, char **argv) {
    using namespace rz;
    Application app(argc, argv);
    if (argc < 2) {
        std::cerr << "Uso: rozoruza-screenshots PASTA" << std::endl;
        return 2;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    // Makes missing parent folders as well, and also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        std::cerr << "não foi possível criar a pasta " << argv[1] << std::endl;
        return 1;
    }
    // Deleted with its content when main returns. It is declared before the window, so it is
    // destroyed after it and the folder lasts as long as the window does.
    QTemporaryDir programFolder;
    SetProgramFolder(programFolder.path().toStdString());

    auto *splash = new SplashScreen(false);
    SaveDialog(splash, folder, QStringLiteral("splash"));

    TInfoParametros switches;
    MainWindow window(nullptr, switches);
    window.show();
    Save(&window, folder, QStringLiteral("main-window"));
    // The dashboard after a run with errors, with a folder of the backup gone.
    DashboardPage *dashboard = window.dashboard();
    // The results are written straight into the page, so no backup has to run for this picture.
    dashboard->showOutcome(TBackupOutcome::Errors);
    dashboard->setLastBackupText(QStringLiteral("Hoje, às 08:00"));
    dashboard->setArchiveSizeText(QStringLiteral("512,3 MB"));
    dashboard->setTimesText(QStringLiteral("08:00   12:30   18:30"));
    dashboard->setContentCounts(QStringLiteral("1.234"), QStringLiteral("12"), QStringLiteral("2"));
    dashboard->setSettingsVerdict(QStringLiteral("Pasta não encontrada: /home/ana/Fiscal/"));
    Save(&window, folder, QStringLiteral("dashboard-errors"));
    // The tray's menu, as it reads after that run.
    emit window.systemMenu()->aboutToShow();
    window.systemMenu()->popup(window.mapToGlobal(QPoint(40, 40)));
    Save(window.systemMenu(), folder, QStringLiteral("tray-menu"));
    // The menu must be closed before SaveWindowMenu, which opens the same one again under its
    // button.
    window.systemMenu()->hide();
    SaveWindowMenu(window, folder);
    SaveRemoteBackups(window, folder);
    // Puts the dashboard back to the state of a program without backups before the window's
    // remaining pictures.
    dashboard->showOutcome(TBackupOutcome::NoBackup);
    dashboard->setLastBackupText(QStringLiteral("Nenhum backup realizado!"));
    dashboard->setArchiveSizeText(QStringLiteral("0 B"));
    dashboard->setTimesText({});
    dashboard->setContentCounts(QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"));
    dashboard->setSettingsVerdict(DashboardPage::SettingsCheckingText());
    window.selectPage(MainWindow::UpdatesPage);
    window.updatesPage()->updateLog()->setPlainText(SampleUpdateLog());
    Save(&window, folder, QStringLiteral("updates-page"));
    window.selectPage(MainWindow::DashboardPage);
    SaveRestorePictures(window, folder);

    SaveDialog(new MessageDialog(MessageDialog::Information,
                                 QStringLiteral("SUCESSO!|Mensagem enviada corretamente!")),
               folder, QStringLiteral("message-info"));
    SaveDialog(
        new MessageDialog(MessageDialog::Information, QStringLiteral("SUCESSO!|Backup concluído."), {}, 5),
        folder, QStringLiteral("message-info-timeout"));
    // The columns are padded with spaces, which line up only in a fixed-pitch font.
    SaveDialog(new MessageDialog(MessageDialog::Information,
                                 QStringLiteral("RESUMO DO BACKUP||Arquivos     1.234|Pastas          12|"
                                                "Bancos           2|Tamanho    512,3 MB"),
                                 {}, 0, 2, true),
               folder, QStringLiteral("message-info-mono"));
    SaveDialog(
        new MessageDialog(MessageDialog::Error,
                          QStringLiteral("ERRO!|Ocorreu um erro ao executar o comando:|delete from logs||"
                                         "Mensagem do servidor:|lock conflict on no wait transaction")),
        folder, QStringLiteral("message-error"));
    SaveDialog(
        new MessageDialog(MessageDialog::Question, QStringLiteral("ATENÇÃO!|Apagar todos os relatórios?")),
        folder, QStringLiteral("message-question"));
    SaveDialog(new InputDialog(QStringLiteral("RO-Zoruza"), QString::fromUtf8(DocumentPromptText),
                               QStringLiteral("11222333000181"), QString::fromUtf8(DocumentMask), false),
               folder, QStringLiteral("input-document"));
    SaveDialog(new InputDialog(QStringLiteral("RO-Zoruza"), QStringLiteral("Informe a senha:"),
                               QStringLiteral("SEGREDO"), {}, true),
               folder, QStringLiteral("input-password"));

    SaveDialog(new AboutDialog(QStringLiteral("11222333000181")), folder, QStringLiteral("about"));
    // Lines are parted by a lone CR, the form in which the error handler passes its messages on.
    SaveDialog(new ErrorReportDialog(QString::fromUtf8("Há um conflito na atualização de dados!\r\rMENSAGEM "
                                                       "ORIGINAL: \rlock conflict on no wait transaction"),
                                     {}),
               folder, QStringLiteral("error-report"));

    // The tray's pictures side by side: the running frames, then the error frames.
    auto *frames = new QWidget;
    // The layout and the labels belong to frames, so deleting that one widget in SaveDialog frees
    // them all.
    auto *frameRow = new QHBoxLayout(frames);
    for (const QIcon &frame : TrayIcon::RunningFrames() + TrayIcon::ErrorFrames()) {
        auto *picture = new QLabel(frames);
        picture->setPixmap(frame.pixmap(48, 48));
        frameRow->addWidget(picture);
    }
    SaveDialog(frames, folder, QStringLiteral("tray-frames"));

    ShowWaitNotice(QStringLiteral("Testando conexão com o banco de dados..."));
    // Uses Save and not SaveDialog, because the notice isn't this function's to delete;
    // CloseWaitNotice ends it.
    Save(CurrentWaitNotice(), folder, QStringLiteral("wait-notice"));
    CloseWaitNotice();

    TBancoRow database;
    database.Servidor = "servidor";
    database.Porta = 3050;
    database.Banco = "/srv/dados/LOJA.FDB";
    database.Firebird3 = true;
    SaveDialog(new DatabaseEntryDialog(database), folder, QStringLiteral("database-entry"));
    // The system's own folders make a tree that looks the same on every machine.
    SaveDialog(new FolderPickerDialog(QStringLiteral("/usr/lib")), folder, QStringLiteral("folder-picker"));

    // Both notices appear in the one window that instance() gives, so each must be saved before
    // the next is shown.
    window.successNotice()->show();
    Save(NoticeWindow::instance(), folder, QStringLiteral("notice-success"));
    window.errorNotice()->show();
    Save(NoticeWindow::instance(), folder, QStringLiteral("notice-error"));
    NoticeWindow::hideNotice();

    // The pages using the database are made and destroyed inside this block, while dm is alive.
    // The settings come before the assistant, which commits its sample.
    if (std::unique_ptr<Tdm> dm = SampleDatabase(programFolder.path())) {
        HistoryPage history(*dm);
        // Standing alone, the page has no main window to give it a size.
        history.resize(725, 460);
        Save(&history, folder, QStringLiteral("history-page"));
        history.grid()->selectRow(1);
        Save(&history, folder, QStringLiteral("history-page-error"));
        SaveSettingsPages(*dm, folder);
        SaveAssistantSteps(*dm, folder);
    }

    window.endProgram(0);
    // Done while the temporary program folder still exists; it is deleted as main returns.
    ReleaseProgramIni();
    // The count itself isn't returned: an exit status keeps only 8 bits on Linux, so 256 failures
    // would read as 0.
    return g_failures == 0 ? 0 : 1;
}
