@echo off
rem Makes the Hourloom companions start at each log-on of this user, without console windows:
rem writes hourloom.vbs into the Startup folder. Run it again after moving this folder.
setlocal
set "here=%~dp0"
set "startup=%APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup"
if not exist "%startup%" mkdir "%startup%"
> "%startup%\hourloom.vbs" (
  echo Set shell = CreateObject^("WScript.Shell"^)
  echo shell.Run """%here%bin\hl-watcher-afk.exe""", 0, False
  echo shell.Run """%here%bin\hl-watcher-input.exe""", 0, False
  echo shell.Run """%here%bin\hl-notify.exe"" start", 0, False
)
echo The companions now start at log-on: "%startup%\hourloom.vbs"
