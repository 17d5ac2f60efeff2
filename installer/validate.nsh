; Checks of the installer's parameters. Each function takes its text on the
; stack and leaves "1" (valid) or "0". What passes consists only of the
; characters named here, so nothing that reaches sc, icacls or the registry
; can carry a quote, a blank or a shell character.

!define DIGITS "0123456789"
!define HEX "0123456789abcdefABCDEF"
!define HOST_CHARS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"

; IndexOf(text, needle): the first index of needle, or -1; case-sensitive.
Function IndexOf
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  StrLen $3 $1
  StrCpy $2 0
  loop:
    StrCpy $4 $0 $3 $2
    StrCmpS $4 $1 found
    StrCmp $4 "" notfound
    IntOp $2 $2 + 1
    Goto loop
  notfound:
    StrCpy $2 -1
  found:
  Pop $4
  Pop $3
  Exch $2
  Exch
  Pop $0
  Exch
  Pop $1
FunctionEnd

; CountOf(text, character)
Function CountOf
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  StrCpy $2 0
  StrCpy $3 0
  loop:
    StrCpy $4 $0 1 $2
    StrCmp $4 "" done
    StrCmpS $4 $1 0 +2
    IntOp $3 $3 + 1
    IntOp $2 $2 + 1
    Goto loop
  done:
  StrCpy $2 $3
  Pop $4
  Pop $3
  Exch $2
  Exch
  Pop $0
  Exch
  Pop $1
FunctionEnd

; AllIn(text, set): "1" when the text is not empty and has only characters of set.
Function AllIn
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  StrLen $3 $0
  System::Call 'shlwapi::StrSpnW(w r0, w r1) i .r2'
  ${If} $3 > 0
  ${AndIf} $2 = $3
    StrCpy $2 "1"
  ${Else}
    StrCpy $2 "0"
  ${EndIf}
  Pop $3
  Exch $2
  Exch
  Pop $0
  Exch
  Pop $1
FunctionEnd

; 1 to 65535, plain decimal digits without a leading zero (NSIS would read
; one as octal).
Function IsPort
  Exch $0
  Push $1
  Push $2
  Push $0
  Push "${DIGITS}"
  Call AllIn
  Pop $1
  StrLen $2 $0
  ${If} $1 == "1"
  ${AndIf} $2 <= 5
    StrCpy $1 $0 1
    ${If} $1 == "0"
      StrCpy $1 "0"
    ${ElseIf} $0 > 65535
      StrCpy $1 "0"
    ${Else}
      StrCpy $1 "1"
    ${EndIf}
  ${Else}
    StrCpy $1 "0"
  ${EndIf}
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Four decimal parts of 0 to 255, no leading zeros (some resolvers read them
; as octal).
Function IsIPv4
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 "0"
  Push $0
  Push "${DIGITS}."
  Call AllIn
  Pop $1
  ${If} $1 != "1"
    Goto done
  ${EndIf}
  Push $0
  Push "."
  Call CountOf
  Pop $1
  ${If} $1 != 3
    Goto done
  ${EndIf}
  StrCpy $1 "$0."
  part:
    StrCmp $1 "" good
    Push $1
    Push "."
    Call IndexOf
    Pop $2
    StrCpy $3 $1 $2
    IntOp $2 $2 + 1
    StrCpy $1 $1 "" $2
    StrLen $2 $3
    ${If} $2 < 1
    ${OrIf} $2 > 3
      Goto done
    ${EndIf}
    StrCpy $2 $3 1
    ${If} $2 == "0"
    ${AndIf} $3 != "0"
      Goto done
    ${EndIf}
    ${If} $3 > 255
      Goto done
    ${EndIf}
    Goto part
  good:
  StrCpy $4 "1"
  done:
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; A host name as RFC 1123 has it (labels of letters, digits and inner
; hyphens, each 1-63 long, 253 in all), or an IPv4 address. A name of digits
; and dots only must be a full IPv4 address: "42" or "10.5" are not names.
Function IsHostName
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 "0"
  StrLen $1 $0
  ${If} $1 < 1
  ${OrIf} $1 > 253
    Goto done
  ${EndIf}
  Push $0
  Push "${DIGITS}."
  Call AllIn
  Pop $1
  ${If} $1 == "1"
    Push $0
    Call IsIPv4
    Pop $4
    Goto done
  ${EndIf}
  Push $0
  Push "${HOST_CHARS}"
  Call AllIn
  Pop $1
  ${If} $1 != "1"
    Goto done
  ${EndIf}
  StrCpy $1 "$0."
  label:
    StrCmp $1 "" good
    Push $1
    Push "."
    Call IndexOf
    Pop $2
    StrCpy $3 $1 $2
    IntOp $2 $2 + 1
    StrCpy $1 $1 "" $2
    StrLen $2 $3
    ${If} $2 < 1
    ${OrIf} $2 > 63
      Goto done
    ${EndIf}
    StrCpy $2 $3 1
    ${If} $2 == "-"
      Goto done
    ${EndIf}
    StrCpy $2 $3 1 -1
    ${If} $2 == "-"
      Goto done
    ${EndIf}
    Goto label
  good:
  StrCpy $4 "1"
  done:
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; RFC 4291 text form: up to eight groups of 1-4 hex digits, at most one
; "::", an IPv4 address in place of the last two groups. No zone.
Function IsIPv6
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 "0"
  StrLen $1 $0
  ${If} $1 < 2
  ${OrIf} $1 > 45
    Goto done
  ${EndIf}
  Push $0
  Push "${HEX}:."
  Call AllIn
  Pop $1
  ${If} $1 != "1"
    Goto done
  ${EndIf}
  Push $0
  Push ":::"
  Call IndexOf
  Pop $1
  ${If} $1 >= 0
    Goto done
  ${EndIf}
  ; at most one "::"
  Push $0
  Push "::"
  Call IndexOf
  Pop $5
  ${If} $5 >= 0
    IntOp $1 $5 + 2
    StrCpy $1 $0 "" $1
    Push $1
    Push "::"
    Call IndexOf
    Pop $1
    ${If} $1 >= 0
      Goto done
    ${EndIf}
  ${EndIf}
  ; a single ':' cannot begin or end it
  StrCpy $1 $0 1
  StrCpy $2 $0 2
  ${If} $1 == ":"
  ${AndIf} $2 != "::"
    Goto done
  ${EndIf}
  StrCpy $1 $0 1 -1
  StrCpy $2 $0 2 -2
  ${If} $1 == ":"
  ${AndIf} $2 != "::"
    Goto done
  ${EndIf}
  ; the groups; $4 counts them
  StrCpy $4 0
  StrCpy $1 "$0:"
  group:
    StrCmp $1 "" counted
    Push $1
    Push ":"
    Call IndexOf
    Pop $2
    StrCpy $3 $1 $2
    IntOp $2 $2 + 1
    StrCpy $1 $1 "" $2
    StrCmp $3 "" group
    Push $3
    Push "."
    Call IndexOf
    Pop $2
    ${If} $2 >= 0
      ; only the last group may be an IPv4 address
      ${If} $1 != ""
        Goto done
      ${EndIf}
      Push $3
      Call IsIPv4
      Pop $2
      ${If} $2 != "1"
        Goto done
      ${EndIf}
      IntOp $4 $4 + 2
    ${Else}
      StrLen $2 $3
      ${If} $2 > 4
        Goto done
      ${EndIf}
      IntOp $4 $4 + 1
    ${EndIf}
    Goto group
  counted:
  ${If} $5 >= 0
    ${If} $4 > 7
      Goto done
    ${EndIf}
  ${ElseIf} $4 != 8
    Goto done
  ${EndIf}
  StrCpy $6 "1"
  done:
  StrCpy $0 $6
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; An IPv4 or IPv6 literal or a host name.
Function IsAddress
  Exch $0
  Push $1
  Push $0
  Push ":"
  Call IndexOf
  Pop $1
  Push $0
  ${If} $1 >= 0
    Call IsIPv6
  ${Else}
    Call IsHostName
  ${EndIf}
  Pop $0
  Pop $1
  Exch $0
FunctionEnd

; https://host or https://host:port, host a name, an IPv4 address or an
; IPv6 address in brackets; nothing after (no path, no trailing "/").
Function IsHttpsOrigin
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 "0"
  StrCpy $1 $0 8
  StrCmpS $1 "https://" 0 done
  StrCpy $1 $0 "" 8
  StrCpy $2 $1 1
  ${If} $2 == "["
    Push $1
    Push "]"
    Call IndexOf
    Pop $3
    ${If} $3 < 0
      Goto done
    ${EndIf}
    IntOp $2 $3 - 1
    StrCpy $2 $1 $2 1
    IntOp $3 $3 + 1
    StrCpy $1 $1 "" $3
    Push $2
    Call IsIPv6
    Pop $2
    ${If} $2 != "1"
      Goto done
    ${EndIf}
  ${Else}
    Push $1
    Push ":"
    Call IndexOf
    Pop $3
    ${If} $3 < 0
      StrCpy $2 $1
      StrCpy $1 ""
    ${Else}
      StrCpy $2 $1 $3
      StrCpy $1 $1 "" $3
    ${EndIf}
    Push $2
    Call IsHostName
    Pop $2
    ${If} $2 != "1"
      Goto done
    ${EndIf}
  ${EndIf}
  ; what is left: nothing, or ":port"
  ${If} $1 != ""
    StrCpy $2 $1 1
    ${If} $2 != ":"
      Goto done
    ${EndIf}
    StrCpy $1 $1 "" 1
    Push $1
    Call IsPort
    Pop $2
    ${If} $2 != "1"
      Goto done
    ${EndIf}
  ${EndIf}
  StrCpy $4 "1"
  done:
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
