// restore_page_bench ARCHIVE [RUNS]: opening an archive on the "Restaurar"
// page — the central directory read (ReadArchiveContents), the tree built
// (ArchiveTree::Build; both on the page's worker thread), then handed to the
// model and painted in the page's tree view with its groups open — and, on
// the open tree, a search that matches many entries, one that matches none,
// ticking everything and collecting the ticked entries for a restore.
// Prints the medians of RUNS (default 5) in milliseconds.
#include "app/ArchiveContents.h"
#include "app/ArchiveTreeFilter.h"
#include "app/ArchiveTreeModel.h"
#include "toolkit/Resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    using namespace rz;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "Uso: restore_page_bench ARQUIVO.zip [VEZES]\n");
        return 2;
    }
    const std::string archive = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    LoadResources();

    std::vector<double> read, build, shown, searchMany, searchNone, tickAll, collect;
    std::size_t entries = 0, matches = 0, ticked = 0;
    for (int run = 0; run < runs; ++run) {
        TArchiveContents contents;
        read.push_back(Milliseconds([&] { contents = ReadArchiveContents(archive); }));
        if (!contents.error.empty()) {
            std::fprintf(stderr, "%s\n", contents.error.c_str());
            return 1;
        }
        entries = contents.entries.size();
        ArchiveTree tree;
        build.push_back(Milliseconds([&] { tree = ArchiveTree::Build(std::move(contents)); }));

        ArchiveTreeModel model;
        ArchiveTreeFilter filter(&model);
        QTreeView view;
        view.setUniformRowHeights(true);
        view.setModel(&filter);
        view.resize(680, 300);
        view.header()->setSectionResizeMode(0, QHeaderView::Stretch);
        view.show();
        QApplication::processEvents();
        shown.push_back(Milliseconds([&] {
            model.setTree(std::move(tree));
            for (int row = 0; row < filter.rowCount(); ++row)
                view.expand(filter.index(row, 0));
            view.grab(); // the first frame painted
        }));
        searchMany.push_back(Milliseconds([&] {
            matches = static_cast<std::size_t>(filter.setSearchText(QStringLiteral("xml")));
            view.grab();
        }));
        searchNone.push_back(Milliseconds([&] {
            filter.setSearchText(QStringLiteral("nada-assim-no-backup"));
            view.grab();
        }));
        filter.setSearchText({});
        tickAll.push_back(Milliseconds([&] {
            model.setAllTicked(true);
            view.grab();
        }));
        collect.push_back(Milliseconds([&] { ticked = model.tickedEntries().size(); }));
    }
    const double open = Median(read) + Median(build) + Median(shown);
    std::printf("entries %zu, %d runs, medians in ms\n", entries, runs);
    std::printf("read_contents_ms %.1f\nbuild_tree_ms %.1f\nshow_tree_ms %.1f\nopen_total_ms %.1f\n",
                Median(read), Median(build), Median(shown), open);
    std::printf(
        "search_many_ms %.1f (%zu matches)\nsearch_none_ms %.1f\ntick_all_ms %.1f\nticked_entries_ms %.1f "
        "(%zu entries)\n",
        Median(searchMany), matches, Median(searchNone), Median(tickAll), Median(collect), ticked);
    return 0;
}
