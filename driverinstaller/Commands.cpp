#include "driverinstaller/Commands.h"

#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tessaly::rig {
namespace {

using platform::CodePage;
using platform::ShellQuote;

constexpr int kShellCannotExecute = 126;
constexpr int kShellNotFound = 127;

// Characters, not bytes, as the wide buffers count them.
std::size_t CharCount(std::string_view text) {
  return platform::Widen(text, CodePage::Ansi).size();
}

std::optional<std::string> IfFits(std::string command) {
  if (CharCount(command) > kMaxCommandChars) return std::nullopt;
  return command;
}

// A path that starts with '-' would reach the program as an option.
std::string Operand(std::string_view path) {
  std::string operand = path.starts_with('-') ? "./" : "";
  operand += path;
  return ShellQuote(operand);
}

}  // namespace

std::string PrepareCommand(std::string_view command) {
  // Through wide text: in a codeset such as GBK a byte in the ASCII range may be half of a
  // character, and only whole characters may change.
  const std::wstring wide = platform::Widen(command, CodePage::Ansi);
  std::wstring prepared;
  prepared.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c == L'/') continue;
    prepared.push_back((c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c);
  }
  return platform::Narrow(prepared, CodePage::Ansi);
}

bool IsPnputilCommand(std::string_view prepared) {
  return prepared.find("pnputil.exe") != std::string_view::npos;
}

std::optional<std::string> UnpackCommand(std::string_view packageFile, std::string_view folder) {
  return IfFits("innoextract " + Operand(packageFile) + " -d " + Operand(folder) + " -s -p");
}

std::optional<std::string> InstallCommand(std::string_view appFolder, std::string_view prepared,
                                          std::string_view arguments) {
  // A folder that cannot be entered means the command never ran, not that it failed.
  std::string command = "cd " + Operand(appFolder) + " || exit " + std::to_string(kShellCannotExecute) + "; ";
  const std::string separated = " " + std::string(arguments);
  const bool pnputil = IsPnputilCommand(prepared);
  const auto given = platform::QuoteNonAsciiRuns(pnputil ? std::string(prepared) + separated : separated);
  if (!given) return std::nullopt;
  // The shell looks a bare name up on the search path only; the checked file is in the folder.
  if (!pnputil) command += ShellQuote("./" + std::string(prepared));
  command += *given;
  return IfFits(std::move(command));
}

std::string RemovalCommand(std::string_view folder) { return "rm -rf -- " + ShellQuote(folder); }

std::optional<int> RunCommand(const std::string& command) {
  auto child = platform::ProcessGroupChild::StartShell(command);
  if (!child) return std::nullopt;
  const int status = child->Wait();
  if (status < 0 || status == kShellCannotExecute || status == kShellNotFound) return std::nullopt;
  return status;
}

}  // namespace tessaly::rig
