; The MSI package and this setup exclude each other: both own the service,
; the program folder and its files, and each uninstaller would take away
; what the other installed. With the MSI package installed, this setup
; changes nothing; the MSI package likewise refuses while this setup's
; entry is installed. The UpgradeCode is that of installer/HalvoraPrintAgent.wxs.
!define MSI_UPGRADE_CODE "{3EDBE9C4-2D30-4890-B9EA-57189A76EE57}"

Function RefuseBesideMsi
  Push $0
  Push $1
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 = 0
    ${REFUSE} "${PRODUCT} is installed by its MSI package $1. Uninstall that first (Installed apps, or msiexec /x $1 /qn), or upgrade it with a newer MSI package."
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
