; The Windows installer, made by makensis from the installer target of the
; win32 build (packaging/win32/CMakeLists.txt), which defines VERSION, OUTFILE,
; ICON and FILES, the directory of the file lists stage.cmake writes.
;
; It installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Kelvask; with /AllUsers, from an elevated prompt,
; into Program Files for every user. Everything it writes under the registry's
; Software key goes to the hive of that choice (SHCTX), so the uninstaller,
; which finds the choice again, takes back exactly that.
;   silent:            kelvask-VERSION-win32-setup.exe /S [/AllUsers] [/D=DIR]
;   silent uninstall:  "DIR\uninstall.exe" /S
Unicode true
ManifestDPIAware true
ManifestSupportedOS all
SetCompressor /SOLID lzma
; Never elevated on its own: an administrator installs for every user
; deliberately, from an elevated prompt.
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvask"
!define CLASSES "Software\Classes"
!define PROGID "Kelvask.ChecksumFile"
!define CHECK_EXE "kelvask-check.exe"
; Exit code of a program that needs elevation (ERROR_ELEVATION_REQUIRED).
!define NEEDS_ELEVATION 740

Name "Kelvask"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kelvask"
BrandingText "Kelvask ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "Kelvask"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Kelvask ${VERSION} setup"
VIAddVersionKey CompanyName "The Kelvask authors"
VIAddVersionKey LegalCopyright "Copyright (c) 2026 The Kelvask authors, MIT License"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelvask.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Kelvask"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; Kelvask's listings (kelvask.<suffix>) and the checksum files published
; beside downloads share these suffixes; names without one (SHA256SUMS, ...)
; reach kelvask-check through Open with and its Applications entry.
!macro ForEachSuffix MACRO
    !insertmacro ${MACRO} ".crc32"
    !insertmacro ${MACRO} ".md5"
    !insertmacro ${MACRO} ".ripemd128"
    !insertmacro ${MACRO} ".ripemd160"
    !insertmacro ${MACRO} ".sha160"
    !insertmacro ${MACRO} ".sha1"
    !insertmacro ${MACRO} ".sha256"
    !insertmacro ${MACRO} ".sha384"
    !insertmacro ${MACRO} ".sha512"
    !insertmacro ${MACRO} ".sfv"
!macroend

; Offered in Open with always; the double-click handler only where no other
; program has the suffix, since Windows asks before a new handler takes over.
!macro Associate SUFFIX
    WriteRegNone SHCTX "${CLASSES}\${SUFFIX}\OpenWithProgids" "${PROGID}"
    ReadRegStr $0 HKCR "${SUFFIX}" ""
    ${If} $0 == ""
        WriteRegStr SHCTX "${CLASSES}\${SUFFIX}" "" "${PROGID}"
    ${EndIf}
!macroend

; Takes back only what Associate wrote: a suffix key with another program's
; values or keys stays.
!macro Dissociate SUFFIX
    DeleteRegValue SHCTX "${CLASSES}\${SUFFIX}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\${SUFFIX}\OpenWithProgids"
    ReadRegStr $0 SHCTX "${CLASSES}\${SUFFIX}" ""
    ${If} $0 == "${PROGID}"
        DeleteRegValue SHCTX "${CLASSES}\${SUFFIX}" ""
    ${EndIf}
    DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\${SUFFIX}"
!macroend

; Explorer's right-click verbs: on a folder, its listing written in the main
; window or its listings checked; on any file, the check window's digest mode.
; Kelvask.* names keep them apart from other programs' verbs.
!macro ForEachVerb MACRO
    !insertmacro ${MACRO} "Directory" "Kelvask.CreateListing" "Create checksum listing" "kelvask.exe"
    !insertmacro ${MACRO} "Directory" "Kelvask.CheckListings" "Check listings" "${CHECK_EXE}"
    !insertmacro ${MACRO} "*" "Kelvask.ShowDigests" "Show digests" "${CHECK_EXE}"
    !insertmacro ${MACRO} "*" "Kelvask.VerifyDigest" "Verify against a digest..." "${CHECK_EXE}"
!macroend

!macro AddVerb CLASS VERB LABEL PROGRAM
    WriteRegStr SHCTX "${CLASSES}\${CLASS}\shell\${VERB}" "" "${LABEL}"
    WriteRegStr SHCTX "${CLASSES}\${CLASS}\shell\${VERB}" "Icon" '"$INSTDIR\${PROGRAM}",0'
    WriteRegStr SHCTX "${CLASSES}\${CLASS}\shell\${VERB}\command" "" '"$INSTDIR\${PROGRAM}" "%1"'
!macroend

; The verb's own key goes whole; the class and shell keys above it only if the
; verb was all they held, as they are where no other program added to them.
!macro RemoveVerb CLASS VERB LABEL PROGRAM
    DeleteRegKey SHCTX "${CLASSES}\${CLASS}\shell\${VERB}"
    DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\${CLASS}\shell"
    DeleteRegKey /ifnosubkeys /ifnovalues SHCTX "${CLASSES}\${CLASS}"
!macroend

!define ELEVATION_TEXT "Kelvask for all users needs administrator rights: start this program from a command prompt opened as administrator."
!macro RequireAdministrator UN
    Function ${UN}RequireAdministrator
        ; False for an administrator whose program runs without elevation.
        System::Call "shell32::IsUserAnAdmin() i .r0"
        ${If} $0 == 0
            MessageBox MB_ICONSTOP "${ELEVATION_TEXT}" /SD IDOK
            SetErrorLevel ${NEEDS_ELEVATION}
            Quit
        ${EndIf}
    FunctionEnd
!macroend
!insertmacro RequireAdministrator ""
!insertmacro RequireAdministrator "un."

!macro NotifyShell
    ; SHCNE_ASSOCCHANGED: Explorer rereads the associations at once.
    System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
!macroend

Function .onInit
    StrCpy $1 "$LOCALAPPDATA\Programs\Kelvask"
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AllUsers" $2
    ${IfNot} ${Errors}
        Call RequireAdministrator
        SetShellVarContext all
        ; A directory given with /D stays; the per-user default does not.
        ${If} $INSTDIR == $1
            StrCpy $1 "$PROGRAMFILES\Kelvask"
            StrCpy $INSTDIR $1
        ${EndIf}
    ${EndIf}
    ; Over an earlier install of the same kind, in its place.
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $INSTDIR == $1
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

Section
    !include "${FILES}/install-files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The windows start in the user's folder: the main window offers its
    ; start directory for the listing, and one written into the program's
    ; folder would be in the way of the uninstaller.
    StrCpy $OUTDIR "%USERPROFILE%"
    CreateShortcut "$SMPROGRAMS\Kelvask.lnk" "$INSTDIR\kelvask.exe" "" "" "" SW_SHOWNORMAL "" \
        "Write a checksum listing for the files of one directory"
    CreateShortcut "$SMPROGRAMS\Kelvask Check.lnk" "$INSTDIR\${CHECK_EXE}" "" "" "" \
        SW_SHOWNORMAL "" "Check a checksum listing or checksum file"
    StrCpy $OUTDIR $INSTDIR

    WriteRegStr SHCTX "${CLASSES}\${PROGID}" "" "Checksum file"
    WriteRegStr SHCTX "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\${CHECK_EXE}",0'
    WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" \
        '"$INSTDIR\${CHECK_EXE}" "%1"'
    WriteRegStr SHCTX "${CLASSES}\Applications\${CHECK_EXE}" "FriendlyAppName" "Kelvask Check"
    WriteRegStr SHCTX "${CLASSES}\Applications\${CHECK_EXE}\shell\open\command" "" \
        '"$INSTDIR\${CHECK_EXE}" "%1"'
    !insertmacro ForEachSuffix Associate
    !insertmacro ForEachVerb AddVerb

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Kelvask"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Kelvask authors"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kelvask.exe",0'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

    !insertmacro NotifyShell
SectionEnd

Function un.onInit
    ; Installed for all users when the machine's uninstall entry names this
    ; directory.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        Call un.RequireAdministrator
        SetShellVarContext all
    ${EndIf}
FunctionEnd

Section Uninstall
    Delete "$SMPROGRAMS\Kelvask.lnk"
    Delete "$SMPROGRAMS\Kelvask Check.lnk"

    !insertmacro ForEachSuffix Dissociate
    !insertmacro ForEachVerb RemoveVerb
    DeleteRegKey SHCTX "${CLASSES}\${PROGID}"
    DeleteRegKey SHCTX "${CLASSES}\Applications\${CHECK_EXE}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"

    !include "${FILES}/uninstall-files.nsh"
    Delete "$INSTDIR\uninstall.exe"
    ; Only if empty: whatever the user put there stays.
    RMDir "$INSTDIR"

    !insertmacro NotifyShell
SectionEnd
