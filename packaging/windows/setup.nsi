; The setup program of the Hourloom companions for Windows: installs for the current user
; without admin rights, starts the programs at log-on (optional, on by default), registers in
; "Apps & features", updates in place and uninstalls cleanly. Built by scripts/build_windows.sh:
;   makensis -DVERSION=x.y.z -DSTAGE=<installed files> -DOUTFILE=<setup.exe> setup.nsi
; Silent: setup.exe /S [/LOGON=0|1] [/D=folder]; uninstall.exe /S [/REMOVEDATA] (it returns once
; done). An update keeps the earlier install's choice of "Start at log-on" unless /LOGON says.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "Hourloom companions"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HourloomCompanions"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Hourloom"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Hourloom"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the Hourloom authors; MIT licence"

!define MUI_ICON "${STAGE}\hourloom.ico"
!define MUI_UNICON "${STAGE}\hourloom.ico"
; The logo on the finish page (made from media/logo/logo.png by scripts/build_windows.sh).
!define MUI_WELCOMEFINISHPAGE_BITMAP "${FINISH_BITMAP}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The Hourloom companions are installed and running: the hourglass beside the clock is their menu."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
; Uninstalling takes no space: the installer's "Space required" line does not belong here.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.HideSpaceRequired
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks each running program to stop as Ctrl-C does, and waits until it has put away what it
; holds (its --stop waits up to 30 s).
!macro StopPrograms
  ${If} ${FileExists} "$INSTDIR\bin\hl-notify.exe"
    DetailPrint "Stopping the running programs"
    nsExec::Exec '"$INSTDIR\bin\hl-notify.exe" --stop'
    Pop $0
    nsExec::Exec '"$INSTDIR\bin\hl-watcher-input.exe" --stop'
    Pop $0
    nsExec::Exec '"$INSTDIR\bin\hl-watcher-afk.exe" --stop'
    Pop $0
    ; Absent when updating from a setup without it.
    ${If} ${FileExists} "$INSTDIR\bin\hl-watcher-window.exe"
      nsExec::Exec '"$INSTDIR\bin\hl-watcher-window.exe" --stop'
      Pop $0
    ${EndIf}
  ${EndIf}
!macroend

Section "Hourloom companions" SecMain
  SectionIn RO
  !insertmacro StopPrograms
  SetOutPath "$INSTDIR"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\README.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  File "${STAGE}\hourloom.ico"
  File "${STAGE}\start-at-logon.cmd"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\bin\*.exe"
  SetOutPath "$INSTDIR\share"
  File /r /x setup "${STAGE}\share\*"
  ; A shortcut starts in the folder that is current when it is made: the install folder.
  SetOutPath "$INSTDIR"
  ; uninstall.exe runs the steps in place and waits for them (packaging/windows/uninstall.cpp).
  File "${STAGE}\share\hourloom\setup\uninstall.exe"
  WriteUninstaller "$INSTDIR\uninstall-steps.exe"
  CreateDirectory "$SMPROGRAMS\Hourloom"
  CreateShortcut "$SMPROGRAMS\Hourloom\Time today.lnk" "$INSTDIR\bin\hl-launch.exe" \
    "hl-notify.exe checkin" "$INSTDIR\hourloom.ico"
  CreateShortcut "$SMPROGRAMS\Hourloom\Start Hourloom companions.lnk" \
    "$INSTDIR\bin\hl-launch.exe" "--companions" "$INSTDIR\hourloom.ico"
  CreateShortcut "$SMPROGRAMS\Hourloom\Uninstall Hourloom companions.lnk" \
    "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Hourloom"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\hourloom.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Start at log-on" SecLogon
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartAtLogon" 1
  WriteRegStr HKCU "${RUN_KEY}" "Hourloom hl-watcher-afk" '"$INSTDIR\bin\hl-launch.exe" hl-watcher-afk.exe'
  WriteRegStr HKCU "${RUN_KEY}" "Hourloom hl-watcher-input" '"$INSTDIR\bin\hl-launch.exe" hl-watcher-input.exe'
  WriteRegStr HKCU "${RUN_KEY}" "Hourloom hl-watcher-window" '"$INSTDIR\bin\hl-launch.exe" hl-watcher-window.exe'
  WriteRegStr HKCU "${RUN_KEY}" "Hourloom hl-notify" '"$INSTDIR\bin\hl-launch.exe" hl-notify.exe start'
SectionEnd

; An update without "Start at log-on" takes the entries of the earlier install away.
Section "-Log-on entries off"
  ${IfNot} ${SectionIsSelected} ${SecLogon}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "StartAtLogon" 0
    DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-afk"
    DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-input"
    DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-window"
    DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-notify"
  ${EndIf}
SectionEnd

; The programs run from the end of the setup on, with or without "Start at log-on".
Section "-Start the programs"
  Exec '"$INSTDIR\bin\hl-launch.exe" --companions'
SectionEnd

Section "un.Hourloom companions" UnSecMain
  SectionIn RO
  !insertmacro StopPrograms
  DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-afk"
  DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-input"
  DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-watcher-window"
  DeleteRegValue HKCU "${RUN_KEY}" "Hourloom hl-notify"
  Delete "$SMPROGRAMS\Hourloom\Time today.lnk"
  Delete "$SMPROGRAMS\Hourloom\Start Hourloom companions.lnk"
  Delete "$SMPROGRAMS\Hourloom\Uninstall Hourloom companions.lnk"
  RMDir "$SMPROGRAMS\Hourloom"
  ; Only what the setup put there: the folder may have been chosen with other files in it.
  Delete "$INSTDIR\bin\hl-watcher-afk.exe"
  Delete "$INSTDIR\bin\hl-watcher-input.exe"
  Delete "$INSTDIR\bin\hl-watcher-window.exe"
  Delete "$INSTDIR\bin\hl-notify.exe"
  Delete "$INSTDIR\bin\hl-launch.exe"
  RMDir "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share\hourloom"
  RMDir "$INSTDIR\share"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\hourloom.ico"
  Delete "$INSTDIR\start-at-logon.cmd"
  ; uninstall.exe and uninstall-steps.exe run now: uninstall.exe takes both and the folder away.

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless chosen (or /REMOVEDATA): the settings, the queued data not yet on the server and
; the logs of these programs. The server's own data and other programs' files stay.
Section /o "un.Remove my settings, logs and unsent data" UnSecData
  RMDir /r "$APPDATA\hourloom\hl-watcher-afk"
  RMDir /r "$APPDATA\hourloom\hl-watcher-input"
  RMDir /r "$APPDATA\hourloom\hl-watcher-window"
  RMDir /r "$APPDATA\hourloom\hl-notify"
  Delete "$LOCALAPPDATA\hourloom\hl-client\queued\hl-watcher-afk*.sqlite*"
  Delete "$LOCALAPPDATA\hourloom\hl-client\queued\hl-watcher-input*.sqlite*"
  Delete "$LOCALAPPDATA\hourloom\hl-client\queued\hl-watcher-window*.sqlite*"
  Delete "$LOCALAPPDATA\hourloom\hl-client\queued\hl-notify*.sqlite*"
  RMDir /r "$LOCALAPPDATA\hourloom\Logs\hl-watcher-afk"
  RMDir /r "$LOCALAPPDATA\hourloom\Logs\hl-watcher-input"
  RMDir /r "$LOCALAPPDATA\hourloom\Logs\hl-watcher-window"
  RMDir /r "$LOCALAPPDATA\hourloom\Logs\hl-notify"
  ; hl-notify's snooze and break stretch, and the programs' lock files.
  RMDir /r "$LOCALAPPDATA\hourloom\hl-notify"
  Delete "$LOCALAPPDATA\hourloom\Cache\client_locks\hl-watcher-afk*"
  Delete "$LOCALAPPDATA\hourloom\Cache\client_locks\hl-watcher-input*"
  Delete "$LOCALAPPDATA\hourloom\Cache\client_locks\hl-watcher-window*"
  Delete "$LOCALAPPDATA\hourloom\Cache\client_locks\hl-notify*"
  RMDir "$LOCALAPPDATA\hourloom\Cache\client_locks"
  RMDir "$LOCALAPPDATA\hourloom\Cache"
  RMDir "$LOCALAPPDATA\hourloom\hl-client\queued"
  RMDir "$LOCALAPPDATA\hourloom\hl-client"
  RMDir "$LOCALAPPDATA\hourloom\Logs"
  RMDir "$APPDATA\hourloom"
  RMDir "$LOCALAPPDATA\hourloom"
SectionEnd

; "Start at log-on" as the user left it: ticked on a first install; on an update as the last
; setup recorded it, or, after a setup that recorded nothing, as the log-on entry shows it (the
; user may have taken it away since). /LOGON=0 or /LOGON=1 decides for a silent setup.
Function .onInit
  StrCpy $0 ""
  ClearErrors
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${IfNot} ${Errors}
    ClearErrors
    ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "StartAtLogon"
    ${If} ${Errors}
      ClearErrors
      ReadRegStr $1 HKCU "${RUN_KEY}" "Hourloom hl-notify"
      ${If} ${Errors}
        StrCpy $0 0
      ${Else}
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/LOGON=" $2
  ${IfNot} ${Errors}
    StrCpy $0 $2
  ${EndIf}
  ${If} $0 == 0
    !insertmacro UnselectSection ${SecLogon}
  ${ElseIf} $0 == 1
    !insertmacro SelectSection ${SecLogon}
  ${EndIf}
FunctionEnd

Function un.HideSpaceRequired
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1023
  ShowWindow $1 ${SW_HIDE}
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
