// Default handlers on Windows: the shell's "open" verb through ShellExecuteExW, for a URL or a file.
#include <windows.h>

#include <shellapi.h>

#include <cwctype>
#include <filesystem>
#include <string_view>

#include "framework/os_error.hpp"
#include "framework/services.hpp"
#include "windows/wide_text.hpp"

namespace framework {
namespace {

std::wstring upper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// The shell's "open" runs programs, scripts and shortcuts rather than showing them: such files are
// refused. The types that the system runs by name (PATHEXT), and the others that it starts itself.
bool runs_as_program(const std::wstring& path) {
  const std::wstring extension = upper(std::filesystem::path(path).extension().native());
  if (extension.empty()) return false;
  std::wstring listed = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC;.PS1;.PIF;.SCR;.LNK;.URL;.MSI;.MSP;"
                        L".CPL;.HTA;.REG;.INF;.SCF;.APPREF-MS;.APPLICATION;.JAR;";
  wchar_t variable[4096];
  const DWORD length = ::GetEnvironmentVariableW(L"PATHEXT", variable, 4096);
  if (length > 0 && length < 4096) listed += upper(std::wstring_view(variable, length)) + L";";
  std::size_t start = 0;
  while (start < listed.size()) {
    const std::size_t end = listed.find(L';', start);
    if (std::wstring_view(listed).substr(start, end - start) == extension) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<void> launch_with_default_handler(const LaunchTarget& target) {
  auto wide = windows::wide_from_utf8(target.text);
  if (!wide) return fail("invalid target: " + target.text);
  if (target.kind == LaunchTarget::Kind::path && runs_as_program(*wide))
    return fail("opening programs, scripts and shortcuts is not supported: " + target.text);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No dialog of the shell's own, and done before the call returns (the caller runs no message loop
  // that the shell could hand the rest to).
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return {};
  return fail("failed to open " + target.text + ": " + os_error_text(static_cast<int>(::GetLastError())));
}

}  // namespace framework
