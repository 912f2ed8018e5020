// The internet access layer: HTTP downloads, FTP uploads and fetch-and-delete
// downloads, and bringing a connection up and down. Every operation is
// synchronous and self-contained and reports a small integer result code.
#pragma once
#include <cstddef>

// Size of a URL buffer that DownloadUrl may rewrite (option 4).
constexpr size_t kUrlSize = 4096;

// DownloadUrl options.
constexpr int kDownloadAlways = 1;         // download even when localPath exists
constexpr int kDownloadNoAutoRedirect = 2; // the library does not follow redirects
constexpr int kDownloadOwnRedirects = 4;   // follow 301/302 here (url gets the final address)
constexpr int kDownloadLocalFiles = 8;     // accept "file:" URLs and drive paths
constexpr int kDownloadDepthStep = 0x10000;

// Downloads url into localPath. Results: 0 done; 1 localPath exists and
// option 1 was not given; 2 no network library; 3 no session; 4 the URL could
// not be opened, a refused HTTP status (300..499 except 304) or a redirect to
// an address shorter than 5 characters; 5 local copy: the source is empty or
// unreadable; 6 a required entry point is missing; 7 localPath cannot be
// created; 8 writing localPath failed; 9 fewer or more bytes than the
// announced Content-Length. Codes 8 and 9 leave no file behind. With option 4
// url must hold kUrlSize bytes: it receives the final address.
int DownloadUrl(char *url, const char *localPath, int options);

// UploadFile modes.
constexpr int kUploadReplace = 0; // the file replaces one of the same name
constexpr int kUploadNewName = 1; // never replaces: a name already taken fails (8)

// Uploads a file to host[:port]/dir1/.../name through a temporary name of
// its own ("up" + 16 hex digits + ".tmp") and a rename, creating the
// directories one prefix at a time. With kUploadReplace the rename replaces
// an older file (where the server refuses to rename over it, the old file is
// renamed aside first and deleted only once the new one is in place); with
// kUploadNewName the name must be free just before the rename. Results: 0 done; 1 localPath
// unreadable; 2 no network library; 3 no session; 4 no connection (or login); 5 the directory
// cannot be made current; 6 entry point missing; 7 the transfer of the temporary file failed; 8 the
// rename failed or the name was taken. An empty or missing user or password is replaced by the
// anonymous defaults.
int UploadFile(const char *localPath, const char *remotePath, const char *user,
               const char *password, int mode = kUploadReplace);

// UploadFile of `length` bytes through a temporary file (prefix "FTP");
// 8 when the temporary file cannot be created or fully written.
int UploadBuffer(const void *data, int length, const char *remotePath, const char *user,
                 const char *password, int mode = kUploadReplace);

// Fetches every file matching host[:port]/dir/pattern into localDir and
// deletes each fetched file on the server once the local copy is written,
// flushed, closed and of the announced size (a copy that fails stays on the
// server and leaves no local file). Result: the number of files fetched
// and deleted, or -2 no network library, -3 no session, -4 no connection,
// -5 the directory cannot be made current, -6 entry point missing. Names
// holding a path separator, "." and ".." are skipped.
int DownloadMatchingFiles(const char *remotePattern, const char *localDir, const char *user,
                          const char *password);

// 0 not connected; 1 a connection is present (always, on this platform, which
// has no dial-up of its own); 2 this call dialled. Mode 2 only checks, mode 1
// dials with autodial forced on, mode 0 dials as configured.
int ConnectToInternet(int mode);
// Hangs up a connection this program dialled; 0 when there is nothing to do.
int HangUpInternet();

// Limits that keep a dead or stalled server from holding the program for
// ever: the time allowed for a connection to be made, and the transfer is
// given up when it stays below LowSpeedLimit bytes per second for
// LowSpeedSeconds. They map to the operations' ordinary failure codes.
extern long InternetConnectTimeoutMs; // 30,000
extern long InternetLowSpeedLimit;    // 1 byte per second
extern long InternetLowSpeedSeconds;  // 60
// Every transfer ends within InternetTransferBaseMs plus its size at
// InternetTransferBytesPerSecond, however its bytes trickle in (a file of a
// few kilobytes: about two minutes; epoch.dat in proportion).
extern long InternetTransferBaseMs;         // 120,000
extern long InternetTransferBytesPerSecond; // 2,048
