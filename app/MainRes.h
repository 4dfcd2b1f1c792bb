// Identifiers of the program's resource texts (Tomekeep.rc's string table),
// shared by the resource script and the code.
#pragma once

// Start-up (browser check, folders).
#define IDS_NO_IE                1001
#define IDS_NO_DOC_FOLDER        1002
#define IDS_NO_DOC_FOLDER_FATAL  1003
#define IDS_NO_DATA_FOLDER       1004
#define IDS_NO_DATA_FOLDER_FATAL 1005

// Documents.
#define IDS_UNTITLED             1010
#define IDS_EXT_NOTEBOOK         1011
#define IDS_EXT_BACKUP           1012
#define IDS_NEW_SECTION          1013
#define IDS_TITLE_PREFIX         1014
#define IDS_CAPTION_PREFIX       1015
#define IDS_DOC_MISSING          1016
#define IDS_DOC_FAULTY           1017
#define IDS_DOC_SERIOUS          1018
#define IDS_VIEWER_FAILED        1019
#define IDS_SAVE_CHANGES         1020

// Views.
#define IDS_BAD_SECTION_ARG      1030
#define IDS_SECTIONVIEW_FAILED   1031

// Special notebooks and help.
#define IDS_BROWSE_NAME          1040
#define IDS_SEARCH_NAME          1041
#define IDS_CLIP_NAME            1042
#define IDS_HIDE_HELP            1043
#define IDS_SHOW_HELP            1044
#define IDS_CLIP_KEPT_ASIDE      1045

// Page commands.
#define IDS_BAD_URL              1050
#define IDS_NEW_WINDOW           1051

// The window.
#define IDS_MAIN_CAPTION         1060
