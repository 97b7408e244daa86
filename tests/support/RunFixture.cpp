/*
 * Points the program at a private folder for one test and fills a TBackup with fixed customer
 * data. SetUp sets the environment and program folder before ReloadSettings, and TearDown clears
 * them and reloads, so the next test does not inherit these paths.
 */
#include "support/RunFixture.h"

#include "toolkit/AppSettings.h"
#include "toolkit/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace rz::test {

std::string TRecordingView::Text() const {
    std::string all;
    for (const auto &l : lines)
        all += l.text + "\n";
    return all;
}

// Matches whole lines only; part of a line is not enough.
bool TRecordingView::Contains(const std::string &text) const {
    for (const auto &l : lines)
        if (l.text == text) return true;
    return false;
}

void RunFixture::SetUp() {
    programFolder = dir / "programa";
    stagingFolder = dir / "cache/RO-ZORUZA";
    localFolder = dir / "destino";
    std::filesystem::create_directories(programFolder);
    std::filesystem::create_directories(dir / "tmp");
    ::setenv("ROZORUZA_HOME", programFolder.c_str(), 1);
    ::setenv("ROZORUZA_STAGINGFOLDER", stagingFolder.c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    SetProgramFolder(programFolder);
    ReloadSettings();
}

void RunFixture::TearDown() {
    ::unsetenv("ROZORUZA_STAGINGFOLDER");
    ::unsetenv("TMPDIR");
    ::unsetenv("ROZORUZA_HOME");
    SetProgramFolder("");
    ReloadSettings();
}

void RunFixture::PrepareRun(TBackup &backup) {
    backup.Cliente.Cnpj = "11.222.333/0001-81";
    backup.Cliente.Nome = "Loja Centro";
    backup.Config.LocalBackup = true;
    backup.Config.LocalPasta = localFolder;
    backup.Config.BackNome = "Diário";
    // The backup refers to the fixture's own view, so it must not report lines after the fixture
    // is gone.
    backup.VisorMensagens = &view;
}

std::vector<std::string> RunFixture::ErrorLines() const {
    std::vector<std::string> errors;
    // Errors are recognised by colour alone, pure red.
    for (const auto &l : view.lines)
        if (l.style.color == TRgb{255, 0, 0}) errors.push_back(l.text);
    return errors;
}

} // namespace rz::test
