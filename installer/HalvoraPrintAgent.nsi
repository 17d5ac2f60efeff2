; The per-machine installer of the Halvora ZPL print agent: the .exe in
; %ProgramFiles%, the Windows service HalvoraPrintAgent, the printer defaults
; and the browser policies. Built by scripts/build-installer.sh:
;   makensis -DVERSION=1.1.3 -DAGENT_EXE=... -DSETUP_EXE=... -DOUTFILE=... HalvoraPrintAgent.nsi
;
; This script holds the files, the service, its event source and the entry in the installed
; programs; every configuration step (the parameters' checks, the data
; folder and its permissions, the defaults and policy files, the service's
; environment, the browser policies and their record, and undoing them) is
; zpl_agent_setup.exe's, which the MSI runs too.
;
; Parameters (all checked before anything changes):
;   /PRINTER=host[:port]   writes the defaults file (IPv6 with a port: [addr]:port)
;   /PORT=n                ZPL_PORT in the service's own environment
;   /ALLOW_ORIGIN=https://site[,https://other]   repeatable
;   /ALLOW_PRINTER=10.0.1.0/24[,10.0.0.6:9100]   repeatable; the policy file's allowed_printers;
;                          an entry without a port allows port 9100 only (the
;                          /PRINTER entry that is added keeps its port)
;   /ALLOW_PRINTER_NAME="Shipping Labels (USB)"  repeatable, one name each; the policy
;                          file's allowed_printer_names (installed printers)
;   /LOCK_ORIGINS          the policy file's allowed_origins: the /ALLOW_ORIGIN sites
;   /REQUIRE_POLICY        ZPL_REQUIRE_POLICY=1 in the service's environment: a
;                          missing policy file counts as unusable, so the agent
;                          refuses what it governs (for a file deployed by
;                          other means);
;                          /ALLOW_PRINTER and /LOCK_ORIGINS set it too
;   /S                     silent; exit code 0 on success
; Exit codes: 0 done, 1 cancelled, 2 bad parameters or a newer version
; installed (nothing changed), 3 the installation failed and was rolled back.
; Every run writes %TEMP%\HalvoraPrintAgent-setup.log.
;
; The data folders (%ProgramData%\Halvora and ...\PrintAgent) are made
; with the Administrators' access list; one that was there before is used
; as it is only when the Administrators alone can change it, and is
; otherwise moved aside (...\Halvora.moved-by-setup-1) and made anew; the
; setup log says which.
;
; Uninstaller: uninstall.exe [/S] [/PURGE]; /PURGE also removes the defaults
; file, the policy file and the log.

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
!ifndef SETUP_EXE
  !error "SETUP_EXE is not defined (use scripts/build-installer.sh)"
!endif
!ifndef OUTFILE
  !define OUTFILE "HalvoraPrintAgent-${VERSION}-setup.exe"
!endif
; With SIGN_SCRIPT (scripts/build-installer.sh sets it when signing), the
; uninstaller is signed before it is packed, and the setup once written.
!ifdef SIGN_SCRIPT
  !uninstfinalize `bash "${SIGN_SCRIPT}" "%1"` = 0
  !finalize `bash "${SIGN_SCRIPT}" "%1"` = 0
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include x64.nsh

!define PRODUCT "Halvora ZPL print agent"
!define PUBLISHER "Halvora"
!define SERVICE "HalvoraPrintAgent"
!define EXE "zpl_lan_print_server.exe"
!define SETUP "zpl_agent_setup.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraPrintAgent"
; The service's event source; its texts are in the agent's message table.
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"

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
VIAddVersionKey "LegalCopyright" "Copyright (C) Halvora. Licensed under the Apache License, Version 2.0"

Page directory
Page instfiles
UninstPage instfiles

Var Log
Var LogPath
Var Params
Var Setup
Var SetupOutput
Var Upgrade
Var Failure
; What this run changed, for the roll-back.
Var DidCopyExe
Var DidBackupExe
Var DidCopySetup
Var DidBackupSetup
Var DidCreateService
Var DidEventSource
Var DidConfigure
Var DidStopService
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

!macro LOG_FUNCTIONS un
Function ${un}Log
  Exch $0
  DetailPrint "$0"
  ${If} $Log != ""
    FileWrite $Log "$0$\r$\n"
  ${EndIf}
  Pop $0
FunctionEnd

; RunSetup(arguments): runs the configuration program, which appends its
; lines to this log itself; leaves its exit code, and its output in
; $SetupOutput. The log is closed meanwhile, so that both writers append.
Function ${un}RunSetup
  Exch $0
  Push $1
  ${If} $Log != ""
    FileClose $Log
  ${EndIf}
  nsExec::ExecToStack '"$Setup" $0'
  Pop $1
  Pop $SetupOutput
  FileOpen $Log "$LogPath" a
  FileSeek $Log 0 END
  ${If} $1 == "error"
  ${OrIf} $1 == "timeout"
    ${LOG} "error: ${SETUP} did not run ($1)."
    StrCpy $1 "1"
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro LOG_FUNCTIONS ""
!insertmacro LOG_FUNCTIONS "un."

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

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $LogPath "$TEMP\HalvoraPrintAgent-setup.log"
  FileOpen $Log "$LogPath" w
  ${LOG} "${PRODUCT} ${VERSION} setup, parameters: $CMDLINE"
  ; NSIS keeps at most NSIS_MAX_STRLEN - 1 characters of the command line:
  ; a longer one would reach the configuration program cut short, and a
  ; value cut short (a printer's name) could still be valid.
  !define /math CMDLINE_MAX ${NSIS_MAX_STRLEN} - 1
  StrLen $0 $CMDLINE
  ${If} $0 >= ${CMDLINE_MAX}
    ${REFUSE} "The command line is longer than the setup can read (${NSIS_MAX_STRLEN} characters in all, with the setup's path). Give fewer or shorter parameters, or use the MSI package."
  ${EndIf}
  ${IfNot} ${RunningX64}
    ${REFUSE} "This agent needs 64-bit Windows."
  ${EndIf}

  ; The configuration program checks the parameters before anything is
  ; copied, and later runs from here too, so that a roll-back never
  ; depends on the files being installed.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${SETUP}" "${SETUP_EXE}"
  StrCpy $Setup "$PLUGINSDIR\${SETUP}"
  ${GetParameters} $Params
  Push 'check "/LOG=$LogPath" $Params'
  Call RunSetup
  Pop $0
  ${If} $0 == "2"
    ; Its own lines in the log gave the reason already.
    MessageBox MB_ICONSTOP|MB_OK "$SetupOutput" /SD IDOK
    FileClose $Log
    SetErrorLevel 2
    Quit
  ${ElseIf} $0 != "0"
    ${REFUSE} "The parameters could not be checked (${SETUP}: exit code $0)."
  ${EndIf}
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
  StrCpy $0 0
  loop:
    StrCpy $1 $INSTDIR 1 $0
    StrCmp $1 "" done
    StrCmp $1 '"' 0 +2
      Abort
    IntOp $0 $0 + 1
    Goto loop
  done:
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

; Removes the empty program folder, which stays in use for a moment after
; a process of the agent that failed to start has ended.
Function RemoveFolderInUse
  Push $1
  StrCpy $1 0
  retry:
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
    ${AndIf} $1 < 20
      IntOp $1 $1 + 1
      Sleep 500
      Goto retry
    ${EndIf}
  Pop $1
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
  ${If} $DidConfigure == "1"
    Push 'rollback "/LOG=$LogPath"'
    Call RunSetup
    Pop $0
  ${EndIf}
  ${If} $DidEventSource == "1"
    DeleteRegKey HKLM "${EVENTLOG_KEY}"
  ${EndIf}
  ${If} $DidCreateService == "1"
    Call StopService
    Pop $0
    Push "delete ${SERVICE}"
    Call ScCommand
    Pop $0
  ${EndIf}
  ${If} $DidCopySetup == "1"
    Push "$INSTDIR\${SETUP}"
    Call DeleteInUse
    ${If} $DidBackupSetup == "1"
      Rename "$INSTDIR\${SETUP}.setup-old" "$INSTDIR\${SETUP}"
    ${EndIf}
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
      Call RemoveFolderInUse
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

!include "service.nsh"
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
  ${If} ${FileExists} "$INSTDIR\${SETUP}"
    Delete "$INSTDIR\${SETUP}.setup-old"
    Rename "$INSTDIR\${SETUP}" "$INSTDIR\${SETUP}.setup-old"
    ${If} ${Errors}
      ${FAIL} "cannot replace $INSTDIR\${SETUP}"
    ${EndIf}
    StrCpy $DidBackupSetup "1"
  ${EndIf}
  StrCpy $DidCopySetup "1"
  ClearErrors
  File "/oname=${SETUP}" "${SETUP_EXE}"
  ${If} ${Errors}
    ${FAIL} "cannot write $INSTDIR\${SETUP}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${LOG} "Copied ${EXE} and ${SETUP} to $INSTDIR."

  ; 3. The service.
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

  ; The event source (kept, and written again, in an upgrade).
  ClearErrors
  ReadRegStr $0 HKLM "${EVENTLOG_KEY}" "EventMessageFile"
  ${If} ${Errors}
    StrCpy $DidEventSource "1"
  ${EndIf}
  ClearErrors
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\${EXE}"
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7
  ${If} ${Errors}
    ${FAIL} "cannot register the event source ${SERVICE}"
  ${EndIf}
  ${LOG} "Event source ${SERVICE} registered."

  ; 4. The configuration: the data folder, the defaults and policy files,
  ; the service's environment, the browser policies. On a failure the
  ; program has undone its own steps already.
  StrCpy $DidConfigure "1"
  Push 'configure "/LOG=$LogPath" $Params'
  Call RunSetup
  Pop $0
  ${If} $0 != "0"
    ${FAIL} "the configuration failed (${SETUP}: exit code $0)"
  ${EndIf}

  ; 5. The entry in the list of installed programs.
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

  ; 6. Start, and wait until it listens (or has failed).
  Call StartService
  Pop $0
  ${If} $0 != "running"
    ${FAIL} "the service does not start ($0); see the agent.log of the data folder"
  ${EndIf}
  ${LOG} "Service ${SERVICE} running."

  ; Done: what the configuration changed stays, and nothing is to be restored.
  Push 'commit "/LOG=$LogPath"'
  Call RunSetup
  Pop $0
  Delete "$INSTDIR\${EXE}.setup-old"
  Delete "$INSTDIR\${SETUP}.setup-old"
  ${LOG} "Installed ${PRODUCT} ${VERSION}."
  FileClose $Log
  StrCpy $Log ""
SectionEnd

; ---------------------------------------------------------------- uninstall

Var Purge

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $Purge ""
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge " /PURGE"
  ${EndIf}
  StrCpy $LogPath "$TEMP\HalvoraPrintAgent-uninstall.log"
  FileOpen $Log "$LogPath" w
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ${LOG} "Uninstalling ${PRODUCT} from $INSTDIR (parameters:$Purge)."
  Call un.StopService
  Pop $0
  ${LOG} "Service: $0"
  Push "delete ${SERVICE}"
  Call un.ScCommand
  Pop $0
  ; The browser policy entries of the record, and with /PURGE the data folder.
  StrCpy $Setup "$INSTDIR\${SETUP}"
  Push 'remove "/LOG=$LogPath"$Purge'
  Call un.RunSetup
  Pop $0
  ${If} $0 != "0"
    ${LOG} "error: ${SETUP} remove: exit code $0; the record of the browser policies is kept."
  ${EndIf}
  DeleteRegKey HKLM "${EVENTLOG_KEY}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${EXE}.setup-old"
  Delete "$INSTDIR\${SETUP}"
  Delete "$INSTDIR\${SETUP}.setup-old"
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"  ; the working folder cannot be removed
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINST_KEY}"
  ${LOG} "Uninstalled."
  FileClose $Log
  StrCpy $Log ""
SectionEnd
