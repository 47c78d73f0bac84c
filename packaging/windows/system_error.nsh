; The system's own text for an error code, in the system's language.

!macro PLEXORA_SYSTEM_ERROR_TEXT un
; Takes an error code from the stack and leaves its text there (the code
; itself when the system has none).
Function ${un}SystemErrorText
  Exch $0
  Push $1
  Push $2
  ; FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
  System::Call 'kernel32::FormatMessageW(i 0x1200, p 0, i r0, i 0, w .r1, i ${NSIS_MAX_STRLEN}, p 0) i .r2'
  ${If} $2 = 0
    StrCpy $0 "ошибка $0"
  ${Else}
    ; Without the line break the system ends its texts with.
    ${Do}
      StrCpy $2 $1 1 -1
      ${If} $2 == "$\r"
      ${OrIf} $2 == "$\n"
      ${OrIf} $2 == " "
        StrCpy $1 $1 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    StrCpy $0 $1
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
