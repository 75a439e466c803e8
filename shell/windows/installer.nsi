; The Windows client's installer, built with makensis (cmake/Win32Installer.cmake passes the
; defines below; the file is UTF-8, as makensis reads it, so the Portuguese texts keep their
; accents). Switches, besides NSIS's own /S (silent) and /D=folder:
;   /P       passive: no questions, the progress page only, closed when done
;   /UPDATE  an update of an installed client: its folder, shortcuts and settings are kept
;   /R       start the client once installed
;   /ARGS    everything after it is handed to the client that /R starts
; Needs: PRODUCT, VERSION, WIN_VERSION (a.b.c.d), PUBLISHER, IDENTIFIER, INSTALL_MODE
; (currentUser or perMachine), START_MENU_FOLDER, CLIENT_EXE, LOADER_DLL, ICON, OUTFILE.

; A 64-bit installer for the 64-bit client (it runs on every Windows the client runs on).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 runtime's registration (Evergreen), per machine and per user.
!define WEBVIEW2_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
!if "${INSTALL_MODE}" == "perMachine"
  RequestExecutionLevel admin
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
  !define REGISTRY_ROOT HKLM
!else
  RequestExecutionLevel user
  InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
  !define REGISTRY_ROOT HKCU
!endif
InstallDirRegKey ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${WIN_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Passive
Var Update
Var Relaunch
Var ClientArgs
Var Switches

!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_unattended
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_unattended
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE skip_when_unattended
!define MUI_FINISHPAGE_RUN "$INSTDIR\duvarel.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "English"

LangString NoWebView2 ${LANG_PORTUGUESEBR} "O Duvarel precisa do Microsoft Edge WebView2 Runtime, que não está instalado neste computador. Instale o WebView2 Runtime antes de abrir o Duvarel."
LangString NoWebView2 ${LANG_ENGLISH} "Duvarel needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the WebView2 Runtime before opening Duvarel."

Function skip_when_unattended
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The command line split at "/ARGS": the installer's switches before it, the client's arguments
; after it, as they were written.
Function client_arguments
  ${GetParameters} $0
  StrCpy $Switches $0
  StrCpy $ClientArgs ""
  StrLen $1 $0
  StrCpy $2 0
  ${Do}
    ${If} $2 >= $1
      ${ExitDo}
    ${EndIf}
    StrCpy $3 $0 5 $2
    ${If} $3 == "/ARGS"
      StrCpy $Switches $0 $2
      IntOp $4 $2 + 5
      StrCpy $5 $0 1 $4
      ${If} $5 == " "
      ${OrIf} $5 == ""
        IntOp $4 $4 + 1
        StrCpy $ClientArgs $0 "" $4
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext current
!if "${INSTALL_MODE}" == "perMachine"
  SetShellVarContext all
  SetRegView 64
!endif
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Relaunch 0
  Call client_arguments  ; only the switches before /ARGS are the installer's
  StrCpy $1 $Switches
  ClearErrors
  ${GetOptions} $1 "/P" $9
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/UPDATE" $9
  ${IfNot} ${Errors}
    StrCpy $Update 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/R" $9
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
  ClearErrors

  ; The runtime the client's web view needs: present per machine or for this user.
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_KEY}" "pv"
  ${If} $0 == ""
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ${IfNot} ${Silent}
    ${AndIf} $Passive == 0
    ${AndIf} $Update == 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(NoWebView2)"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Duvarel" main
  SectionIn RO
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=duvarel.exe" "${CLIENT_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $Update == 0
    CreateDirectory "$SMPROGRAMS\${START_MENU_FOLDER}"
    CreateShortcut "$SMPROGRAMS\${START_MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\duvarel.exe"
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\duvarel.exe"
  ${EndIf}

  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\duvarel.exe"
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD ${REGISTRY_ROOT} "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\duvarel.exe" $ClientArgs'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
!if "${INSTALL_MODE}" == "perMachine"
  SetShellVarContext all
  SetRegView 64
!endif
FunctionEnd

; The player's settings and the web view's data (under the application-data folders) stay.
Section "Uninstall"
  Delete "$INSTDIR\duvarel.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${START_MENU_FOLDER}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${START_MENU_FOLDER}"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey ${REGISTRY_ROOT} "${UNINSTALL_KEY}"
SectionEnd
