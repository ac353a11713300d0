@echo off
rem Makes the Hourloom companions start at each log-on of this user, without console windows,
rem the same way the setup does: entries under HKCU\...\Run that start the programs through
rem bin\hl-launch.exe. Run it again after moving this folder; "start-at-logon.cmd /off" takes
rem the entries away again.
setlocal
set "key=HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
if /i "%~1"=="/off" (
  reg delete "%key%" /v "Hourloom hl-watcher-afk" /f > nul 2>&1
  reg delete "%key%" /v "Hourloom hl-watcher-input" /f > nul 2>&1
  reg delete "%key%" /v "Hourloom hl-watcher-window" /f > nul 2>&1
  reg delete "%key%" /v "Hourloom hl-notify" /f > nul 2>&1
  echo The companions no longer start at log-on.
  exit /b 0
)
set "launch=%~dp0bin\hl-launch.exe"
reg add "%key%" /v "Hourloom hl-watcher-afk" /d "\"%launch%\" hl-watcher-afk.exe" /f > nul || exit /b 1
reg add "%key%" /v "Hourloom hl-watcher-input" /d "\"%launch%\" hl-watcher-input.exe" /f > nul || exit /b 1
reg add "%key%" /v "Hourloom hl-watcher-window" /d "\"%launch%\" hl-watcher-window.exe" /f > nul || exit /b 1
reg add "%key%" /v "Hourloom hl-notify" /d "\"%launch%\" hl-notify.exe start" /f > nul || exit /b 1
echo The companions now start at log-on (%key%).
