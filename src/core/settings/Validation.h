#pragma once
// The rules that judge the stored configuration: the status check of the
// dashboard, the run gate, and the save checks of the settings window (a
// pure function over the values being edited).
#include "settings/Dm.h"

#include <string>
#include <vector>

namespace rz {

namespace msg {
inline constexpr const char *SettingsOk = "Todas as configurações estão corretas!";
inline constexpr const char *NoContent = "Nenhuma pasta, arquivo ou banco de dados no backup!";
inline constexpr const char *BadNotifyEmail = "E-mail inválido para enviar notificação!";
inline constexpr const char *NoLocalFolder = "Faltando o local para salvar o backup!";
inline constexpr const char *NoBackupType = "Nenhum tipo de backup selecionado!";
inline constexpr const char *BadSchedules = "Horários de backup inválidos!";
inline constexpr const char *NoIdentification = "Sem identificação para o backup!";
inline constexpr const char *BadDocument = "CPF/CNPJ informado é inválido!";
inline constexpr const char *CloudNeedsPassword = "Enviar backup para nuvem requer senha!";
inline constexpr const char *EncryptionNeedsPassword = "Criptografar o backup requer a senha do backup!";
inline constexpr const char *EncryptionWithoutRar =
    "A criptografia do backup não está disponível com o compactador rar: desative o rar ou a criptografia!";
inline constexpr const char *EncryptionWarning =
    "Atenção: sem a senha do backup ninguém, nem o suporte, consegue restaurar o backup. Guarde a senha em "
    "um lugar seguro (\"Mostrar/Exportar a senha\").";

inline constexpr const char *GateNoBackupType = "Acesse as configurações do sistema e escolha pelo menos uma "
                                                "opção de backup para continuar: Backup local "
                                                "e/ou Backup na nuvem!";
inline constexpr const char *GateNoContent =
    "Nenhuma pasta, arquivo ou banco de dados foi selecionado para o backup!";

inline constexpr const char *SaveClientData = "Os dados do cliente não estão preenchidos corretamente!";
inline constexpr const char *SaveBadDocument = "CPF/CNPJ inválido!";
inline constexpr const char *SaveBadEmail =
    "Foi configurado para enviar e-mail de notificação, mas não foi informado um e-mail válido!";
inline constexpr const char *SaveBadCloudPassword = "Senha do backup na nuvem é inválida!";
inline constexpr const char *SaveNoArchivePassword = "Informe a senha do backup para criptografá-lo!";
inline constexpr const char *SaveArchivePasswordsDiffer = "As duas senhas do backup não conferem!";
inline constexpr const char *SaveNoLocalFolder =
    "O backup local está marcado, mas nenhuma pasta foi selecionada!";
} // namespace msg

// Why the local folder must not receive the backups, or an empty text: a
// folder being backed up holds it (or is it), so every run would put the
// archives already there into the next archive. Only with the local copy on.
std::string LocalFolderInsideBackupError(bool localBackup, const std::string &localFolder,
                                         const std::vector<std::string> &folders);

// The dashboard's verdict: every rule is evaluated and the last failing one
// gives the message; SettingsOk when none fails. missingContent is the text
// naming content of the backup that no longer exists (MissingContentText of
// app/MissingContent.h; empty when all is there): a rule of its own, right
// after the one about no content at all.
std::string CheckSettings(const TConfigRow &config, const std::string &missingContent = {});

// Every rule of the dashboard's verdict that fails, the one CheckSettings
// shows first, then the others from the last rule to the first; empty when
// all is right.
std::vector<std::string> SettingsProblems(const TConfigRow &config, const std::string &missingContent = {});
// The same with the rules that also look at the active folders of the
// backup (PASTAS): a local folder inside one of them comes first.
std::vector<std::string> SettingsProblems(const TConfigRow &config, const std::vector<std::string> &folders,
                                          const std::string &missingContent = {});
std::string CheckSettings(const TConfigRow &config, const std::vector<std::string> &folders,
                          const std::string &missingContent = {});
// The active folders of PASTAS, as those rules take them.
std::vector<std::string> ActiveFolders(Tdm &dm);

// True when at least one time holds a digit and every time that is set
// reads exactly "hh:mm" with 00-23 and 00-59 ("00:00" and unset ones skipped).
bool SchedulesValid(const std::string &hora1, const std::string &hora2, const std::string &hora3,
                    const std::string &hora4);

// The run gate: throws EKVError with the first failing rule's text.
void CheckRunGate(const TConfigRow &config);

// The values of the settings window that the save checks look at (plain
// passwords as typed).
struct TSettingsFields {
    std::string Cnpj, Nome, BackNome;
    bool EmailEnviar = false;
    std::string EmailPara;
    bool BackEnviar = false;
    std::string BackSenha;
    bool LocalBackup = false;
    std::string LocalPasta;
    std::vector<std::string> Folders; // the active folders of the backup (the caller fills them)
    bool UsarRar = false;
    bool Criptografar = false;
    std::string SenhaArquivo, SenhaArquivoConfirmada; // typed twice
};
TSettingsFields FieldsOf(const TConfigRow &config); // passwords unprotected, no folders

struct TSaveCheck {
    bool Ok = true;
    std::string Message; // empty when Ok
    std::string Page;    // the settings page to show
    std::string Focus;   // the CONFIG column of the field to focus
};
// The parts of the save checks that judge one field alone, shared by the
// settings window (SaveChecks) and the command line's value check
// (ConfigValueError).
// Empty when the CPF/CNPJ field is not filled in (blank or only zeros, which
// the whole-record checks judge) or holds a valid CPF or CNPJ, else the save
// check's message (SaveBadDocument).
std::string DocumentNumberError(const std::string &number);
// Empty when the e-mail field is blank or reads as an address list
// (IsValidEmail), else the message of the verdict (BadNotifyEmail).
std::string NotifyAddressError(const std::string &addresses);

// A field holding a control character or a character outside Windows-1252
// fails first (StorableTextError), then
// the checks of the window in their order.
TSaveCheck SaveChecks(const TSettingsFields &fields);
// Every save check that fails, in that order (SaveChecks gives the first).
std::vector<TSaveCheck> FailingSaveChecks(const TSettingsFields &fields);
// The first failing check of one page of the settings window ("Dados do
// cliente", "Configuração geral", "Tipo de backup"), whatever the other
// pages hold: how the first-run assistant judges the fields of one of its
// steps with the same texts.
TSaveCheck SaveChecksOfPage(const TSettingsFields &fields, const std::string &page);

// Why the stored configuration cannot run a backup yet: the run gate's
// refusal, else the first failing save check over the stored values and
// the active folders; empty when a run could start. The desktop program's
// first activation opens the first-run assistant while it is not empty.
std::string WhyBackupCannotRunYet(const TConfigRow &config, const std::vector<std::string> &folders);

// The versions by calendar in words, as the "Tipo de backup" page shows
// them: "mantém 7 diários, 4 semanais e 6 mensais" (singular for 1, a count
// of 0 left out); "não mantém versões por calendário" when all are 0.
std::string CalendarVersionsText(int daily, int weekly, int monthly);

// Exclusion patterns: shell-style (*, ?, [...]), matched without regard to
// letter case against the path inside a folder of the backup. A pattern
// without "/" is matched against the name of every file and folder at any
// depth ("*.tmp", "~$*"); one ending in "/" only against folders ("cache/"),
// whose whole content is then left out; one with "/" inside is matched
// against the whole path from the folder ("Fotos/2019/*"; a leading "/"
// only anchors it).
//
// The list every folder of the backup gets besides its own, when this
// computer's settings hold none: what office programs and file managers
// leave behind and no restore needs.
std::vector<std::string> DefaultGlobalExclusions();
// Empty when the pattern may be stored, else the message that refuses it:
// blank, longer than 255 characters, a control character or one outside
// Windows-1252, a ";" (the lists are stored separated by it), or a pattern
// that would leave out everything ("*", "*/", "/*").
std::string ExclusionPatternError(const std::string &pattern);
// A list as typed or stored: split at ";" and line breaks, each pattern
// trimmed, blanks dropped.
std::vector<std::string> SplitExclusionList(const std::string &text);
// The stored form of a list: the patterns joined by ";".
std::string JoinExclusionList(const std::vector<std::string> &patterns);
// The first refused pattern's message, or empty when all may be stored.
std::string ExclusionListError(const std::vector<std::string> &patterns);

} // namespace rz
