; Chrome's and Edge's machine policies that let the listed sites reach the
; loopback address without a prompt: LoopbackNetworkAllowedForUrls, and
; LocalNetworkAccessAllowedForUrls for the versions before it. Each is a
; list key whose values "1", "2", ... hold one URL pattern each, shared with
; whatever else manages these browsers. Every entry written here is noted in
; PENDING_KEY (value name "<key>\<value name>", data the origin), which
; becomes WRITTEN_KEY when the install succeeds; removal deletes only an
; entry that still holds what was written.

!define CHROME_KEY "Software\Policies\Google\Chrome"
!define EDGE_KEY "Software\Policies\Microsoft\Edge"

; WritePolicyEntry(list key, origin): adds it unless the list has it already.
Function WritePolicyEntry
  Exch $1  ; origin
  Exch
  Exch $0  ; list key
  Push $2
  Push $3
  Push $4
  ; already listed (by us earlier or by someone else): leave it
  StrCpy $2 0
  scan:
    ClearErrors
    EnumRegValue $3 HKLM $0 $2
    IfErrors free
    StrCmp $3 "" free
    ReadRegStr $4 HKLM $0 $3
    StrCmp $4 $1 done
    IntOp $2 $2 + 1
    Goto scan
  free:
  ; the first unused number (a value of any type counts as used)
  StrCpy $2 1
  next:
    Push $0
    Push $2
    Call ValueExists
    Pop $3
    ${If} $3 == "1"
      IntOp $2 $2 + 1
      Goto next
    ${EndIf}
  ClearErrors
  WriteRegStr HKLM $0 $2 $1
  ${If} ${Errors}
    ${FAIL} "cannot write the policy $0\$2"
  ${EndIf}
  WriteRegStr HKLM "${PENDING_KEY}" "$0\$2" $1
  ${LOG} "Policy $0\$2 = $1"
  done:
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd

; ValueExists(key, name): "1" when the value exists, of whatever type.
Function ValueExists
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  StrCpy $2 0
  loop:
    ClearErrors
    EnumRegValue $3 HKLM $0 $2
    IfErrors no
    StrCmp $3 "" no
    StrCmp $3 $1 yes
    IntOp $2 $2 + 1
    Goto loop
  yes:
    StrCpy $2 "1"
    Goto done
  no:
    StrCpy $2 "0"
  done:
  Pop $3
  Exch $2
  Exch
  Pop $0
  Exch
  Pop $1
FunctionEnd

; WritePolicies(comma-separated origins)
Function WritePolicies
  Exch $0
  Push $1
  Push $2
  loop:
    StrCmp $0 "" done
    Push $0
    Push ","
    Call IndexOf
    Pop $2
    ${If} $2 < 0
      StrCpy $1 $0
      StrCpy $0 ""
    ${Else}
      StrCpy $1 $0 $2
      IntOp $2 $2 + 1
      StrCpy $0 $0 "" $2
    ${EndIf}
    Push "${CHROME_KEY}\LoopbackNetworkAllowedForUrls"
    Push $1
    Call WritePolicyEntry
    Push "${CHROME_KEY}\LocalNetworkAccessAllowedForUrls"
    Push $1
    Call WritePolicyEntry
    Push "${EDGE_KEY}\LoopbackNetworkAllowedForUrls"
    Push $1
    Call WritePolicyEntry
    Push "${EDGE_KEY}\LocalNetworkAccessAllowedForUrls"
    Push $1
    Call WritePolicyEntry
    Goto loop
  done:
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The pending entries join the record of what the installer wrote.
Function KeepPolicies
  Push $0
  Push $1
  loop:
    ClearErrors
    EnumRegValue $0 HKLM "${PENDING_KEY}" 0
    IfErrors done
    StrCmp $0 "" done
    ReadRegStr $1 HKLM "${PENDING_KEY}" $0
    WriteRegStr HKLM "${WRITTEN_KEY}" $0 $1
    DeleteRegValue HKLM "${PENDING_KEY}" $0
    Goto loop
  done:
  DeleteRegKey HKLM "${PENDING_KEY}"
  Pop $1
  Pop $0
FunctionEnd

!macro POLICY_REMOVAL un
; RemovePolicies(record key): deletes each recorded entry that still holds
; the recorded origin, then the list key if that left it empty, then the
; record.
Function ${un}RemovePolicies
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  loop:
    ClearErrors
    EnumRegValue $1 HKLM $0 0
    IfErrors done
    StrCmp $1 "" done
    ReadRegStr $2 HKLM $0 $1
    ; "<list key>\<number>": split at the last "\"
    StrLen $3 $1
    back:
      IntOp $3 $3 - 1
      StrCpy $4 $1 1 $3
      StrCmp $4 "\" 0 back
    StrCpy $4 $1 $3
    IntOp $3 $3 + 1
    StrCpy $5 $1 "" $3
    ReadRegStr $3 HKLM $4 $5
    ${If} $3 == $2
      DeleteRegValue HKLM $4 $5
      ${LOG} "Removed the policy $4\$5 ($2)."
    ${EndIf}
    DeleteRegKey /ifempty HKLM $4
    DeleteRegValue HKLM $0 $1
    Goto loop
  done:
  DeleteRegKey HKLM $0
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro POLICY_REMOVAL ""
!insertmacro POLICY_REMOVAL "un."
