// Declarations of the Win32 and C run-time subset that the POSIX layer implements.
// Only what the program and its tests use is here; each call keeps the effect Windows gives it.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// ---- basic types -------------------------------------------------------------------------------
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Exactly 32 bits, as on Windows, where `unsigned long` is 32 bits wide too; on a 64-bit POSIX
// system that type may have 64. A failure result such as DWORD(-1) therefore equals 0xFFFFFFFF.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char CHAR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef void* HGDIOBJ;
typedef void* HFONT;
typedef void* HDC;
typedef void* HWND;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
// 16 bits wide, so class atoms run from 0xC000 to 0xFFFF, and 0 is left to mean failure.
typedef WORD ATOM;

#define WINAPI
#define CALLBACK
#define __stdcall

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The cast through intptr_t widens -1 to pointer size before it becomes a pointer. This is not the
// null that _beginthreadex returns on failure, so a test for one misses the other.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// ---- error codes -------------------------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
// RegisterClassA and UnregisterClassA also report this for a class name over 255 characters: 255
// pass, 256 fail.
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NO_DATA 232u
#define ERROR_PIPE_NOT_CONNECTED 233u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define ERROR_NOACCESS 998u
#define ERROR_IO_DEVICE 1117u
#define ERROR_INVALID_USER_BUFFER 1784u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

DWORD GetLastError(void);
void SetLastError(DWORD code);

// ---- critical sections ------------------------------------------------------------------------
// Re-entrant for the owning thread, as on Windows.
typedef struct CRITICAL_SECTION {
    // A POSIX mutex works only at the address where it was initialised, so a section must not be
    // copied or moved while in use.
    pthread_mutex_t mutex;
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// ---- time --------------------------------------------------------------------------------------
void Sleep(DWORD milliseconds);

typedef struct FILETIME {
    // The low half comes first and the pair is only 4-byte aligned, so build the 64-bit value as
    // high * 2^32 + low instead of casting the structure's address.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

// ---- names and directories ---------------------------------------------------------------------
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR pathName);

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400u
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

typedef struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first here, unlike FILETIME. A file of 5368709120 bytes (5 GiB) has 1
    // here and 1073741824 in nFileSizeLow.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);

// The C run-time's stat, taking a path with backslash separators. A function-like macro, so
// that `struct stat` keeps naming the system's structure.
int posixStat(const char* path, struct stat* buffer);
// Replaces any two-argument use of the name followed by a parenthesis, member functions included.
// <sys/stat.h> has to be included before this line, or its own declaration of the function would
// be rewritten.
#define stat(path, buffer) posixStat(path, buffer)

// ---- handles, events, waits --------------------------------------------------------------------
typedef struct SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
// Keeps wait results apart: indexes 0 to 63 added to WAIT_OBJECT_0 stay below WAIT_ABANDONED,
// which is 128.
#define MAXIMUM_WAIT_OBJECTS 64u
// GetExitCodeThread gives this until the thread has ended. A thread that itself exits with 259
// looks the same, so wait on the handle to learn whether it has ended.
#define STILL_ACTIVE 259u

BOOL CloseHandle(HANDLE object);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- process ------------------------------------------------------------------------------------
// Ends every thread of the process at once, with `exitCode` as its status.
[[noreturn]] void ExitProcess(UINT exitCode);

// ---- threads -----------------------------------------------------------------------------------
#define CREATE_SUSPENDED 0x4u

HANDLE GetCurrentThread(void);
DWORD GetCurrentThreadId(void);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*),
                         void* argument, unsigned flags, unsigned* threadId);
[[noreturn]] void _endthreadex(unsigned exitCode);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// ---- files -------------------------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x1u
#define FILE_WRITE_DATA 0x2u
#define FILE_APPEND_DATA 0x4u
#define FILE_EXECUTE 0x20u
#define FILE_READ_ATTRIBUTES 0x80u
#define FILE_WRITE_ATTRIBUTES 0x100u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

typedef struct OVERLAPPED OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);

// ---- console control ---------------------------------------------------------------------------
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// ---- modules, windows, graphics ----------------------------------------------------------------
// Stock objects: brushes, pens, fonts and the palette; there is none at 9.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19
#define FW_NORMAL 400
#define FW_BOLD 700
// The sense is reversed from the name: in tmPitchAndFamily a set bit means variable pitch, a clear
// bit fixed pitch.
#define TMPF_FIXED_PITCH 0x01
#define LF_FACESIZE 32

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct WNDCLASSA {
    UINT style;
    // RegisterClassA reads only hInstance and lpszClassName; this procedure is not kept.
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    // Null counts as the program's own module, so a class registered with null is found again
    // under GetModuleHandleA(NULL).
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    // Either a string or an atom below 0x10000 held in the pointer. Atom 100 registers the class
    // "#100" and is returned unchanged; an atom from 0xC000 up must belong to a registered class,
    // whose name is then used.
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA;
typedef TEXTMETRICA* LPTEXTMETRICA;

HMODULE GetModuleHandleA(LPCSTR moduleName);
// Names are unique per module, ignoring letter case: "Main" and "MAIN" clash in one module but get
// separate atoms in two.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// The module has to match even when the class is given by atom. A null name fails with
// ERROR_CLASS_DOES_NOT_EXIST.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Returns 0 on success and failure alike; only the last-error tells an unknown window apart. A
// null window is accepted.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDesktopWindow(void);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
int GetTextFaceA(HDC dc, int count, LPSTR faceName);
BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
