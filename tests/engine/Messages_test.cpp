// Run messages: kinds, the view's styles, the plain text, the HTML lines and the report.
#include "engine/Backup.h"
#include "support/RunFixture.h"
#include "toolkit/Encoding.h"

#include <gtest/gtest.h>

using namespace rz;
using test::RunFixture;

// "/c" and "/file" must match as a whole: "/cx" is already a phase. A leading dash has no meaning,
// and neither has an empty text.
TEST(MessageKinds, FirstCharactersDecide) {
    const std::pair<const char *, TTipoMensagem> cases[] = {
        {"/c", tmLimpar},  {"/file", tmArquivoBackup}, {"> a", tmArquivo}, {"[T]", tmSistema},
        {"/FASE", tmFase}, {"*erro", tmErro},          {"", tmNormal},     {"texto", tmNormal},
        {"/cx", tmFase},   {"-linha", tmNormal},
    };
    for (const auto &[text, kind] : cases)
        EXPECT_EQ(TipoDaMensagem(text), kind) << text;
}

// Messages are sent straight to a TBackup without running a backup, so each test sees only the
// lines it caused.
class MessagesTest : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        backup.VisorMensagens = &view;
    }
    TBackup backup;
};

TEST_F(MessagesTest, ClearEmptiesViewAndHtmlButNotThePlainText) {
    backup.Mensagem("linha");
    backup.Mensagem("/c");
    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(backup.LinhasHtml.empty());
    // The command itself leaves no mark in the plain text either.
    EXPECT_EQ(backup.TextoMensagens, "linha\r\n");
}

TEST_F(MessagesTest, ErrorsLoseTheirStarsButAreCounted) {
    backup.Mensagem("**Erro ao compactar o backup!");
    // One message is one error, even with a line break in it. The view and the HTML turn the break
    // into a space, while the plain text keeps both the break and the stars.
    backup.Mensagem("*linha um\r\nlinha dois");
    EXPECT_EQ(backup.Erros, 2);
    ASSERT_EQ(view.lines.size(), 2u);
    EXPECT_EQ(view.lines[0].text, "Erro ao compactar o backup!");
    EXPECT_EQ(view.lines[0].style, (TMessageStyle{29, {255, 0, 0}, true, false, 12}));
    EXPECT_EQ(view.lines[1].text, "linha um linha dois");
    EXPECT_EQ(backup.LinhasHtml[0], "<span class=\"log-erro\">Erro ao compactar o backup!</span>");
    // The list is still open here, so further errors can be appended; the report adds the closing
    // tags.
    EXPECT_EQ(backup.ErrosHtml,
              "<h4>Erros encontrados no backup:</h4><ul><li>Erro ao compactar o backup!</li>"
              "<li>linha um linha dois</li>");
    EXPECT_EQ(backup.TextoMensagens, "**Erro ao compactar o backup!\r\n*linha um\r\nlinha dois\r\n");
}

TEST_F(MessagesTest, EachKindHasItsLineStyleAndHtml) {
    // Without this the detail message would be dropped and the view would hold four lines instead
    // of five.
    backup.Config.Debug = true;
    backup.Mensagem("/FINALIZANDO");
    // The blanks around the text are gone in the HTML line.
    backup.MensagemTipo(tmDetalhe, " detalhe ");
    backup.Mensagem("> /a/b.txt, 1,0 KB");
    backup.Mensagem("[Sistema]");
    backup.Mensagem("normal");
    ASSERT_EQ(view.lines.size(), 5u);
    EXPECT_EQ(view.lines[0].text, ">> FINALIZANDO\r\n");
    EXPECT_EQ(view.lines[0].style, (TMessageStyle{0, {0, 0, 128}, true, false, 14}));
    EXPECT_EQ(view.lines[1].style, (TMessageStyle{29, {0, 0, 255}, false, false, 12}));
    EXPECT_EQ(view.lines[2].style, (TMessageStyle{18, {0, 0, 0}, true, true, 12}));
    EXPECT_EQ(view.lines[3].style, (TMessageStyle{0, {0, 0, 128}, true, false, 18}));
    EXPECT_EQ(view.lines[4].style, (TMessageStyle{18, {0, 0, 0}, false, false, 12}));
    EXPECT_EQ(backup.LinhasHtml, (std::vector<std::string>{
                                     "<span class=\"fase\">FINALIZANDO</span><br>",
                                     "<i class=\"debug\">detalhe</i>",
                                     "<i class=\"file\">> /a/b.txt, 1,0 KB</i>",
                                     "<span class=\"sistema\">[Sistema]</span>",
                                     "normal",
                                 }));
}

TEST_F(MessagesTest, DetailMessagesLeaveNoTraceWithoutDebug) {
    backup.MensagemTipo(tmDetalhe, "segredo de depuração");
    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(backup.LinhasHtml.empty());
    EXPECT_TRUE(backup.TextoMensagens.empty());
}

TEST_F(MessagesTest, ArchiveLineShowsNameAndSize) {
    backup.ArquivoBackup = "/x/bak 2024.zip";
    // 1536 / 1024 = 1.5, written with a decimal comma. The folder part of the path is left out.
    backup.TamanhoZip = 1536;
    backup.Mensagem("/file");
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "> bak 2024.zip, 1,5 KB");
}

TEST_F(MessagesTest, StatusIsReplacedOnlyByNonBlankText) {
    int progress = 0;
    backup.OnProgress = [&](TBackup &) { ++progress; };
    backup.MensagemStatus("Copiando...");
    // Blank text keeps the old status but still reports progress, hence two calls. Only
    // MensagemStatus adds a line to the view.
    backup.AtualizarStatus("  ");
    EXPECT_EQ(backup.Status, "Copiando...");
    EXPECT_EQ(progress, 2);
    EXPECT_EQ(view.lines.size(), 1u);
}

TEST_F(MessagesTest, ReportWithoutTemplateIsTheValueList) {
    // The digits come out of the report with the punctuation of a CNPJ. The "|" becomes a blank,
    // so with the two around it "Loja" and "Centro" end up three blanks apart.
    backup.Cliente = {"11222333000181", "Loja | Centro", ""};
    backup.ListaBancos = {"srv/3050:/dados/A.FDB|V3"};
    backup.Mensagem("linha");
    std::string report = backup.GerarRelatorio();
    EXPECT_EQ(report.rfind("sistema=RO-Zoruza\r\nversao=", 0), 0u) << report;
    EXPECT_NE(report.find("\r\nnumeroDeErros=0\r\nmensagensDeErro=\r\nclassErro=label-ok\r\n"),
              std::string::npos);
    // A "|" inside a value does not cut it short.
    EXPECT_NE(report.find("\r\nnomeCliente=Loja   Centro\r\n"), std::string::npos);
    // The "|" before the generation is replaced in the same way, and the entry ends with a
    // semicolon.
    EXPECT_NE(report.find("\r\nbd=srv/3050:/dados/A.FDB V3;\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\ncnpj=11.222.333/0001-81\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nlogFormatadoHTML=<br>linha<br>\r\n"), std::string::npos);
}

// Placeholders are found whatever their case, so {CLASSERRO} gets the value of classErro, while an
// unknown one stays as it is. The template is stored in Windows-1252.
TEST_F(MessagesTest, ReportFillsTheTemplate) {
    test::WriteFile(programFolder + "/ROZoruzaEmail.html",
                    Utf8ToWin1252("<p class=\"{CLASSERRO}\">{numeroDeErros} erro(s)</p>{mensagensDeErro}\n"
                                  "<div>{logFormatadoHTML}</div>{desconhecido}"));
    backup.Mensagem("*falhou");
    std::string report = backup.GerarRelatorio();
    // The error list is closed and wrapped only when the report is made. The template's plain line
    // break comes out as "\r\n", and one more follows the last line.
    EXPECT_EQ(
        report,
        "<p class=\"label-erro\">1 erro(s)</p><div class=\"lista-erros\"><h4>Erros encontrados no "
        "backup:</h4><ul><li>falhou</li></ul></div>\r\n<div><br><span class=\"log-erro\">falhou</span><br>"
        "</div>{desconhecido}\r\n");
}
