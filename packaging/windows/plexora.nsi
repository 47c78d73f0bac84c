; The Windows setup program of Plexora, built by scripts/build-setup.sh, which
; defines PLEXORA_VERSION, PLEXORA_EXE (the plexora.exe to install),
; PLEXORA_WEBVIEW2_LOADER and PLEXORA_WEBVIEW2_LICENSE (WebView2's loader,
; installed beside plexora.exe, and its licence), PLEXORA_LICENSE and
; PLEXORA_COPYRIGHT (Plexora's licence and the notices of what it contains,
; installed as LICENSE.txt and COPYRIGHT.txt) and PLEXORA_OUTPUT.
;
; A per-user install without administrator rights: into the user's Programs
; folder, with a Start menu shortcut, an entry in "Apps & features", "Open
; with" for PDF files and an uninstaller that keeps the user's maps unless
; asked. New files are written beside the old ones first and put in place only
; when all of them were written, and the program is registered only after
; that: a failed install or update leaves the copy that was there (or none),
; never half of one.
;
; Its options (command_line.nsh) beside NSIS's own /S (silent) and /D=FOLDER:
; /P (passive), /R (start Plexora afterwards), /UPDATE (in place), /ARGS ….
; Exit codes: 0 done, 1 cancelled by the user, 2 failed (nothing changed),
; 3 another setup program or uninstaller of Plexora is running.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written ends the install; it is never skipped.
AllowSkipFiles off

!ifndef PLEXORA_VERSION | PLEXORA_EXE | PLEXORA_WEBVIEW2_LOADER | PLEXORA_WEBVIEW2_LICENSE | PLEXORA_LICENSE | PLEXORA_COPYRIGHT | PLEXORA_OUTPUT
  !error "build with scripts/build-setup.sh (PLEXORA_VERSION, PLEXORA_EXE, PLEXORA_WEBVIEW2_LOADER, PLEXORA_WEBVIEW2_LICENSE, PLEXORA_LICENSE, PLEXORA_COPYRIGHT and PLEXORA_OUTPUT must be defined)"
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include WinMessages.nsh

!define PLEXORA_EXIT_FAILED 2
!define PLEXORA_EXIT_BUSY 3
; Plexora's data folder: the user's maps, kept unless the user asks.
!define PLEXORA_DATA_FOLDER "$APPDATA\ru.plexora.viewer"
; One setup program or uninstaller at a time for this user.
!define PLEXORA_SETUP_MUTEX "Local\ru.plexora.viewer.setup"
; The WebView2 runtime's client key (the same for every install of it), once
; for the machine and once for the user; "pv" holds its version.
!define WEBVIEW2_CLIENT_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

; Ends the install (or uninstall) with TEXT, shown unless silent.
!macro PLEXORA_FAIL TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${PLEXORA_EXIT_FAILED}
  Abort
!macroend

; Claims the setup mutex or ends at once. The system drops it with the process.
!macro PLEXORA_CLAIM_SETUP
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${PLEXORA_SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ; ERROR_ALREADY_EXISTS
  ${If} $1 = 183
    MessageBox MB_OK|MB_ICONEXCLAMATION "Установка или удаление Plexora уже идёт. Дождитесь, пока оно закончится." /SD IDOK
    SetErrorLevel ${PLEXORA_EXIT_BUSY}
    Quit
  ${EndIf}
!macroend

!include "${__FILEDIR__}/system_error.nsh"
!include "${__FILEDIR__}/command_line.nsh"
!include "${__FILEDIR__}/running_copies.nsh"
!include "${__FILEDIR__}/registration.nsh"
!insertmacro PLEXORA_SYSTEM_ERROR_TEXT ""
!insertmacro PLEXORA_RUNNING_COPIES ""
!insertmacro PLEXORA_RUNNING_COPIES "un."
!insertmacro PLEXORA_UNREGISTER ""
!insertmacro PLEXORA_UNREGISTER "un."

Name "Plexora"
Caption "Установка Plexora ${PLEXORA_VERSION}"
UninstallCaption "Удаление Plexora"
BrandingText "Plexora ${PLEXORA_VERSION}"
OutFile "${PLEXORA_OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Plexora"
; An installed copy is replaced where it is.
InstallDirRegKey HKCU "${PLEXORA_UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${__FILEDIR__}/../../core/icons/plexora.ico"
!define MUI_UNICON "${__FILEDIR__}/../../core/icons/plexora.ico"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartPlexora
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.MapsPage un.MapsPageLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${PLEXORA_VERSION}.0"
VIFileVersion "${PLEXORA_VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "Plexora"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "CompanyName" "Plexora"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка Plexora — просмотр карт зонирования"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${PLEXORA_VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${PLEXORA_VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "GPL-3.0-or-later"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "OriginalFilename" "plexora-setup-${PLEXORA_VERSION}.exe"

; ---------------------------------------------------------------- install

Function .onInit
  SetShellVarContext current
  !insertmacro PLEXORA_CLAIM_SETUP
  Call ReadCommandLine
FunctionEnd

Function SkipUnlessInteractive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipDirectoryPage
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Plexora"
  SectionIn RO
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call CheckWebView2
  Call ClosePlexora
  Call InstallFiles
  Call RegisterPlexora
  ${If} ${Errors}
    Call UnregisterPlexora
    !insertmacro PLEXORA_FAIL "Файлы Plexora записаны, но зарегистрировать программу в Windows не удалось. Запустите установку снова."
  ${EndIf}
SectionEnd

; Without the runtime Plexora installs, but its window cannot open: say so,
; with where to get it. Only an interactive install asks anything.
Function CheckWebView2
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "Не найдена среда Microsoft Edge WebView2: без неё окно Plexora не откроется. Скачать: ${WEBVIEW2_DOWNLOAD_URL}"
    ${IfNot} ${Silent}
    ${AndIf} $Passive != 1
      MessageBox MB_YESNO|MB_ICONINFORMATION "Для окна Plexora нужна среда Microsoft Edge WebView2, а на этом компьютере её нет.$\r$\n$\r$\nPlexora будет установлена, но окно откроется только после установки WebView2. Скачать её можно здесь:$\r$\n${WEBVIEW2_DOWNLOAD_URL}$\r$\n$\r$\nОткрыть эту страницу сейчас?" IDNO done
      ExecShell "open" "${WEBVIEW2_DOWNLOAD_URL}"
    ${EndIf}
  ${EndIf}
done:
  Pop $0
FunctionEnd

; The program, WebView2's loader with its licence, and the uninstaller:
; unpacked into the plug-ins folder, copied beside the installed files as
; NAME.new, and only when all were written put in place of the old ones (the
; loader before the program that loads it).
Var MadeInstallFolder

Function InstallFiles
  StrCpy $MadeInstallFolder 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $MadeInstallFolder 1
  ${EndIf}
  CreateDirectory $INSTDIR
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    !insertmacro PLEXORA_FAIL "Не удалось создать папку «$INSTDIR». Выберите другую папку или проверьте, можно ли в неё писать. Ничего не изменено."
  ${EndIf}
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\package"
  File "/oname=plexora.exe" "${PLEXORA_EXE}"
  File "/oname=WebView2Loader.dll" "${PLEXORA_WEBVIEW2_LOADER}"
  File "/oname=WebView2Loader-LICENSE.txt" "${PLEXORA_WEBVIEW2_LICENSE}"
  File "/oname=LICENSE.txt" "${PLEXORA_LICENSE}"
  File "/oname=COPYRIGHT.txt" "${PLEXORA_COPYRIGHT}"
  WriteUninstaller "$PLUGINSDIR\package\uninstall.exe"
  Push "plexora.exe"
  Call StageFile
  Push "WebView2Loader.dll"
  Call StageFile
  Push "WebView2Loader-LICENSE.txt"
  Call StageFile
  Push "LICENSE.txt"
  Call StageFile
  Push "COPYRIGHT.txt"
  Call StageFile
  Push "uninstall.exe"
  Call StageFile
  Push "WebView2Loader.dll"
  Call PlaceFile
  Push "WebView2Loader-LICENSE.txt"
  Call PlaceFile
  Push "LICENSE.txt"
  Call PlaceFile
  Push "COPYRIGHT.txt"
  Call PlaceFile
  Push "plexora.exe"
  Call PlaceFile
  Push "uninstall.exe"
  Call PlaceFile
FunctionEnd

; Takes a file name and copies that file of the package to $INSTDIR\NAME.new.
Function StageFile
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::CopyFileW(w "$PLUGINSDIR\package\$0", w "$INSTDIR\$0.new", i 0) i .r1 ?e'
  Pop $2
  ${If} $1 = 0
    Push $2
    Call SystemErrorText
    Pop $2
    !insertmacro PLEXORA_FAIL "Не удалось записать «$INSTDIR\$0»: $2 Проверьте, можно ли писать в эту папку и хватает ли места на диске. Ничего не изменено."
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Takes a file name and puts $INSTDIR\NAME.new in place of $INSTDIR\NAME.
Function PlaceFile
  Exch $0
  Push $1
  Push $2
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\$0.new", w "$INSTDIR\$0", i 9) i .r1 ?e'
  Pop $2
  ${If} $1 = 0
    Push $2
    Call SystemErrorText
    Pop $2
    !insertmacro PLEXORA_FAIL "Не удалось заменить «$INSTDIR\$0»: $2"
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; What a failed run wrote and did not put in place, and the install folder
; when this run made it (RMDir leaves it if anything else is in it).
Function .onInstFailed
  Delete "$INSTDIR\plexora.exe.new"
  Delete "$INSTDIR\WebView2Loader.dll.new"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt.new"
  Delete "$INSTDIR\LICENSE.txt.new"
  Delete "$INSTDIR\COPYRIGHT.txt.new"
  Delete "$INSTDIR\uninstall.exe.new"
  ${If} $MadeInstallFolder == 1
    RMDir $INSTDIR
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ; An interactive install starts Plexora from its finish page.
  ${If} $Relaunch == 1
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      Call StartPlexora
    ${EndIf}
  ${EndIf}
FunctionEnd

; -------------------------------------------------------------- uninstall

Var RemoveMaps
Var MapsCheckbox

Function un.onInit
  SetShellVarContext current
  !insertmacro PLEXORA_CLAIM_SETUP
  StrCpy $RemoveMaps ${BST_UNCHECKED}
FunctionEnd

; The maps stay unless the user ticks the box here; a silent uninstall never
; shows it and keeps them.
Function un.MapsPage
  ${IfNot} ${FileExists} "${PLEXORA_DATA_FOLDER}\*.*"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Ваши карты" "Оставить карты или удалить их вместе с Plexora"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "Карты, добавленные в Plexora, хранятся в папке$\r$\n${PLEXORA_DATA_FOLDER}$\r$\n$\r$\nЕсли их оставить, они снова появятся, когда Plexora будет установлена ещё раз."
  Pop $0
  ${NSD_CreateCheckbox} 0 56u 100% 12u "Удалить и мои карты (вернуть их будет нельзя)"
  Pop $MapsCheckbox
  ${NSD_SetState} $MapsCheckbox $RemoveMaps
  nsDialogs::Show
FunctionEnd

Function un.MapsPageLeave
  ${NSD_GetState} $MapsCheckbox $RemoveMaps
FunctionEnd

Section "Uninstall"
  Call un.ClosePlexora
  Delete "$INSTDIR\plexora.exe"
  ${If} ${FileExists} "$INSTDIR\plexora.exe"
    !insertmacro PLEXORA_FAIL "Не удалось удалить «$INSTDIR\plexora.exe». Закройте Plexora и запустите удаление снова."
  ${EndIf}
  Call un.UnregisterPlexora
  ; plexora.exe is gone, so nothing holds its loader any more.
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\COPYRIGHT.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else the user keeps in the folder stays.
  RMDir $INSTDIR
  ${If} $RemoveMaps == ${BST_CHECKED}
    RMDir /r "${PLEXORA_DATA_FOLDER}"
    ${If} ${FileExists} "${PLEXORA_DATA_FOLDER}\*.*"
      DetailPrint "Не все карты удалось удалить: папка ${PLEXORA_DATA_FOLDER} осталась."
      MessageBox MB_OK|MB_ICONEXCLAMATION "Plexora удалена, но не все карты удалось удалить: папка$\r$\n${PLEXORA_DATA_FOLDER}$\r$\nосталась. Её можно удалить вручную." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd
