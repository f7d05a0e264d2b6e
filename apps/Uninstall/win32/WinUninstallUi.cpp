// Uninstall on Windows: the removal engine with a plain Win32 progress window and message
// boxes.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#undef MessageBox  // the interface's name

#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/win32/WinText.h"
#include "uninstall/Startup.h"
#include "uninstall/Uninstaller.h"
#include "uninstall/UninstallUi.h"
#include "uninstall/win32/WinSystem.h"

namespace ctl::uninstall {
namespace {

// Win32 UI. A topmost dialog-class popup with a 0–100 progress bar is created on the first
// ShowProgressWindow(false), and MessageBoxW asks the questions. The destructor closes the window.
class TWinUninstallUi : public TUninstallUi {
 public:
  ~TWinUninstallUi() override { CloseWindow(); }

  Answer MessageBox(std::string_view text, std::string_view caption, TBoxIcon icon,
                    TBoxButtons buttons, Answer defaultButton, bool onTop) override {
    UINT flags = MB_SETFOREGROUND;
    switch (icon) {
      case TBoxIcon::Information: flags |= MB_ICONINFORMATION; break;
      case TBoxIcon::Warning: flags |= MB_ICONWARNING; break;
      case TBoxIcon::Error: flags |= MB_ICONERROR; break;
      case TBoxIcon::Question: flags |= MB_ICONQUESTION; break;
      default: break;
    }
    int second = 0, third = 0;
    switch (buttons) {
      case TBoxButtons::OkCancel: flags |= MB_OKCANCEL; second = IDCANCEL; break;
      case TBoxButtons::YesNo: flags |= MB_YESNO; second = IDNO; break;
      case TBoxButtons::AbortRetryIgnore:
        flags |= MB_ABORTRETRYIGNORE;
        second = IDRETRY;
        third = IDIGNORE;
        break;
      default: flags |= MB_OK; break;
    }
    // The default button is chosen by its position in the layout: Cancel, No and Retry are second,
    // Ignore is third, and everything else is first. Example: YesNo with default No sets
    // MB_DEFBUTTON2.
    if ((defaultButton == Answer::Cancel && second == IDCANCEL) ||
        (defaultButton == Answer::No && second == IDNO) ||
        (defaultButton == Answer::Retry && second == IDRETRY))
      flags |= MB_DEFBUTTON2;
    if (defaultButton == Answer::Ignore && third) flags |= MB_DEFBUTTON3;
    if (onTop) flags |= MB_TOPMOST;
    // When the progress window exists it owns the box; otherwise window_ is null and the box has
    // no owner.
    int r = MessageBoxW(window_, Widen(text).c_str(), Widen(caption).c_str(), flags);
    switch (r) {
      case IDOK: return Answer::Ok;
      case IDCANCEL: return Answer::Cancel;
      case IDYES: return Answer::Yes;
      case IDNO: return Answer::No;
      case IDABORT: return Answer::Abort;
      case IDRETRY: return Answer::Retry;
      case IDIGNORE: return Answer::Ignore;
      default: return Answer::None;
    }
  }

  void ShowProgressWindow(bool hidden) override {
    // A hidden run creates nothing, and neither does a second call. The caption comes from the
    // title stored by SetTitle.
    if (hidden || window_) return;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, L"#32770", title_.c_str(),
                              WS_CAPTION | WS_POPUP | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                              420, 110, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window_) return;
    RECT rc;
    GetWindowRect(window_, &rc);
    // Centres the window on the primary screen, using the window's actual size.
    SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    bar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 16, 24, 380, 20,
                           window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    // Drains queued messages so the new window paints before the removal goes on.
    Pump();
  }

  void SetTitle(std::string_view title) override {
    // The title is kept so that a window created later also gets it.
    title_ = Widen(title);
    if (window_) SetWindowTextW(window_, title_.c_str());
  }

  void SetProgress(int percent) override {
    if (bar_) SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    Pump();
  }

  // Dispatches every queued message without waiting, so the window stays responsive between steps
  // of the removal.
  void Pump() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void CloseWindow() override {
    if (window_) DestroyWindow(window_);
    // The bar is a child of the window and is destroyed with it. Both handles are cleared so
    // ShowProgressWindow can create them again.
    window_ = bar_ = nullptr;
  }

  // The report goes to a console when there is one (a run from cmd with output redirected).
  void Report(std::string_view line) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // With no standard output handle, the line is dropped.
    if (!out || out == INVALID_HANDLE_VALUE) return;
    // The bytes and a CRLF are written straight to the handle, not through the C runtime streams.
    std::string l = std::string(line) + "\r\n";
    DWORD written = 0;
    WriteFile(out, l.data(), static_cast<DWORD>(l.size()), &written, nullptr);
  }

 private:
  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  std::wstring title_ = Widen(kDefaultTitle);
};

}  // namespace
}  // namespace ctl::uninstall

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace ctl::uninstall;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // argv[0] is the program itself and is skipped. The array from CommandLineToArgvW is freed with
  // LocalFree once it has been copied.
  for (int i = 1; i < argc; ++i) args.push_back(ctl::Narrow(argv[i]));
  LocalFree(argv);
  std::string self = ctl::ProgramDir() + ctl::ProgramFileName();
  TWinSystem sys;
  TWinUninstallUi ui;
  return RunUninstall(sys, ui, self, args);
}
