// settings_window_bench WORKDIR [ROWS]: opening the settings window over a
// configuration database with ROWS rows (default 2,000) in each of PASTAS,
// ARQUIVOS and BANCOS, and scrolling each grid from top to bottom a page at
// a time. Prints the median and the slowest opening (from the constructor to
// the first painted frame) and the slowest scroll step of each grid.
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"
#include "toolkit/AppSettings.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Measures how long the settings window takes to open and to scroll each of its grids. It prepares
// a program folder and a configuration database there, fills three lists through one Tdm, then
// times windows built on that same object. Folder, environment and settings must be in place
// before the Tdm is created. Times are taken around grab() calls, which paint at once, so no event
// loop has to run.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The list must not be empty. The seven openings give index 3, the fourth value in order; an
    // even count gives the upper of the two middle values.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    using namespace rz;
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first. A
    // platform already set in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "Uso: settings_window_bench PASTA [LINHAS]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // atoi turns text that is not a number into 0, and the grids are then measured without added
    // rows.
    const int rows = argc > 2 ? std::atoi(argv[2]) : 2000;
    LoadResources();
    // QFile::copy does not overwrite, so a rozoruza.conf already in the folder is kept.
    QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                folder + QStringLiteral("rozoruza.conf"));
    ::setenv("ROZORUZA_HOME", folder.toLocal8Bit().constData(), 1);
    ::setenv("FIREBIRD_LOCK", (folder + QStringLiteral("fblock")).toLocal8Bit().constData(), 1);
    SetProgramFolder(folder.toStdString());
    ReloadSettings();
    // execute() waits for the script and returns a negative value when bash cannot start or
    // crashes, so a nonzero result covers those cases too.
    if (QProcess::execute(QStringLiteral("bash"),
                          {QStringLiteral(RZ_SOURCE_DIR "/scripts/create-config-db.sh"), folder}) != 0) {
        std::fprintf(stderr, "create-config-db.sh falhou\n");
        return 1;
    }
    auto dm = std::make_unique<Tdm>();
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        dm->AddItem(TLista::Pastas, "/srv/dados/cliente " + n + "/documentos/", i % 3 != 0);
        dm->AddItem(TLista::Arquivos, "/srv/dados/notas/nota-fiscal-" + n + ".xml", i % 4 != 0);
        dm->AddBanco({0, i % 2 ? "servidor" : "localhost", 3050, "/srv/firebird/LOJA" + n + ".FDB",
                      i % 5 != 0, i % 2 == 0});
    }
    dm->Commit();

    std::vector<double> opening;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Built anew in each run and destroyed at the end of the loop body, after the time is
        // stored, so tearing it down is not counted.
        SettingsWindow window(*dm, {});
        window.show();
        window.grab(); // the first frame, painted
        opening.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The target is only printed; a slower opening does not change the exit code.
    std::printf(
        "settings window, %d rows per list: opening median %.1f ms, slowest %.1f ms (target < 300 ms)\n",
        rows, Median(opening), *std::max_element(opening.begin(), opening.end()));

    SettingsWindow window(*dm, {});
    window.show();
    const struct {
        TLista list;
        int page;
        const char *name;
    } grids[] = {{TLista::Pastas, SettingsWindow::FoldersPage, "Pastas"},
                 {TLista::Arquivos, SettingsWindow::FilesPage, "Arquivos"},
                 {TLista::Bancos, SettingsWindow::DatabasesPage, "Bancos de dados"}};
    for (const auto &g : grids) {
        window.selectPage(g.page);
        QTableView *grid = window.grid(g.list);
        // Lays out and paints the page just selected before the scroll bar's range is read, and
        // keeps that first painting out of the timed steps.
        window.grab();
        QScrollBar *bar = grid->verticalScrollBar();
        std::vector<double> steps;
        // Position 0 is visited even when nothing scrolls, so steps is never empty for Median.
        // With a maximum of 90 and a page of 20 it visits 0, 20, 40, 60 and 80. The limit of 5000
        // ends the loop should pageStep() be 0.
        for (int value = 0; value <= bar->maximum() && steps.size() < 5000; value += bar->pageStep()) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(value);
            grid->viewport()->grab();
            steps.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("  grid %-16s %zu page steps: median %.2f ms, slowest %.2f ms\n", g.name, steps.size(),
                    Median(steps), *std::max_element(steps.begin(), steps.end()));
    }
    window.close();
    dm.reset();
    ReleaseProgramIni();
    return 0;
}
