; Closing the Plexora that runs from the install folder before its files are
; replaced or removed. A running copy is a process whose program is
; $INSTDIR\plexora.exe; it is asked to close the way its window's close
; button does (WM_CLOSE to its visible main windows), then waited for. A copy
; that is still there after the wait fails the install clearly: its files are
; never pulled from under it.

; How long the copies get to close: an update's copy is already ending, but a
; window may be finishing a conversion or asking its user first.
!define PLEXORA_CLOSE_WAIT_SECONDS 30

!macro PLEXORA_RUNNING_COPIES un

; $R0 says what to do with each running copy: "count", "ask" (to close) or
; "wait" (up to 250 ms for it to end). $R1 receives how many were found.
Function ${un}VisitRunningCopies
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  StrCpy $R1 0
  ; Paths are compared in their long form, case aside (StrCmp ignores case).
  System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR\plexora.exe", w .r0, i ${NSIS_MAX_STRLEN}) i .r1'
  ${If} $1 = 0
    StrCpy $0 "$INSTDIR\plexora.exe"
  ${EndIf}
  ; TH32CS_SNAPPROCESS
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r2'
  ${If} $2 != -1
    ; PROCESSENTRY32W: 568 bytes, its size first, the process id at byte 8.
    System::Alloc 568
    Pop $3
    System::Call '*$3(i 568)'
    System::Call 'kernel32::Process32FirstW(p r2, p r3) i .r4'
    ${DoWhile} $4 <> 0
      System::Call '*$3(i, i, i .r5)'
      ; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
      System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i r5) p .r6'
      ${If} $6 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
        ${If} $8 <> 0
          System::Call 'kernel32::GetLongPathNameW(w r7, w .r9, i ${NSIS_MAX_STRLEN}) i .r8'
          ${If} $8 = 0
            StrCpy $9 $7
          ${EndIf}
          ${If} $9 == $0
            IntOp $R1 $R1 + 1
            ${If} $R0 == "ask"
              Push $5
              Call ${un}AskToClose
            ${ElseIf} $R0 == "wait"
              System::Call 'kernel32::WaitForSingleObject(p r6, i 250)'
            ${EndIf}
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r6)'
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r2, p r3) i .r4'
    ${Loop}
    System::Free $3
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Takes a process id from the stack and posts WM_CLOSE to each of its
; visible top-level windows that no other window owns: its main windows, not
; its helpers.
Function ${un}AskToClose
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r1, p 0, p 0) p .r1'
    ${If} $1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    ${If} $2 = $0
      System::Call 'user32::IsWindowVisible(p r1) i .r3'
      ; GW_OWNER
      System::Call 'user32::GetWindow(p r1, i 4) p .r4'
      ${If} $3 <> 0
      ${AndIf} $4 P= 0
        System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Leaves no Plexora running from the install folder, or fails the install:
; asks first in an interactive run, closes without asking when passive,
; silent or updating.
Function ${un}ClosePlexora
  Push $0
  Push $1
  Push $R0
  Push $R1
  StrCpy $R0 "count"
  Call ${un}VisitRunningCopies
  ${If} $R1 > 0
    ${IfNot} ${Silent}
    ${AndIf} $Passive != 1
    ${AndIf} $Update != 1
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION "Plexora сейчас открыта. Программа закроет её, чтобы продолжить." IDOK close
      !insertmacro PLEXORA_FAIL "Plexora открыта, и её не закрыли. Ничего не изменено."
    ${EndIf}
  close:
    DetailPrint "Закрываем открытую Plexora…"
    StrCpy $R0 "ask"
    Call ${un}VisitRunningCopies
    System::Call 'kernel32::GetTickCount() i .r0'
    StrCpy $R0 "wait"
    ${Do}
      Call ${un}VisitRunningCopies
      ${If} $R1 = 0
        ${Break}
      ${EndIf}
      System::Call 'kernel32::GetTickCount() i .r1'
      IntOp $1 $1 - $0
      IntOp $1 $1 / 1000
      ${If} $1 >= ${PLEXORA_CLOSE_WAIT_SECONDS}
        !insertmacro PLEXORA_FAIL "Plexora не закрылась за ${PLEXORA_CLOSE_WAIT_SECONDS} секунд. Закройте её сами и запустите программу снова. Ничего не изменено."
      ${EndIf}
    ${Loop}
  ${EndIf}
  Pop $R1
  Pop $R0
  Pop $1
  Pop $0
FunctionEnd

!macroend
