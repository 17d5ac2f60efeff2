; The per-machine installer of the Halvora ZPL print agent: the .exe in
; %ProgramFiles%, the Windows service HalvoraPrintAgent, the printer defaults
; and the browser policies. Built by scripts/build-installer.sh:
;   makensis -DVERSION=1.1.3 -DAGENT_EXE=... -DOUTFILE=... HalvoraPrintAgent.nsi
;
; Parameters (all checked before anything changes):
;   /PRINTER=host[:port]   writes the defaults file (IPv6 with a port: [addr]:port)
;   /PORT=n                ZPL_PORT in the service's own environment
;   /ALLOW_ORIGIN=https://site[,https://other]   repeatable
;   /S                     silent; exit code 0 on success
; Exit codes: 0 done, 1 cancelled, 2 bad parameters or a newer version
; installed (nothing changed), 3 the installation failed and was rolled back.
; Every run writes %TEMP%\HalvoraPrintAgent-setup.log.
;
; Uninstaller: uninstall.exe [/S] [/PURGE]; /PURGE also removes the defaults
; file and the log.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined (use scripts/build-installer.sh)"
!endif
!ifndef AGENT_EXE
  !error "AGENT_EXE is not defined (use scripts/build-installer.sh)"
!endif
!ifndef OUTFILE
  !define OUTFILE "HalvoraPrintAgent-${VERSION}-setup.exe"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include x64.nsh

!define PRODUCT "Halvora ZPL print agent"
!define PUBLISHER "Halvora"
!define SERVICE "HalvoraPrintAgent"
!define EXE "zpl_lan_print_server.exe"
!define CONFIG "zpl_agent_config.json"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraPrintAgent"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\HalvoraPrintAgent"
; What this installer wrote into lists that others share (browser policies),
; so that the uninstaller removes exactly that.
!define STATE_KEY "Software\Halvora\PrintAgent"
!define WRITTEN_KEY "Software\Halvora\PrintAgent\WrittenPolicies"
!define PENDING_KEY "Software\Halvora\PrintAgent\PendingPolicies"
; Well-known SIDs, so that no account name depends on the system's language.
!define SID_SYSTEM "*S-1-5-18"
!define SID_ADMINS "*S-1-5-32-544"
!define SID_USERS "*S-1-5-32-545"
!define SID_LOCAL_SERVICE "*S-1-5-19"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Halvora\PrintAgent"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage instfiles

Var Log
Var PrinterHost
Var PrinterPort
Var ServicePort
Var Origins
Var DataDir
Var Upgrade
Var Failure
; What this run changed, for the roll-back.
Var DidCopyExe
Var DidBackupExe
Var DidCreateService
Var DidWriteConfig
Var HadConfig
Var DidEnvironment
Var OldEnvBuffer
Var OldEnvType
Var OldEnvSize
Var DidStopService
Var DidDataDir
Var DidUninstEntry


!macro LOG text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.Log
  !else
    Call Log
  !endif
!macroend
!define LOG "!insertmacro LOG"

Function Log
  Exch $0
  DetailPrint "$0"
  ${If} $Log != ""
    FileWrite $Log "$0$\r$\n"
  ${EndIf}
  Pop $0
FunctionEnd

; Ends before anything is changed: the reason in the log and on screen.
Function RefuseParameters
  Exch $0
  ${LOG} "error: $0"
  ${LOG} "Nothing was changed."
  MessageBox MB_ICONSTOP|MB_OK "$0$\r$\n$\r$\nNothing was changed." /SD IDOK
  FileClose $Log
  SetErrorLevel 2
  Quit
FunctionEnd
!macro REFUSE text
  Push `${text}`
  Call RefuseParameters
!macroend
!define REFUSE "!insertmacro REFUSE"

; Splits the command line at blanks. A parameter's value cannot hold one
; (nothing valid does), and NSIS's own /D= comes last and may.
Function ParseParameters
  ${GetParameters} $R0
  StrCpy $Origins ""
  StrCpy $PrinterHost ""
  StrCpy $PrinterPort ""
  StrCpy $ServicePort ""
  StrCpy $R9 "0"  ; /PRINTER seen
  StrCpy $R8 "0"  ; /PORT seen
  loop:
    ; skip blanks
    StrCpy $R1 $R0 1
    StrCmp $R1 " " 0 +3
      StrCpy $R0 $R0 "" 1
      Goto loop
    StrCmp $R0 "" done
    ; one token
    StrCpy $R2 0
    token_end:
      StrCpy $R1 $R0 1 $R2
      StrCmp $R1 "" +3
      StrCmp $R1 " " +2
      IntOp $R2 $R2 + 1
      StrCmp $R1 "" +2
      StrCmp $R1 " " 0 token_end
    StrCpy $R3 $R0 $R2
    StrCpy $R0 $R0 "" $R2
    ; a token in quotes: "/PRINTER=..."
    StrCpy $R1 $R3 1
    ${If} $R1 == '"'
      StrCpy $R3 $R3 "" 1
      StrCpy $R1 $R3 1 -1
      ${If} $R1 == '"'
        StrCpy $R3 $R3 -1
      ${EndIf}
    ${EndIf}
    StrCpy $R4 $R3 9
    StrCpy $R5 $R3 6
    StrCpy $R6 $R3 14
    StrCpy $R7 $R3 3
    ${If} $R4 == "/PRINTER="
      ${If} $R9 == "1"
        ${REFUSE} "/PRINTER is given twice."
      ${EndIf}
      StrCpy $R9 "1"
      StrCpy $R3 $R3 "" 9
      Push $R3
      Call ParsePrinter
    ${ElseIf} $R5 == "/PORT="
      ${If} $R8 == "1"
        ${REFUSE} "/PORT is given twice."
      ${EndIf}
      StrCpy $R8 "1"
      StrCpy $R3 $R3 "" 6
      Push $R3
      Call IsPort
      Pop $R1
      ${If} $R1 != "1"
        ${REFUSE} "/PORT=$R3 is not a port: use a number from 1 to 65535."
      ${EndIf}
      StrCpy $ServicePort $R3
    ${ElseIf} $R6 == "/ALLOW_ORIGIN="
      StrCpy $R3 $R3 "" 14
      Push $R3
      Call AddOrigins
    ${ElseIf} $R7 == "/D="
      Goto done  ; the installation folder, handled by NSIS
    ${ElseIf} $R3 == "/S"
    ${ElseIf} $R3 == "/NCRC"
    ${Else}
      ${REFUSE} "Unknown parameter: $R3$\r$\nKnown: /S /PRINTER=host[:port] /PORT=n /ALLOW_ORIGIN=https://site /D=folder"
    ${EndIf}
    Goto loop
  done:
FunctionEnd

; host, host:port, IPv6, [IPv6]:port
Function ParsePrinter
  Exch $1
  Push $2
  Push $3
  StrCpy $PrinterPort "9100"
  StrCpy $2 $1 1
  ${If} $2 == "["
    Push $1
    Push "]"
    Call IndexOf
    Pop $3
    ${If} $3 < 0
      ${REFUSE} "/PRINTER=$1: a missing ']'."
    ${EndIf}
    IntOp $2 $3 - 1
    StrCpy $PrinterHost $1 $2 1
    IntOp $3 $3 + 1
    StrCpy $2 $1 "" $3
    ${If} $2 != ""
      StrCpy $3 $2 1
      ${If} $3 != ":"
        ${REFUSE} "/PRINTER=$1: only ':port' may follow ']'."
      ${EndIf}
      StrCpy $PrinterPort $2 "" 1
    ${EndIf}
    Push $PrinterHost
    Call IsIPv6
    Pop $2
    ${If} $2 != "1"
      ${REFUSE} "/PRINTER=$1: '$PrinterHost' is not an IPv6 address."
    ${EndIf}
  ${Else}
    Push $1
    Push ":"
    Call CountOf
    Pop $3
    ${If} $3 == 0
      StrCpy $PrinterHost $1
    ${ElseIf} $3 == 1
      Push $1
      Push ":"
      Call IndexOf
      Pop $3
      StrCpy $PrinterHost $1 $3
      IntOp $3 $3 + 1
      StrCpy $PrinterPort $1 "" $3
    ${Else}
      StrCpy $PrinterHost $1  ; IPv6 without a port
    ${EndIf}
    Push $PrinterHost
    Call IsAddress
    Pop $2
    ${If} $2 != "1"
      ${REFUSE} "/PRINTER=$1: '$PrinterHost' is not an IPv4 or IPv6 address or a host name."
    ${EndIf}
  ${EndIf}
  Push $PrinterPort
  Call IsPort
  Pop $2
  ${If} $2 != "1"
    ${REFUSE} "/PRINTER=$1: the port '$PrinterPort' is not a number from 1 to 65535."
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; A comma-separated list; each one a well-formed https:// origin.
Function AddOrigins
  Exch $1
  Push $2
  Push $3
  next:
    Push $1
    Push ","
    Call IndexOf
    Pop $3
    ${If} $3 < 0
      StrCpy $2 $1
      StrCpy $1 ""
    ${Else}
      StrCpy $2 $1 $3
      IntOp $3 $3 + 1
      StrCpy $1 $1 "" $3
    ${EndIf}
    Push $2
    Call IsHttpsOrigin
    Pop $3
    ${If} $3 != "1"
      ${REFUSE} "/ALLOW_ORIGIN: '$2' is not an https:// origin such as https://app.example.com (no path, no wildcard)."
    ${EndIf}
    ${If} $Origins == ""
      StrCpy $Origins $2
    ${Else}
      StrCpy $Origins "$Origins,$2"
    ${EndIf}
    StrCmp $1 "" 0 next
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ; The same folder as the agent's: %ProgramData%\Halvora\PrintAgent.
  ReadEnvStr $DataDir "ProgramData"
  ${If} $DataDir == ""
    StrCpy $DataDir "C:\ProgramData"
  ${EndIf}
  StrCpy $DataDir "$DataDir\Halvora\PrintAgent"
  FileOpen $Log "$TEMP\HalvoraPrintAgent-setup.log" w
  ${LOG} "${PRODUCT} ${VERSION} setup, parameters: $CMDLINE"
  ${IfNot} ${RunningX64}
    ${REFUSE} "This agent needs 64-bit Windows."
  ${EndIf}
  Call ParseParameters
  Call RefuseBesideMsi

  ; An installed copy decides the folder: an upgrade goes where it is.
  StrCpy $Upgrade "0"
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    ReadRegStr $1 HKLM "${UNINST_KEY}" "DisplayVersion"
    ${VersionCompare} $1 "${VERSION}" $2
    ${If} $2 == "1"
      ${REFUSE} "Version $1 is installed, which is newer than ${VERSION}."
    ${EndIf}
    StrCpy $Upgrade "1"
    ${LOG} "Installed: version $1 in $0; this is an upgrade."
  ${EndIf}
  Call ServiceExists
  Pop $0
  ${If} $0 == "1"
    StrCpy $Upgrade "1"
  ${EndIf}
FunctionEnd

Function .onVerifyInstDir
  ; The folder reaches the service's command line inside quotes.
  Push $INSTDIR
  Push '"'
  Call IndexOf
  Pop $0
  IntCmp $0 -1 +2
  Abort
FunctionEnd

; Deletes a file that a process which is ending may still hold.
Function DeleteInUse
  Exch $0
  Push $1
  StrCpy $1 0
  retry:
    Delete "$0"
    ${If} ${FileExists} "$0"
    ${AndIf} $1 < 20
      IntOp $1 $1 + 1
      Sleep 500
      Goto retry
    ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Undoes, in reverse order, what this run did, then ends with exit code 3.
Function RollBack
  ${LOG} "error: $Failure"
  ${LOG} "Rolling back."
  ${If} $DidUninstEntry == "1"
    ${If} $Upgrade != "1"
      DeleteRegKey HKLM "${UNINST_KEY}"
    ${EndIf}
  ${EndIf}
  Push "${PENDING_KEY}"
  Call RemovePolicies
  ${If} $DidEnvironment == "1"
    Call RestoreEnvironment
  ${EndIf}
  ${If} $DidCreateService == "1"
    Call StopService
    Pop $0
    Push "delete ${SERVICE}"
    Call ScCommand
    Pop $0
  ${EndIf}
  ${If} $DidWriteConfig == "1"
    Delete "$DataDir\${CONFIG}"
    ${If} $HadConfig == "1"
      Rename "$DataDir\${CONFIG}.setup-old" "$DataDir\${CONFIG}"
    ${EndIf}
  ${EndIf}
  ${If} $DidDataDir == "1"
    Delete "$DataDir\agent.log"
    Delete "$DataDir\agent.log.1"
    RMDir "$DataDir"
    RMDir "$DataDir\.."
  ${EndIf}
  ${If} $DidCopyExe == "1"
    Push "$INSTDIR\${EXE}"
    Call DeleteInUse
    ${If} $DidBackupExe == "1"
      Rename "$INSTDIR\${EXE}.setup-old" "$INSTDIR\${EXE}"
    ${Else}
      Push "$INSTDIR\uninstall.exe"
      Call DeleteInUse
      SetOutPath "$TEMP"  ; the working folder cannot be removed
      RMDir "$INSTDIR"
      RMDir "$INSTDIR\.."
    ${EndIf}
  ${EndIf}
  ${If} $DidStopService == "1"
    Call StartService
    Pop $0
    ${LOG} "The service as it was: $0"
  ${EndIf}
  ${LOG} "Rolled back; the installation failed."
  MessageBox MB_ICONSTOP|MB_OK "The installation failed: $Failure$\r$\n$\r$\nEverything it changed was undone." /SD IDOK
  FileClose $Log
  SetErrorLevel 3
  Quit
FunctionEnd
!macro FAIL text
  StrCpy $Failure `${text}`
  Call RollBack
!macroend
!define FAIL "!insertmacro FAIL"

!include "validate.nsh"
!include "service.nsh"
!include "policies.nsh"
!include "msi.nsh"

Section "Install"
  SetShellVarContext all
  SetRegView 64

  ; 1. An upgrade first stops the running service, which holds the .exe.
  ${If} $Upgrade == "1"
    Call ServiceExists
    Pop $0
    ${If} $0 == "1"
      Call StopService
      Pop $0
      ${If} $0 != "stopped"
        ${FAIL} "the running service does not stop ($0)"
      ${EndIf}
      StrCpy $DidStopService "1"
      ${LOG} "Service stopped."
    ${EndIf}
  ${EndIf}

  ; 2. The program files.
  SetOutPath "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    Delete "$INSTDIR\${EXE}.setup-old"
    Rename "$INSTDIR\${EXE}" "$INSTDIR\${EXE}.setup-old"
    ${If} ${Errors}
      ${FAIL} "cannot replace $INSTDIR\${EXE}"
    ${EndIf}
    StrCpy $DidBackupExe "1"
  ${EndIf}
  StrCpy $DidCopyExe "1"
  ClearErrors
  File "/oname=${EXE}" "${AGENT_EXE}"
  ${If} ${Errors}
    ${FAIL} "cannot write $INSTDIR\${EXE}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${LOG} "Copied ${EXE} to $INSTDIR."

  ; 3. The data folder: administrators and the system write, everyone reads;
  ; the service account may write its two log files and nothing else.
  ${IfNot} ${FileExists} "$DataDir\*.*"
    StrCpy $DidDataDir "1"
  ${EndIf}
  ClearErrors
  CreateDirectory "$DataDir"
  ${If} ${Errors}
    ${FAIL} "cannot create $DataDir"
  ${EndIf}
  ${IfNot} ${FileExists} "$DataDir\agent.log"
    FileOpen $0 "$DataDir\agent.log" a
    FileClose $0
  ${EndIf}
  ${IfNot} ${FileExists} "$DataDir\agent.log.1"
    FileOpen $0 "$DataDir\agent.log.1" a
    FileClose $0
  ${EndIf}
  Push '"$DataDir" /inheritance:r /grant:r ${SID_SYSTEM}:(OI)(CI)F ${SID_ADMINS}:(OI)(CI)F ${SID_USERS}:(OI)(CI)RX ${SID_LOCAL_SERVICE}:(OI)(CI)RX'
  Call Icacls
  Push '"$DataDir\agent.log" /grant ${SID_LOCAL_SERVICE}:M'
  Call Icacls
  Push '"$DataDir\agent.log.1" /grant ${SID_LOCAL_SERVICE}:M'
  Call Icacls

  ; 4. The printer defaults, only when asked for; ASCII only, so no BOM.
  ${If} $PrinterHost != ""
    ${If} ${FileExists} "$DataDir\${CONFIG}"
      StrCpy $HadConfig "1"
      Delete "$DataDir\${CONFIG}.setup-old"
      CopyFiles /SILENT "$DataDir\${CONFIG}" "$DataDir\${CONFIG}.setup-old"
    ${EndIf}
    StrCpy $DidWriteConfig "1"
    ClearErrors
    FileOpen $0 "$DataDir\${CONFIG}" w
    FileWrite $0 '{"default_ip": "$PrinterHost", "default_port": $PrinterPort}'
    FileClose $0
    ${If} ${Errors}
      ${FAIL} "cannot write $DataDir\${CONFIG}"
    ${EndIf}
    ${LOG} "Wrote $DataDir\${CONFIG}: $PrinterHost port $PrinterPort."
  ${Else}
    ${LOG} "No /PRINTER: the defaults file is left as it is."
  ${EndIf}

  ; 5. The service.
  Call ServiceExists
  Pop $0
  ${If} $0 != "1"
    StrCpy $DidCreateService "1"
    Push 'create ${SERVICE} binPath= "\"$INSTDIR\${EXE}\"" start= auto obj= "NT AUTHORITY\LocalService" DisplayName= "${PRODUCT}"'
    Call ScCommand
    Pop $0
    ${If} $0 != "0"
      ${FAIL} "sc create failed ($0)"
    ${EndIf}
    Push 'description ${SERVICE} "Lets web pages on this computer print ZPL labels on network label printers."'
    Call ScCommand
    Pop $0
    ${LOG} "Service ${SERVICE} created."
  ${EndIf}
  ; Restart after a failure, 5 s later, each time; the count resets after a day.
  Push "failure ${SERVICE} reset= 86400 actions= restart/5000/restart/5000/restart/5000"
  Call ScCommand
  Pop $0
  ${If} $0 != "0"
    ${FAIL} "sc failure failed ($0)"
  ${EndIf}
  ${If} $ServicePort != ""
    Call SaveEnvironment
    StrCpy $DidEnvironment "1"
    Push "ZPL_PORT=$ServicePort"
    Call WriteEnvironment
    Pop $0
    ${If} $0 != "0"
      ${FAIL} "cannot set the service's environment ($0)"
    ${EndIf}
    ${LOG} "Service environment: ZPL_PORT=$ServicePort."
  ${EndIf}

  ; 6. The browser policies.
  ${If} $Origins != ""
    Push $Origins
    Call WritePolicies
  ${EndIf}

  ; 7. The entry in the list of installed programs.
  StrCpy $DidUninstEntry "1"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}"'
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1

  ; 8. Start, and wait until it listens (or has failed).
  Call StartService
  Pop $0
  ${If} $0 != "running"
    ${FAIL} "the service does not start ($0); see $DataDir\agent.log"
  ${EndIf}
  ${LOG} "Service ${SERVICE} running."

  ; Done: what was pending is now the record, and nothing is to be restored.
  Call KeepPolicies
  Delete "$INSTDIR\${EXE}.setup-old"
  Delete "$DataDir\${CONFIG}.setup-old"
  ${LOG} "Installed ${PRODUCT} ${VERSION}."
  FileClose $Log
  StrCpy $Log ""
SectionEnd

; ---------------------------------------------------------------- uninstall

Var Purge

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  ReadEnvStr $DataDir "ProgramData"
  ${If} $DataDir == ""
    StrCpy $DataDir "C:\ProgramData"
  ${EndIf}
  StrCpy $DataDir "$DataDir\Halvora\PrintAgent"
  StrCpy $Purge "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge "1"
  ${EndIf}
  FileOpen $Log "$TEMP\HalvoraPrintAgent-uninstall.log" w
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ${LOG} "Uninstalling ${PRODUCT} from $INSTDIR (purge: $Purge)."
  Call un.StopService
  Pop $0
  ${LOG} "Service: $0"
  Push "delete ${SERVICE}"
  Call un.ScCommand
  Pop $0
  Push "${WRITTEN_KEY}"
  Call un.RemovePolicies
  Push "${PENDING_KEY}"
  Call un.RemovePolicies
  DeleteRegKey HKLM "${STATE_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Halvora"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.setup-old"
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"  ; the working folder cannot be removed
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINST_KEY}"
  ${If} $Purge == "1"
    Delete "$DataDir\${CONFIG}"
    Delete "$DataDir\agent.log"
    Delete "$DataDir\agent.log.1"
    RMDir "$DataDir"
    RMDir "$DataDir\.."
    ${LOG} "Removed the defaults file and the log."
  ${Else}
    ${LOG} "Kept $DataDir (the defaults file and the log); /PURGE removes them."
  ${EndIf}
  ${LOG} "Uninstalled."
  FileClose $Log
  StrCpy $Log ""
SectionEnd

Function un.Log
  Exch $0
  DetailPrint "$0"
  ${If} $Log != ""
    FileWrite $Log "$0$\r$\n"
  ${EndIf}
  Pop $0
FunctionEnd
