; The Windows installer: corvalink.exe in Program Files\Corvalink with the
; engine in bin\, the "CorvalinkService" service (automatic start), the
; corvalink:// link scheme, a Start menu entry and an uninstaller.
; "/S" installs silently, as the self-update runs it. An install over a
; running version stops the service and the desktop application first and
; starts the service again afterwards.
;
; makensis -DVERSION=0.4.0 -DPROGRAM=<corvalink.exe> -DENGINE_DIR=<folder with
;          easytier-core.exe and easytier-cli.exe> -DOUTFILE=<setup.exe> corvalink.nsi

Unicode true
Target amd64-unicode

!ifndef VERSION | PROGRAM | ENGINE_DIR | OUTFILE
  !error "VERSION, PROGRAM, ENGINE_DIR and OUTFILE must be defined"
!endif

!define SERVICE "CorvalinkService"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvalink"

Name "Corvalink"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvalink"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Corvalink"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Corvalink Setup"
VIAddVersionKey "CompanyName" "Corvalink"
VIAddVersionKey "LegalCopyright" "Corvalink"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Installer and uninstaller each need their own copy of a function.
!macro DefineFunctions un
  ; Pushes "1" when the second value on the stack occurs in the first, else "".
  Function ${un}StrContains
    Exch $R1  ; needle
    Exch
    Exch $R0  ; haystack
    Push $R2
    Push $R3
    Push $R4
    StrLen $R2 $R1
    StrCpy $R3 0
    next:
      StrCpy $R4 $R0 $R2 $R3
      StrCmp $R4 "" notfound
      StrCmp $R4 $R1 found
      IntOp $R3 $R3 + 1
      Goto next
    found:
      StrCpy $R0 "1"
      Goto end
    notfound:
      StrCpy $R0 ""
    end:
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
  FunctionEnd

  ; Ends what runs from the install folder: the service (which stops its
  ; engine before it reports stopped), then the desktop application, whose
  ; files cannot be replaced while it runs.
  Function ${un}StopRunning
    nsExec::Exec 'sc stop ${SERVICE}'
    Pop $0
    StrCpy $1 0
    wait:
      nsExec::ExecToStack 'sc query ${SERVICE}'
      Pop $0
      Pop $2
      StrCmp $0 "0" 0 stopped  ; no such service
      Push $2
      Push "STOPPED"
      Call ${un}StrContains
      Pop $3
      StrCmp $3 "" 0 stopped
      IntOp $1 $1 + 1
      IntCmp $1 50 stopped
      Sleep 200
      Goto wait
    stopped:
    nsExec::Exec 'taskkill /F /IM corvalink.exe'
    Pop $0
  FunctionEnd

!macroend
!insertmacro DefineFunctions ""
!insertmacro DefineFunctions "un."

Section "Corvalink" Main
  SetShellVarContext all
  SetRegView 64
  Call StopRunning

  SetOutPath "$INSTDIR"
  File "/oname=corvalink.exe" "${PROGRAM}"
  SetOutPath "$INSTDIR\bin"
  File "${ENGINE_DIR}\easytier-core.exe"
  File "${ENGINE_DIR}\easytier-cli.exe"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The service runs the program with --service; created once, and pointed
  ; at this folder again on every install.
  nsExec::ExecToLog 'sc create ${SERVICE} binPath= "\"$INSTDIR\corvalink.exe\" --service" start= auto DisplayName= "Corvalink Service"'
  Pop $0
  nsExec::ExecToLog 'sc config ${SERVICE} binPath= "\"$INSTDIR\corvalink.exe\" --service" start= auto'
  Pop $0
  nsExec::ExecToLog 'sc description ${SERVICE} "Runs the Corvalink virtual LAN engine for the desktop application."'
  Pop $0
  ; A crash restarts the service (after 5 s, then 10 s, then a minute), so
  ; players never have to; the count starts over after a quiet day.
  nsExec::ExecToLog 'sc failure ${SERVICE} reset= 86400 actions= restart/5000/restart/10000/restart/60000'
  Pop $0

  ; corvalink://join/<code>?p=<password> links open the program.
  WriteRegStr HKCR "corvalink" "" "URL:Corvalink Protocol"
  WriteRegStr HKCR "corvalink" "URL Protocol" ""
  WriteRegStr HKCR "corvalink\DefaultIcon" "" '"$INSTDIR\corvalink.exe",0'
  WriteRegStr HKCR "corvalink\shell\open\command" "" '"$INSTDIR\corvalink.exe" "%1"'

  CreateShortCut "$SMPROGRAMS\Corvalink.lnk" "$INSTDIR\corvalink.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvalink"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Corvalink"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\corvalink.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  nsExec::ExecToLog 'sc start ${SERVICE}'
  Pop $0
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Call un.StopRunning
  nsExec::ExecToLog 'sc delete ${SERVICE}'
  Pop $0

  DeleteRegKey HKCR "corvalink"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\Corvalink.lnk"

  Delete "$INSTDIR\bin\easytier-core.exe"
  Delete "$INSTDIR\bin\easytier-cli.exe"
  RMDir "$INSTDIR\bin"
  Delete "$INSTDIR\corvalink.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
