; The service through the service manager's own API (System plug-in), and sc
; for what takes a fixed command line. Nothing here takes user input but the
; installation folder, which cannot hold a quote (.onVerifyInstDir). The
; service's environment is the configuration program's.

!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_ACCESS 0x0034  ; SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP
!define SYNCHRONIZE 0x00100000
!define PROCESS_EXIT_WAIT_MS 10000
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4
!define ERROR_SERVICE_ALREADY_RUNNING 1056
!define ERROR_SERVICE_NOT_ACTIVE 1062
; Half-second steps: the service has this long to start or stop.
!define SERVICE_WAIT_STEPS 60

!macro SERVICE_FUNCTIONS un

; Waits for the state $R1 on service handle $R0; leaves the last state in
; $R2 and the two exit codes in $R3 and $R4.
Function ${un}WaitForState
  Push $R5
  Push $R6
  System::Call '*(i, i, i, i, i, i, i) p .R5'
  StrCpy $R6 0
  loop:
    System::Call 'advapi32::QueryServiceStatus(p R0, p R5) i .R2'
    ${If} $R2 = 0
      StrCpy $R2 "unknown"
      Goto done
    ${EndIf}
    System::Call '*$R5(i, i .R2, i, i .R3, i .R4)'
    ${If} $R2 = $R1
      Goto done
    ${EndIf}
    ${If} $R2 = ${SERVICE_STOPPED}
      Goto done  ; a start that failed
    ${EndIf}
    IntOp $R6 $R6 + 1
    ${If} $R6 > ${SERVICE_WAIT_STEPS}
      Goto done
    ${EndIf}
    Sleep 500
    Goto loop
  done:
  System::Free $R5
  Pop $R6
  Pop $R5
FunctionEnd

; The process of the service on handle $R0, in $R4 (0 when none runs).
Function ${un}OpenServiceProcess
  Push $R2
  Push $R5
  StrCpy $R4 0
  System::Call '*(i, i, i, i, i, i, i, i, i) p .R5'
  System::Call 'advapi32::QueryServiceStatusEx(p R0, i 0, p R5, i 36, *i .R2) i .R2'
  ${If} $R2 <> 0
    System::Call '*$R5(i, i, i, i, i, i, i, i .R2)'
    ${If} $R2 <> 0
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R2) p .R4'
    ${EndIf}
  ${EndIf}
  System::Free $R5
  Pop $R5
  Pop $R2
FunctionEnd

; Waits for the process handle $R4 (if any) to end, and closes it.
Function ${un}WaitForProcess
  ${If} $R4 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p R4, i ${PROCESS_EXIT_WAIT_MS})'
    System::Call 'kernel32::CloseHandle(p R4)'
    StrCpy $R4 0
  ${EndIf}
FunctionEnd

; Leaves "stopped" (also when it was not running or does not exist), or
; what went wrong.
Function ${un}StopService
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R7
  Push $R8
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .R7'
  System::Call 'advapi32::OpenServiceW(p R7, w "${SERVICE}", i ${SERVICE_ACCESS}) p .R0'
  ${If} $R0 P= 0
    StrCpy $R8 "stopped"
  ${Else}
    ; The service reports "stopped" a moment before its process has ended
    ; and lets go of the .exe: wait for the process as well.
    Call ${un}OpenServiceProcess
    System::Call '*(i, i, i, i, i, i, i) p .R5'
    System::Call 'advapi32::ControlService(p R0, i 1, p R5) i .R2 ?e'
    Pop $R3
    System::Free $R5
    StrCpy $R1 ${SERVICE_STOPPED}
    Call ${un}WaitForState
    Call ${un}WaitForProcess
    ${If} $R2 = ${SERVICE_STOPPED}
      StrCpy $R8 "stopped"
    ${Else}
      StrCpy $R8 "state $R2 after 30 s (stop: error $R3)"
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p R0)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R7)'
  StrCpy $R0 $R8
  Pop $R8
  Pop $R7
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; sc with fixed arguments; leaves its exit code. Its output goes to the log.
Function ${un}ScCommand
  Exch $0
  Push $1
  Push $2
  nsExec::ExecToStack '"$SYSDIR\sc.exe" $0'
  Pop $1
  Pop $2
  ${LOG} "sc $0: exit code $1 $2"
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

!macroend

!insertmacro SERVICE_FUNCTIONS ""
!insertmacro SERVICE_FUNCTIONS "un."

; "1" when the service exists.
Function ServiceExists
  Push $0
  Push $1
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .r0'
  StrCpy $1 "0"
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i ${SERVICE_ACCESS}) p .r1'
    ${If} $1 P<> 0
      System::Call 'advapi32::CloseServiceHandle(p r1)'
      StrCpy $1 "1"
    ${Else}
      StrCpy $1 "0"
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  Exch
  Pop $0
  Exch $1
FunctionEnd

; Leaves "running", or what went wrong.
Function StartService
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R6
  Push $R7
  Push $R8
  StrCpy $R6 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p .R7'
  System::Call 'advapi32::OpenServiceW(p R7, w "${SERVICE}", i ${SERVICE_ACCESS}) p .R0'
  ${If} $R0 P= 0
    StrCpy $R8 "no service"
  ${Else}
    System::Call 'advapi32::StartServiceW(p R0, i 0, p 0) i .R2 ?e'
    Pop $R3
    ${If} $R2 = 0
    ${AndIf} $R3 <> ${ERROR_SERVICE_ALREADY_RUNNING}
      StrCpy $R8 "start refused, error $R3"
    ${Else}
      Push $R4
      Call OpenServiceProcess
      StrCpy $R6 $R4
      Pop $R4
      StrCpy $R1 ${SERVICE_RUNNING}
      Call WaitForState
      ${If} $R2 = ${SERVICE_RUNNING}
        StrCpy $R8 "running"
      ${ElseIf} $R2 = ${SERVICE_STOPPED}
        StrCpy $R8 "stopped with exit code $R3, service exit code $R4"
        ; a failed start: its process is about to end and free the .exe
        Push $R4
        StrCpy $R4 $R6
        Call WaitForProcess
        StrCpy $R6 0
        Pop $R4
      ${Else}
        StrCpy $R8 "state $R2 after 30 s"
      ${EndIf}
      ${If} $R6 P<> 0
        System::Call 'kernel32::CloseHandle(p R6)'
      ${EndIf}
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p R0)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R7)'
  StrCpy $R0 $R8
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
