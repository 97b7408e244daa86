#pragma once
// A backup run in a private program folder: its own staging folder, temporary
// folder and messages file, and a message view that records every line.
#include "engine/Backup.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::test {

class TRecordingView : public IMessageView {
public:
    struct Line {
        std::string text;
        TMessageStyle style; // the look the message view gives its kind
    };
    void Clear() override { lines.clear(); }
    void AppendLine(TTipoMensagem kind, const std::string &text) override {
        lines.push_back({text, EstiloMensagem(kind)});
    }
    std::string Text() const override;
    bool Contains(const std::string &text) const;
    std::vector<Line> lines;
};

class RunFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A customer with a valid CNPJ, a local folder and the recording view attached.
    void PrepareRun(TBackup &backup);
    std::vector<std::string> ErrorLines() const;

    TTestDir dir;
    std::string programFolder, stagingFolder, localFolder;
    TRecordingView view;
};

} // namespace rz::test
