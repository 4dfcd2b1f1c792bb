// The trace log: the log file "SQA_LOG.TXT" shared by both deliverables under a
// named mutex, the in-memory trace buffer shown by the debug view, problem
// reports, exception and error logs, and the texts that object dumps are built of.
// Each deliverable links its own copy and so has its own trace state.
#pragma once

#include "classlib/System.h"
#include "classlib/TypInfo.h"

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include <string>
#include <vector>

// ---- State -------------------------------------------------------------------

// Where reports go (SQAReportOutputs), a set of these bits; all on at start.
enum : unsigned { sqaToLog = 1, sqaToBuffer = 2, sqaToBox = 4 };
// What precedes a stamped line (SQAStampParts); none at start.
enum : unsigned { sqaTime = 1, sqaDate = 2, sqaPrefix = 4 };

extern bool SQALogEnabled;        // cleared for good by an unrecoverable log error
// The message of the I/O error that cleared SQALogEnabled ("Log File Mutex is
// NULL" or "Log File Mutex Timeout"); empty while the log is enabled.
std::wstring SQALogFailure();
extern bool SQALogging;           // the Logging switch: gates ordinary log lines
extern unsigned SQAReportOutputs; // sqaToLog | sqaToBuffer | sqaToBox
extern unsigned SQAStampParts;    // sqaTime | sqaDate | sqaPrefix
extern std::wstring SQAPrefix;
extern std::wstring SQAHeader;
extern int SQAIndentLevel;
extern int SQATraceBufferLimit;   // 1024: the buffer keeps fewer lines than this

// The trace buffer's lines (a copy, taken under the lock).
std::vector<std::wstring> SQATraceBufferLines();
// Empties the trace buffer to its start state (one empty line).
void SQAClearTraceBuffer();

// ---- Log file ------------------------------------------------------------------

std::wstring SQAGetLogFile();
void SQASetLogFile(const std::wstring& Name);
void SQAClearLog();
// The name of the named mutex that guards a log file of the given (lower-cased) path.
std::wstring SQAMutexName(const std::wstring& LogFileName);

// ---- Logging switch and ordinary log lines ----------------------------------------

bool SQAIsLogging();
void SQALoggingOn();
void SQALoggingOff();
std::wstring SQAStampText(const std::wstring& Text);
void SQALogLine(const std::wstring& Text);
void SQALog(const std::wstring& Text);
void SQALogRaw(const std::wstring& Text);
void SQALogHeader();
void SQALogTime();

// ---- Indentation -------------------------------------------------------------------

void SQAIndent();
void SQAOutdent();
void SQAResetIndent();
std::wstring SQAIndentation();

// ---- Diagnostic output ---------------------------------------------------------------

void SQATraceLine(const std::wstring& Text);
void SQATraceOut(const std::wstring& Text);
void SQAWriteLogFile(const std::wstring& Text);
void SQABufferAppend(const std::wstring& Text);
bool SQABufferAtLineStart();

// ---- Lock ----------------------------------------------------------------------------

void EnterSQA();
void LeaveSQA();
bool SQAInLock();

// ---- Memory ---------------------------------------------------------------------------

void SQAMarkHeap();
void SQASnapshotMemory();
std::wstring SQAHeapText();
std::wstring SQASystemMemoryText();
// The heap figures are those of C++'s allocation functions, which this unit
// replaces with a thin layer over malloc that keeps the bytes in use; free,
// committed and uncommitted bytes come from a walk of the run time's heap.
// Counting (switch M) makes the layer count allocations and releases too.
void SQAStartMemoryCounting();
void SQAStopMemoryCounting();

// ---- Problem reports and exception logging ---------------------------------------------

std::wstring SQAFormatLocation(const std::wstring& Kind, const std::wstring& Class,
                               const std::wstring& Method, const std::wstring& Detail,
                               const std::wstring& Message);
void SQAUnexpected(const std::wstring& Class, const std::wstring& Method,
                   const std::wstring& Detail, const std::wstring& Message);
void SQAUnimplemented(const std::wstring& Class, const std::wstring& Method,
                      const std::wstring& Detail, const std::wstring& Message);
// Reports of kind "Exception" and hands back the exception for the caller to raise
// (throw SQAExceptionSafe(...)); never fails to hand one back.
Exception SQAExceptionSafe(const std::wstring& Class, const std::wstring& Method,
                           const std::wstring& Detail, const std::wstring& Message);
void SQALogMemoryStatus(const std::wstring& Class, const std::wstring& Method,
                        const std::wstring& Detail, const std::wstring& Message);
// Logs an exception; E null: the exception being handled (std::current_exception).
void SQALogException(const TObject* Sender, const Exception* E = nullptr);
void SQALogError(const std::wstring& Message);
[[noreturn]] void SQAFatalError(const TObject* Sender, const Exception* E = nullptr);
// Raises Exception "Invalid Object<%p>" (after logging it) when Obj is not a live object.
void SQACheckObject(const void* Obj);
int SQARefCount(IUnknown* Intf);

// The application's message box, through which reports and the logging-error box
// are shown; the application object and tests replace it. Answers the button id.
using TSQAMessageBox = int (*)(const std::wstring& Text, const std::wstring& Caption, unsigned Flags);
TSQAMessageBox SQASetMessageBox(TSQAMessageBox Hook); // returns the previous one
int SQAMessageBox(const std::wstring& Text, const std::wstring& Caption, unsigned Flags);

// ---- Configuration report pieces ------------------------------------------------------
//
// Ordinary log lines in the SQALog form (only while the Logging switch is on,
// indented by the current level, stamped at level 0), written under the trace
// lock. The operating-system and display lines read OSVersion and ScreenMetrics.

struct TDllVersion;
struct TFileVersionInfo;

// "OS: %s  Version %d.%d, Build %d" with the platform's name, major, minor and build.
std::wstring SQAOSVersionText(const TDllVersion& Version);
// The version block of the running program's file.
void SQALogAppVersion();
void SQALogOSVersion();
void SQALogDisplay();
// "DLL: %s %s": the library's name and the version text of what it reports.
void SQALogDllVersion(const std::wstring& Name);

// Where the pieces read version data; tests put fixed data in place. A null
// member stands for the platform's own routine (ReadFileVersionInfo, GetDllVersion).
struct TSQAVersionReaders {
    void (*FileVersion)(const std::wstring& FileName, TFileVersionInfo& Info) = nullptr;
    void (*DllVersion)(const std::wstring& Name, TDllVersion& Version) = nullptr;
};
TSQAVersionReaders SQASetVersionReaders(const TSQAVersionReaders& Readers); // returns the previous ones

// ---- Dump texts --------------------------------------------------------------------------

std::wstring SQAPropertyText(const std::wstring& Name, const TTypeInfo* TypeInfo, const void* Data);
std::wstring SQAObjectText(const std::wstring& Name, const TObject* Obj);
// "<empty>" for an unassigned variant, else the variant converted to text.
std::wstring SQAVariantText(const VARIANT& V);
std::wstring BoolToText(bool B);
std::wstring SQAIndentText(const std::wstring& Text);
std::wstring SQAIndentLine(const std::wstring& Text);
std::wstring SQAAppendLine(const std::wstring& First, const std::wstring& Second);
void SQALogObject(const std::wstring& Name, const TObject* Obj);
