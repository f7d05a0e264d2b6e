/*
 * Runs an uninstaller in two stages. The first stage checks its own file name, reads the
 * description INI beside the program, runs ExecAtUninstallStart and asks for confirmation. It then
 * copies itself and the description into the temporary folder and starts that copy with /T. The
 * second stage, recognised by /T or by running from the temporary folder, checks administrator
 * rights and runs the removal. Every refusal returns kExitRefused, while the first stage returns
 * kExitDone once it has tried the hand-over.
 */
#include "uninstall/Startup.h"

#include "platform/Files.h"
#include "platform/Text.h"
#include "uninstall/Description.h"
#include "uninstall/Uninstaller.h"

namespace ctl::uninstall {
namespace {

bool EndsWithExe(std::string_view name) {
  // The comparison ignores case, so "UNINSTALL.Exe" matches.
  return name.size() >= 4 && UpperUtf8(name.substr(name.size() - 4)) == ".EXE";
}

std::string Join(const TSystem& sys, std::string_view dir, std::string_view name) {
  std::string s(dir);
  // The system's delimiter is added only when missing, and an empty folder gives the bare name.
  if (!s.empty() && s.back() != sys.PathDelimiter()) s += sys.PathDelimiter();
  return s + std::string(name);
}

std::string WithoutTrailingSeparators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

constexpr std::string_view kCaption = "Uninstall";

}  // namespace

bool IsAcceptedProgramName(std::string_view fileName) {
  // For example, "cwuninstall.exe" and "Uninstall1" are accepted, while "Uninstall3.exe" is not.
  std::string_view base = EndsWithExe(fileName) ? fileName.substr(0, fileName.size() - 4) : fileName;
  for (std::string_view ok : {"UNINSTALL", "UNINSTALL1", "UNINSTALL2", "CWUNINSTALL"})
    if (UpperUtf8(base) == ok) return true;
  return false;
}

std::string DescriptionFileName(std::string_view programFileName) {
  // Both "Uninstall.exe" and "Uninstall" give "Uninstall.ini".
  if (EndsWithExe(programFileName))
    return std::string(programFileName.substr(0, programFileName.size() - 4)) + ".ini";
  return std::string(programFileName) + ".ini";
}

bool HasSwitch(const std::vector<std::string>& args, std::string_view sw) {
  for (const std::string& a : args)
    if (SameText(a, sw)) return true;
  return false;
}

int RunUninstall(TSystem& sys, TUninstallUi& ui, const std::string& programPath,
                 const std::vector<std::string>& args) {
  // 1. The own name.
  const std::string name = ExtractFileName(programPath);
  if (!IsAcceptedProgramName(name)) {
    ui.MessageBox("Incorrect file name.", kCaption, TBoxIcon::Error, TBoxButtons::Ok, Answer::Ok, false);
    return kExitRefused;
  }
  // 2. Switches.
  bool silent = HasSwitch(args, "/S");
  const bool secondSwitch = HasSwitch(args, "/T");

  // 3. The description beside the program.
  const std::string dir = ExtractFileDir(programPath);
  const std::string iniName = DescriptionFileName(name);
  const std::string iniPath = Join(sys, dir, iniName);
  if (!sys.FileExists(iniPath)) {
    if (!silent)
      ui.MessageBox(FormatName("File \"%s\" not found.", iniPath), kCaption, TBoxIcon::Error,
                    TBoxButtons::Ok, Answer::Ok, false);
    return kExitRefused;
  }
  std::string bytes;
  sys.ReadFile(iniPath, bytes);
  const TDescription desc = TDescription::Parse(bytes);

  TUninstaller engine(sys, ui, desc, programPath, iniPath, silent);
  const bool secondStage =
      secondSwitch || SameText(WithoutTrailingSeparators(dir), WithoutTrailingSeparators(sys.TempDir()));
  // Administrator rights are required unless the description sets Admin to false.
  const bool admin = desc.ReadBool("General", "Admin", true);

  if (!desc.ValueExists("General", "AppName")) {
    if (!silent)
      ui.MessageBox(FormatName("Incorrect file \"%s\".", iniPath), kCaption, TBoxIcon::Error,
                    TBoxButtons::Ok, Answer::Ok, false);
    // The temporary copy never stays behind.
    if (secondStage) engine.ScheduleSelfDeletion();
    return kExitRefused;
  }
  if (desc.ReadBool("General", "SilentMode", false)) {
    silent = true;
    engine.SetSilent(true);
  }

  if (secondStage) {
    sys.Sleep(100);  // lets the first stage end
    if (admin && !engine.IsAdministrator()) {
      if (!silent)
        ui.MessageBox(ExpandMessage(desc.Message(6, "Admin rights required."), engine.LastExitCode()),
                      ExpandMessage(desc.Message(0, "Uninstall"), engine.LastExitCode()), TBoxIcon::Warning,
                      TBoxButtons::Ok, Answer::Ok, false);
      // A copy refused for lacking rights is still scheduled for deletion.
      engine.ScheduleSelfDeletion();
      return kExitRefused;
    }
    ui.ShowProgressWindow(silent);
    // The progress window is requested even in silent mode, with silent passed along.
    return engine.RunRemoval();
  }

  // First stage.
  if (!engine.RunExecSection("ExecAtUninstallStart")) return kExitRefused;
  if (!silent) {
    Answer a = ui.MessageBox(ExpandMessage(desc.Message(1, "Uninstall the program?"), engine.LastExitCode()),
                             ExpandMessage(desc.Message(0, "Uninstall"), engine.LastExitCode()),
                             TBoxIcon::Question, TBoxButtons::YesNo, Answer::No, false);
    // Any answer other than Yes, including the default No, ends here.
    if (a != Answer::Yes) return kExitRefused;
  }

  const std::string temp = sys.TempDir();
  std::string copyExe = Join(sys, temp, name);
  // Both copies must succeed. The description copy keeps the name that matches the program copy,
  // so the second stage finds it.
  bool copied = sys.CopyFile(programPath, copyExe) && sys.CopyFile(iniPath, Join(sys, temp, iniName));
  if (!copied) {
    // When copying fails, fallback names are tried: CWUninstall, or Uninstall2 when a CWUninstall
    // file already lies there. Both names pass IsAcceptedProgramName, and the .exe ending is kept
    // only if the original had one.
    const std::string ext = EndsWithExe(name) ? ".exe" : "";
    std::string alt = "CWUninstall" + ext;
    if (sys.FileExists(Join(sys, temp, alt))) alt = "Uninstall2" + ext;
    copyExe = Join(sys, temp, alt);
    copied = sys.CopyFile(programPath, copyExe) &&
             sys.CopyFile(iniPath, Join(sys, temp, DescriptionFileName(alt)));
  }
  if (!copied) {
    if (!silent)
      ui.MessageBox(
          "Unable to copy files to temp folder.\r\nMake sure that other uninstall process is not running and "
          "try again.",
          kCaption, TBoxIcon::Error, TBoxButtons::Ok, Answer::Ok, false);
    return kExitRefused;
  }

  // The copy runs from the temporary folder and is not waited for. Elevation is requested only
  // when rights are required and missing.
  TStartRequest req{copyExe, silent ? "/T /S" : "/T", temp, TWindowState::Normal, false,
                    admin && !engine.IsAdministrator()};
  TStartResult r = sys.StartProgram(req, [&ui] { ui.Pump(); });
  // A failed elevated start is retried unelevated; the second stage then shows the rights warning
  // itself.
  if (!r.started && req.elevate) {
    req.elevate = false;
    r = sys.StartProgram(req, [&ui] { ui.Pump(); });
  }
  ui.Report((r.started ? "Handed over to " : "Could not start ") + copyExe);
  // The first stage returns kExitDone whether or not the copy started.
  return kExitDone;
}

}  // namespace ctl::uninstall

