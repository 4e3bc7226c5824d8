/* The check window's ids and texts, shared by its resource script and the C++
   front ends. */
#ifndef KELVASK_CHECK_IDS_H
#define KELVASK_CHECK_IDS_H

#define IDD_CHECK_DIALOG 4850

#define IDC_CHECK_LIST 5100
#define IDC_CHECK_PROGRESS 5101
#define IDC_CHECK_STATUS 5102
#define IDC_PROBLEMS_ONLY 5103
#define IDC_REPORT_NEW 5104
#define IDC_OPEN 5105
#define IDC_CHECK_AGAIN 5106
#define IDC_COPY 5107
/* The file verified against a digest. */
#define IDC_FILES_LABEL 5108
#define IDC_DIGEST_LABEL 5109
#define IDC_DIGEST_EDIT 5110
#define IDC_DIGEST_ALGORITHM 5111
#define IDC_DIGEST_DETAIL 5112
#define IDC_DIGEST_MARK 5115
/* The ticks of the algorithms shown, by the table's order, and the rows of
   digests: each a name, the digest, a Copy button and, on Windows, the
   match's mark. */
#define IDC_DIGEST_TICK_FIRST 5120
#define IDC_DIGEST_ROW_NAME_FIRST 5130
#define IDC_DIGEST_ROW_TEXT_FIRST 5140
#define IDC_DIGEST_ROW_COPY_FIRST 5150
#define IDC_DIGEST_ROW_MARK_FIRST 5160
#define DIGEST_ROW_COUNT 9
/* The selected row's detail. */
#define IDC_CHECK_DETAIL 5113
#define IDC_CHECK_DETAIL_LABEL 5114
/* The Close button is IDCANCEL (2), so that Escape closes the window. */
#define IDC_CHECK_CLOSE 2

#define KELVASK_CHECK_NAME "Kelvask check"
#define KELVASK_CHECK_OPEN_TITLE "Open a listing, a checksum file or a file to verify"

#endif
