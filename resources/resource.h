// Resource numbers shared by brelto.rc and the Windows platform layer.
#pragma once
#define IDI_BRELTO 100
#define IDI_BOARD 101
#define IDI_CARDS 102
#define IDC_BLANK 2
#define IDM_POPUP 100
#define IDD_CONFIGURE 2003
#define IDD_PROGRESS 2004
#define IDS_DESCRIPTION 1
