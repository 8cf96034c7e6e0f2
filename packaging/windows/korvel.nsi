; Korvel's installer for one Windows user: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\Korvel, a Start-menu folder with the program and its uninstaller.
; The program is listed among the user's installed apps (a per-user uninstall entry under
; HKCU, so Settings can remove it); nothing else is written outside the install folder and the
; Start-menu entries. The operator's data (%APPDATA%\KORVEL) is never touched, and the prop-firm
; rules beside the program are kept on update and on uninstall.
; makensis -DVERSION=x.y.z -DSTAGE=<folder with the program> -DOUTFILE=<setup.exe> korvel.nsi
; (scripts/package_windows.sh writes uninstall_files.nsh, the program's own files, beside STAGE.)
Unicode true
; A 64-bit installer, as the program: it also runs where no 32-bit Windows layer is installed.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
!include "MUI2.nsh"
!include "FileFunc.nsh"

; The per-user uninstall entry Windows lists under installed apps.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel"

Name "Korvel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korvel"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${STAGE}/korvel.ico"
!define MUI_UNICON "${STAGE}/korvel.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Avvia Korvel"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Italian"

Section "Korvel"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r /x prop_firms.json "${STAGE}/*.*"
  ; The operator's own rules stay as they are on an update.
  SetOverwrite off
  File "${STAGE}/prop_firms.json"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\Disinstalla Korvel.exe"
  CreateDirectory "$SMPROGRAMS\Korvel"
  CreateShortcut "$SMPROGRAMS\Korvel\Korvel.lnk" "$INSTDIR\korvel.exe" "" "$INSTDIR\korvel.ico"
  CreateShortcut "$SMPROGRAMS\Korvel\Disinstalla Korvel.lnk" "$INSTDIR\Disinstalla Korvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvel.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Disinstalla Korvel.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Disinstalla Korvel.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size Settings shows, in KiB: the install folder as it is now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Only the files this installer put there, by name: whatever else is in the folder (the
  ; prop-firm rules, anything the operator saved) stays, and so does the folder then.
  !include "${STAGE}/../uninstall_files.nsh"
  Delete "$INSTDIR\Disinstalla Korvel.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Korvel\Korvel.lnk"
  Delete "$SMPROGRAMS\Korvel\Disinstalla Korvel.lnk"
  RMDir "$SMPROGRAMS\Korvel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
