// Page capture: a stored page (and each of its frames) is copied once into a
// new folder of the data directory by a capture thread of its own. The thread
// reads the page's HTML from the URL cache (downloading it first when it is not
// there), parses it, downloads its media into the folder, writes a rewritten
// copy of the HTML there, and hands the result back to the subpage.
//
// Threads. A TNotebookThread takes a copy of everything its capture needs when
// it is made (on the GUI thread) and never touches its subpage from the worker:
// the result (captured address, local file, bookmark) is applied on the GUI
// thread by the thread's end-of-run event (OnTerminate -> TSubPage::ThreadDone),
// and for a page the title stamp with it. Cancelling a capture (a copy over the
// subpage, or its destructor) asks the thread to terminate and detaches it (no
// link to the subpage, no end-of-run event) without waiting; the detached thread
// ends at its next check, in the middle of a media download at its next piece,
// or when its download callback aborts the page's download, and frees itself.
// No thread is suspended or killed.
//
// The media of one page are downloaded side by side by a few helper threads of
// the capture (their names are given in text order first).
//
// The folder is TMK-<user>-<file time> under the DataDirectory setting, created
// exclusively: when the name exists, the next time value is tried, so captures
// that read the same clock never share a folder. File names built from remote
// text are made safe for the folder (see SafeFileName), media names are made
// unique within one capture, and local files are written into the page as
// file: URLs.
#pragma once

#include "classlib/Threads.h"
#include "engine/TomekeepObjects.h"

#include <windows.h>

#include <string>

V_EXCEPTION(ENotebookObjCapture, ENotebookObj)
V_EXCEPTION(ENotebookObjCaptureTerminated, ENotebookObjCapture)
// A buffer of the needed size could not be had.
V_EXCEPTION(EOutOfMemory, Exception)

// What one capture needs, copied from the subpage and the settings.
struct TCaptureRequest {
    std::wstring DocReference;  // the reference; becomes the captured address
    std::wstring FullURL;       // reference and bookmark
    std::wstring DataDirectory; // the DataDirectory setting
    std::wstring UserName;      // the Windows user name
    bool AllFilesLocal = true;  // download the media
};

// What a successful capture changes in its subpage.
struct TCaptureResult {
    bool Captured = false;
    std::wstring CapturedURL; // the reference the copy was made from
    std::wstring LocalFile;   // the new reference: the local copy's path
    std::wstring Bookmark;    // the page's bookmark (lower case, "#top" when none)
};

// The request for a subpage with the current settings (GUI thread).
TCaptureRequest MakeCaptureRequest(const TSubPage* SubPage);

// The capture steps. Owner is the thread whose terminated flag ends the capture
// (nil: it runs to its end). Raises on every failure (ENotebookObj and its
// capture classes, EReadError, EOutOfMemory, the stream errors); nothing of a
// subpage is read or written.
TCaptureResult RunCapture(const TCaptureRequest& Request, TThread* Owner);

// ---- Names, folders and downloads ----------------------------------------------------------

// The local file name of a page address: its last segment, with "htm" as
// extension when the segment has no "." (a segment ending in "." has none); an
// empty name becomes "default"; then made safe (SafeFileName). Raises
// ENotebookObj when the address holds no "\", ":" or "/".
std::wstring CaptureFileName(const std::wstring& Address);
// The name of a medium: the last segment of its cracked path, without
// bookmark and query (the remote text as it stands, not yet made safe).
std::wstring MediaFileName(const std::wstring& URL);
// Name made safe as one file name inside a folder: control characters and
// < > : " / \ | ? * become "_", trailing dots and blanks too; empty, "." and
// ".." become "default"; a reserved device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$, also with an extension) gets a "_" in front; at most
// 100 characters, the extension kept.
std::wstring SafeFileName(const std::wstring& Name);
// "TMK-<user>-<high><low>", the user name's blanks and dots as "_" and the two
// halves of the time as 8 upper-case hexadecimal digits each.
std::wstring CaptureFolderName(const std::wstring& UserName, const FILETIME& Time);
// Creates the data directory (with its parents) and in it a new capture folder
// for Time, exclusively: an existing name moves on to the next time value.
// Answers the folder's full path with a final "\"; when no folder could be
// made the first name is answered (creating the page's file then fails).
std::wstring CreateCaptureFolder(const std::wstring& DataDirectory, const std::wstring& UserName,
                                 const FILETIME& Time);
// The file: URL of a full local path: "file:///C:/dir/a%20b.gif" (forward
// slashes; blank, "%", "#", "?", double quote, "<", ">", control and non-ASCII
// characters percent-escaped, the last as UTF-8); "file://server/share/..." for
// a UNC path.
std::wstring FilePathToURL(const std::wstring& Path);
// Downloads URL (without its bookmark) to Folder + FileName; true on success
// (an HTTP error status counts as a failure; what a failure wrote is deleted).
// http, https and ftp go as the browser's downloads do: a medium the URL cache
// holds is copied from there, others are fetched with the user's cookies (a
// plain http answer by the program's own client when no proxy is set, see
// MediaFetch.h; everything else through WinInet), the body read piece by piece
// and the download stopped when the owner is asked to end. Other schemes go
// through UrlMon's URLDownloadToFile with the aborting callback.
bool DownloadMedia(const std::wstring& URL, const std::wstring& Folder, const std::wstring& FileName,
                   TThread* Owner);

// ---- Title stamp ------------------------------------------------------------------------------

// " @ " followed by the date-time text of the moment (the locale's short date
// and long time).
std::wstring TitleStampText(const SYSTEMTIME& Time);
// True when Text has the shape of a date-time text of the locale as the stamp
// writes it (digit runs, letter runs and the same separators in the same order).
bool IsStampDateTime(const std::wstring& Text);
// The title without the stamp that the capture added: cut before the last " @ "
// when at least one character stands before it and all after it is a date-time
// text; any other title is answered unchanged.
std::wstring StripTitleStamp(const std::wstring& Title);

// ---- Capture threads ----------------------------------------------------------------------

class TNotebookThread : public TThread {
    V_CLASS(TNotebookThread)
public:
    // Created not running, for SubPage (GUI thread): copies the request, frees
    // itself when it ends, one step below normal priority, its end-of-run
    // event bound to SubPage's ThreadDone. The creator starts it.
    explicit TNotebookThread(TSubPage* SubPage);
    ~TNotebookThread() override;

    // Nil once detached.
    TSubPage* SubPage() const { return FSubPage; }
    // Asks the thread to end and cuts its links to the subpage and to its
    // end-of-run event (GUI thread).
    void Detach();
    const TCaptureRequest& Request() const { return FRequest; }
    // Valid in the end-of-run event.
    const TCaptureResult& Result() const { return FResult; }

protected:
    // Runs the capture; swallows every exception.
    void Execute() override;

private:
    TSubPage* FSubPage;
    TCaptureRequest FRequest;
    TCaptureResult FResult;
};

// Capture threads that exist (running, or ended and not yet freed).
int CaptureThreadCount();
// Asks every capture thread to end and, on the GUI thread, waits until each
// has ended and is freed (their end-of-run events run meanwhile).
void StopCaptureThreads();
