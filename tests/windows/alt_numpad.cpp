// Types as a keyboard does, into the console it runs in: Alt+0233 (Alt held, 0 2 3 3 on the
// numeric keypad, the character on the record of Alt let go), a, Alt+0164 with NumLock off (the
// keypad's Insert, End, Right and Left: none may edit the line), Enter. Then runs the
// vespalun.exe beside it in that console and ends with its status: what a terminal's bytes
// cannot give.
#include <windows.h>

#include <string>
#include <vector>

namespace {

INPUT_RECORD key_record(WORD virtual_key, bool down, wchar_t character = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = virtual_key == VK_RETURN ? 0 : LEFT_ALT_PRESSED;
  return record;
}

}  // namespace

int main() {
  std::vector<INPUT_RECORD> records = {key_record(VK_MENU, true)};
  for (const WORD digit : {VK_NUMPAD0, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD3}) {
    records.push_back(key_record(digit, true));
    records.push_back(key_record(digit, false));
  }
  records.push_back(key_record(VK_MENU, false, L'\u00E9'));
  records.push_back(key_record('A', true, L'a'));
  records.back().Event.KeyEvent.dwControlKeyState = 0;
  records.push_back(key_record(VK_MENU, true));
  for (const WORD digit : {VK_INSERT, VK_END, VK_RIGHT, VK_LEFT}) {
    records.push_back(key_record(digit, true));
    records.push_back(key_record(digit, false));
  }
  records.push_back(key_record(VK_MENU, false, L'\u00A4'));
  records.push_back(key_record(VK_RETURN, true, L'\r'));
  records.push_back(key_record(VK_RETURN, false, L'\r'));
  DWORD written = 0;
  if (!::WriteConsoleInputW(::GetStdHandle(STD_INPUT_HANDLE), records.data(),
                            static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    return 125;
  }

  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"vespalun.exe";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + program + L"\"";
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return 126;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  ::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
