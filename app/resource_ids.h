/* Shared by the resource script and the C++ front ends. */
#ifndef KELVASK_RESOURCE_IDS_H
#define KELVASK_RESOURCE_IDS_H

#define IDD_MAIN_DIALOG 4848
#define IDI_GROUP_ICON 4849
#define IDI_APP_ICON 1

#define IDC_DIRECTORY_EDIT 5000
#define IDC_SELECT_BUTTON 5001
#define IDC_PROGRESS_LOG 5002
#define IDC_ALGORITHM_COMBO 5003
#define IDC_START_BUTTON 5004

#define IDM_ABOUT 6000
#define IDM_EXIT 6001
#define IDM_SAVE_FULL_PATH 6002
#define IDM_RECURSE 6003

#define ID_ESCAPE 2

/* One credit for the caption and the static; short enough that the static's
   68 units hold it on one line in both programs. */
#define KELVASK_AUTHOR "the team"
#define KELVASK_CAPTION "Kelvask v1.50 - by " KELVASK_AUTHOR
#define KELVASK_CREDIT "Written by " KELVASK_AUTHOR
#define KELVASK_ABOUT_CAPTION "About..."
#define KELVASK_ABOUT_TEXT "Thanks for using this little proggy ;)\n\r(08-21-01)"
#define KELVASK_BROWSE_TITLE "Select a directory"

#endif
