; The setup program's own options and the arguments it hands to Plexora.
;
;   /P       passive: progress only, asks nothing
;   /R       start Plexora once it is installed
;   /UPDATE  replace the installed copy where it is, closing it if it runs
;   /ARGS …  everything after this word goes, as written, to the Plexora that
;            /R (or the finish page) starts
;
; NSIS keeps at most NSIS_MAX_STRLEN (1024) characters of its command line,
; and Plexora's arguments may be longer (several paths of more than 260
; characters): so they are never copied into a variable. $PlexoraArguments
; points into the process's own command line, and StartPlexora builds the new
; command line in memory of its own.

Var Passive
Var Relaunch
Var Update
; Points to the first character after "/ARGS " in GetCommandLineW's text, or
; is 0 when there is no /ARGS.
Var PlexoraArguments
; The options before /ARGS (all of them when there is none).
Var SetupOptions
; The working folder this program was started in: Plexora gets it back, so
; that relative paths among its arguments mean what they meant.
Var StartFolder

; Reads the options; call once from .onInit.
Function ReadCommandLine
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $PlexoraArguments 0
  System::Call 'kernel32::GetCurrentDirectoryW(i ${NSIS_MAX_STRLEN}, w .r0)'
  StrCpy $StartFolder $0

  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'shlwapi::PathGetArgsW(p r0) p .r0'
  ; The first word "/ARGS" (whole word: a blank or the start before it, a
  ; blank or the end after it).
  StrCpy $1 $0
  ${Do}
    System::Call 'shlwapi::StrStrIW(p r1, w "/ARGS") p .r2'
    ${If} $2 P= 0
      ${Break}
    ${EndIf}
    StrCpy $3 " "
    ${If} $2 P<> $0
      IntPtrOp $4 $2 - 2
      System::Call '*$4(&w1 .r3)'
    ${EndIf}
    IntPtrOp $4 $2 + 10
    System::Call '*$4(&w1 .r4)'
    ${If} $4 == ""
      StrCpy $4 " "
    ${EndIf}
    ${If} $3 == " "
    ${AndIf} $4 == " "
      ; $3: the options' length in characters, cut to what a variable holds.
      IntPtrOp $3 $2 - $0
      IntOp $3 $3 / 2
      IntOp $3 $3 + 1
      ${If} $3 > ${NSIS_MAX_STRLEN}
        StrCpy $3 ${NSIS_MAX_STRLEN}
      ${EndIf}
      System::Call 'kernel32::lstrcpynW(w .r3, p r0, i r3)'
      StrCpy $SetupOptions $3
      IntPtrOp $2 $2 + 10
      ${Do}
        System::Call '*$2(&w1 .r4)'
        ${If} $4 != " "
          ${Break}
        ${EndIf}
        IntPtrOp $2 $2 + 2
      ${Loop}
      StrCpy $PlexoraArguments $2
      ${Break}
    ${EndIf}
    IntPtrOp $1 $2 + 10
  ${Loop}
  ${If} $PlexoraArguments P= 0
    System::Call 'kernel32::lstrcpynW(w .r3, p r0, i ${NSIS_MAX_STRLEN})'
    StrCpy $SetupOptions $3
  ${EndIf}

  Push "/P"
  Call HasOption
  Pop $Passive
  Push "/R"
  Call HasOption
  Pop $Relaunch
  Push "/UPDATE"
  Call HasOption
  Pop $Update
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Takes a word from the stack and leaves 1 there when it is one of the
; options before /ARGS, 0 otherwise (letters in either case).
Function HasOption
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 " $0 "
  StrCpy $1 " $SetupOptions "
  StrLen $2 $0
  StrCpy $3 0
  ${Do}
    StrCpy $4 $1 $2 $3
    ${If} $4 == $0
      StrCpy $0 1
      ${Break}
    ${ElseIf} $4 == ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Starts the installed Plexora with the arguments after /ARGS, in the folder
; this program was started in (or the install folder, when that one is gone).
; A failure is shown in the details only: Plexora is installed all the same.
Function StartPlexora
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $0 $StartFolder
  ${If} $0 == ""
  ${OrIfNot} ${FileExists} "$0\*.*"
    StrCpy $0 $INSTDIR
  ${EndIf}
  ; The command line: the program in quotes, a blank, the arguments as given.
  StrCpy $1 '"$INSTDIR\plexora.exe"'
  StrLen $2 $1
  StrCpy $3 0
  ${If} $PlexoraArguments P<> 0
    System::Call 'kernel32::lstrlenW(p $PlexoraArguments) i .r3'
  ${EndIf}
  IntOp $2 $2 + $3
  IntOp $2 $2 + 2
  IntOp $2 $2 * 2
  System::Alloc $2
  Pop $2
  System::Call 'kernel32::lstrcpyW(p r2, w r1)'
  ${If} $PlexoraArguments P<> 0
    System::Call 'kernel32::lstrcatW(p r2, w " ")'
    System::Call 'kernel32::lstrcatW(p r2, p $PlexoraArguments)'
  ${EndIf}
  ; STARTUPINFOW (104 bytes, its size first) and PROCESS_INFORMATION (24).
  System::Alloc 104
  Pop $3
  System::Call '*$3(i 104)'
  System::Alloc 24
  Pop $4
  ; CREATE_NO_WINDOW: no console window beside Plexora's own, should its
  ; program be built for the console subsystem.
  System::Call 'kernel32::CreateProcessW(w "$INSTDIR\plexora.exe", p r2, p 0, p 0, i 0, i 0x08000000, p 0, w r0, p r3, p r4) i .r5 ?e'
  Pop $6
  ${If} $5 <> 0
    System::Call '*$4(p .r5, p .r7)'
    System::Call 'kernel32::CloseHandle(p r5)'
    System::Call 'kernel32::CloseHandle(p r7)'
  ${Else}
    Push $6
    Call SystemErrorText
    Pop $6
    DetailPrint "Не удалось запустить Plexora: $6"
  ${EndIf}
  System::Free $2
  System::Free $3
  System::Free $4
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
