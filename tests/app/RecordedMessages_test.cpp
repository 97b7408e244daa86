/*
 * Covers how the messages of a run are recorded and read back. RecordedLineText writes one line
 * and marks errors with an asterisk; RecordedMessageLines splits a whole record at its line breaks
 * and finds each line's kind from its first characters. Desktop and command-line records use
 * different prefixes but end up as the same TRecordedLine values.
 */
#include "app/RecordedMessages.h"

#include <gtest/gtest.h>

using namespace rz;

namespace {

std::vector<TRecordedLine> Expected(std::initializer_list<TRecordedLine> lines) {
    return lines;
}

} // namespace

namespace rz {
// It stands in the namespace of TRecordedLine because GoogleTest finds it through the argument's
// type.
void PrintTo(const TRecordedLine &line, std::ostream *os) {
    *os << "{" << line.Kind << ", \"" << line.Text << "\"}";
}
} // namespace rz

TEST(RecordedMessages, TheDesktopRecordKeepsTheLinesAsShownAndMarksErrors) {
    EXPECT_EQ(RecordedLineText(tmErro, "Erro ao copiar"), "*Erro ao copiar");
    EXPECT_EQ(RecordedLineText(tmNormal, "Copiado."), "Copiado.");
    EXPECT_EQ(RecordedLineText(tmFase, ">> FINALIZANDO\r\n"), ">> FINALIZANDO\r\n");

    const std::string info = "[RO-Zoruza, v2.1.5 (120)]\n\n>> COPIANDO ARQUIVOS\n\n> contrato.pdf, 1,0 KB\n"
                             "*Erro ao copiar /srv/x\nCopiado.\n/srv/dados/ (um detalhe)\n";
    // A blank line is tmNormal after the header but tmFase after a phase title.
    EXPECT_EQ(RecordedMessageLines(info), Expected({{tmSistema, "[RO-Zoruza, v2.1.5 (120)]"},
                                                    {tmNormal, ""},
                                                    {tmFase, ">> COPIANDO ARQUIVOS"},
                                                    {tmFase, ""},
                                                    {tmArquivo, "> contrato.pdf, 1,0 KB"},
                                                    {tmErro, "Erro ao copiar /srv/x"},
                                                    {tmNormal, "Copiado."},
                                                    {tmNormal, "/srv/dados/ (um detalhe)"}}));
}

TEST(RecordedMessages, TheCommandLineRecordIsReadByTheEnginesPrefixes) {
    const std::string info = "[RO-Zoruza, v2.1.5 (120)]\r\n/COPIANDO ARQUIVOS\r\n>contrato.pdf\r\n"
                             "**Erro ao compactar o backup!\r\nCopiado.\r\n";
    // Five lines give six: "/COPIANDO ARQUIVOS" becomes the desktop's ">> " title with a blank
    // line after it.
    EXPECT_EQ(RecordedMessageLines(info), Expected({{tmSistema, "[RO-Zoruza, v2.1.5 (120)]"},
                                                    {tmFase, ">> COPIANDO ARQUIVOS"},
                                                    {tmFase, ""},
                                                    {tmArquivo, ">contrato.pdf"},
                                                    {tmErro, "Erro ao compactar o backup!"},
                                                    {tmNormal, "Copiado."}}));
}

TEST(RecordedMessages, EmptyRecordsAndLastLineBreaks) {
    EXPECT_TRUE(RecordedMessageLines("").empty());
    EXPECT_EQ(RecordedMessageLines("\n"), Expected({{tmNormal, ""}}));
    EXPECT_EQ(RecordedMessageLines("a"), Expected({{tmNormal, "a"}}));
    // The last line break ends a line and opens no new one, so two breaks give two lines.
    EXPECT_EQ(RecordedMessageLines("a\r\n\r\n"), Expected({{tmNormal, "a"}, {tmNormal, ""}}));
}
