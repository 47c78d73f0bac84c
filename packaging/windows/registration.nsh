; What makes the installed files an installed program, all for the current
; user (HKCU, the user's Start menu): the Start menu shortcut, the entry in
; "Apps & features" and "Open with" for PDF files. Plexora joins the PDF's
; open-with list and never takes the default: the user chooses that.

!define PLEXORA_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ru.plexora.viewer"
; Plexora as an application the shell knows by its program's name.
!define PLEXORA_APPLICATION_KEY "Software\Classes\Applications\plexora.exe"
; The file type Plexora offers for PDF files in "Open with".
!define PLEXORA_PROGID "Plexora.pdf"
!define PLEXORA_PROGID_KEY "Software\Classes\${PLEXORA_PROGID}"
!define PLEXORA_PDF_KEY "Software\Classes\.pdf"
!define PLEXORA_SHORTCUT "$SMPROGRAMS\Plexora.lnk"
; SHCNE_ASSOCCHANGED: the shell reads the associations again.
!define PLEXORA_NOTIFY_ASSOCIATIONS "System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'"

; Writes it all; the error flag is set when anything failed.
Function RegisterPlexora
  Push $0
  Push $1
  Push $2
  ClearErrors
  SetOutPath $INSTDIR
  CreateShortcut "${PLEXORA_SHORTCUT}" "$INSTDIR\plexora.exe" "" "$INSTDIR\plexora.exe" 0 SW_SHOWNORMAL "" \
    "Просмотр карт градостроительного зонирования"

  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "DisplayName" "Plexora"
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "DisplayVersion" "${PLEXORA_VERSION}"
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "Publisher" "Plexora"
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plexora.exe,0"
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${PLEXORA_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${PLEXORA_UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${PLEXORA_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${PLEXORA_UNINSTALL_KEY}" "NoRepair" 1

  WriteRegStr HKCU "${PLEXORA_APPLICATION_KEY}" "FriendlyAppName" "Plexora"
  WriteRegStr HKCU "${PLEXORA_APPLICATION_KEY}\SupportedTypes" ".pdf" ""
  WriteRegStr HKCU "${PLEXORA_APPLICATION_KEY}\DefaultIcon" "" "$INSTDIR\plexora.exe,0"
  WriteRegStr HKCU "${PLEXORA_APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\plexora.exe" "%1"'

  WriteRegStr HKCU "${PLEXORA_PROGID_KEY}" "" "Документ PDF"
  WriteRegStr HKCU "${PLEXORA_PROGID_KEY}\DefaultIcon" "" "$INSTDIR\plexora.exe,0"
  WriteRegStr HKCU "${PLEXORA_PROGID_KEY}\shell\open\command" "" '"$INSTDIR\plexora.exe" "%1"'
  WriteRegStr HKCU "${PLEXORA_PDF_KEY}\OpenWithProgids" "${PLEXORA_PROGID}" ""
  WriteRegStr HKCU "${PLEXORA_PDF_KEY}\OpenWithList\plexora.exe" "" ""
  ${PLEXORA_NOTIFY_ASSOCIATIONS}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!macro PLEXORA_UNREGISTER un
; Removes only what RegisterPlexora wrote: other programs' entries under .pdf
; stay as they are.
Function ${un}UnregisterPlexora
  Delete "${PLEXORA_SHORTCUT}"
  DeleteRegKey HKCU "${PLEXORA_UNINSTALL_KEY}"
  DeleteRegKey HKCU "${PLEXORA_APPLICATION_KEY}"
  DeleteRegKey HKCU "${PLEXORA_PROGID_KEY}"
  DeleteRegValue HKCU "${PLEXORA_PDF_KEY}\OpenWithProgids" "${PLEXORA_PROGID}"
  DeleteRegKey HKCU "${PLEXORA_PDF_KEY}\OpenWithList\plexora.exe"
  ${PLEXORA_NOTIFY_ASSOCIATIONS}
FunctionEnd
!macroend
