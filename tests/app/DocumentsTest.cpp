// Notebook documents: opening every kind of file, the hidden backup, revert,
// untitled names, Save As, and above all that no save loses the user's data:
// a save that fails at any of its file operations leaves the old file (or the
// backup) whole and the notebook still modified, and a process killed while it
// saves again and again always leaves a notebook or a backup that opens whole.
// Also filing pages (Store and Clip modes) and the update timer's tick.
#include "MainFormFixture.h"

#include "app/MainRes.h"
#include "app/SafeSave.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "engine/TomekeepObjects.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using testing::HasSubstr;

namespace {

// A missing file and an empty one both give an empty vector, so a comparison means something only
// against content known not to be empty.
std::vector<unsigned char> ReadBytes(const std::wstring& Path)
{
    std::vector<unsigned char> out;
    // Sharing read and delete lets others read, rename or delete the file meanwhile. The open
    // fails while someone holds the file open for writing.
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    if (!out.empty())
        ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &done, nullptr);
    CloseHandle(h);
    return out;
}

// The root read from a file, or null when it does not read whole.
TNotebookObj* ReadWhole(const std::wstring& Path)
{
    // A missing file and a damaged one both end in an Exception and so in null. A root that is
    // returned belongs to the caller, who frees it with FreeChecked.
    try {
        TFileStream in(Path, fmOpenRead | fmShareDenyNone);
        return TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &in);
    } catch (Exception&) {
        return nullptr;
    }
}

bool Hidden(const std::wstring& Path)
{
    DWORD a = GetFileAttributesW(Path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // count as hidden.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
}

std::vector<std::wstring> TempFiles(const std::wstring& Folder)
{
    // Folder must end in a backslash, since the pattern is simply appended. The names returned
    // carry no folder.
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((Folder + L"~*.tmp").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    // FindFirstFileW has already delivered the first match, hence the test at the end of the loop.
    do
        out.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    return out;
}

// ---- The failing file operations -----------------------------------------------------------------

int OpCount = 0;
int FailAt = 0; // the operation that fails (1-based); 0: none

bool Fails()
{
    // OpCount is raised before it is compared, so the first operation is number 1 and a FailAt of
    // 0 matches none. With FailAt 3, calls 1 and 2 go through, call 3 fails and call 4 goes
    // through again, so clean-up after the failure meets working operations.
    if (++OpCount != FailAt)
        return false;
    // The skipped system call sets no error code, so one is supplied for code that asks for the
    // last error.
    SetLastError(ERROR_WRITE_FAULT);
    return true;
}

// Each entry either returns the failure value of its operation without doing it or passes the call
// on to the system's table. The entries are matched to the members of TSafeSaveOps by position, so
// their order must follow that type.
const TSafeSaveOps CountingOps = {
    [](const std::wstring& P) { return Fails() ? INVALID_HANDLE_VALUE : SystemSafeSaveOps().CreateNew(P); },
    [](HANDLE F, const void* D, DWORD S) { return Fails() ? FALSE : SystemSafeSaveOps().Write(F, D, S); },
    [](HANDLE F) { return Fails() ? FALSE : SystemSafeSaveOps().Flush(F); },
    [](HANDLE F) {
        BOOL ok = SystemSafeSaveOps().Close(F); // the handle goes either way
        return Fails() ? FALSE : ok;
    },
    [](const std::wstring& E, const std::wstring& N) { return Fails() ? FALSE : SystemSafeSaveOps().Link(E, N); },
    [](const std::wstring& F, const std::wstring& T) { return Fails() ? FALSE : SystemSafeSaveOps().Move(F, T); },
    [](const std::wstring& P) { return Fails() ? FALSE : SystemSafeSaveOps().Delete(P); },
    [](const std::wstring& P, DWORD A) { return Fails() ? FALSE : SystemSafeSaveOps().SetAttributes(P, A); },
};

// The constructor installs the counting table and keeps the one it replaces; the destructor puts
// that back even when an ASSERT leaves the test early. OpCount and FailAt are not reset here, so
// the user of the scope sets them.
struct TOpsScope {
    TSafeSaveOps Saved;
    TOpsScope() : Saved(SetSafeSaveOps(CountingOps)) {}
    ~TOpsScope() { SetSafeSaveOps(Saved); }
};

} // namespace

class DocumentsTest : public MainFormTest {
public:
    void SetUp() override
    {
        // Start-up runs without a command, so each test opens the notebook it needs itself.
        MainFormTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(RunStartUp());
    }
    // The notebook of the file opened as the first command would open it.
    void Open(const std::wstring& Path) { Form->FileOpen(Path); }
    std::vector<std::wstring> BoxTexts() const
    {
        std::vector<std::wstring> out;
        for (const TRecordedBox& b : Boxes)
            out.push_back(b.Text);
        return out;
    }
};

TEST_F(DocumentsTest, OpeningANotebookMakesTheHiddenBackupAndANewFileOfTheSameContent)
{
    const std::wstring path = WriteNotebook(L"x.tmk", {2, 1});
    // Read before the opening, as the reference for the backup, the new file and the reverted file
    // below.
    const std::vector<unsigned char> before = ReadBytes(path);
    // An older backup goes.
    const std::wstring backup = Scratch + L"x.tmb";
    {
        // The older backup is an empty file, so finding the notebook's bytes there later proves
        // that it was replaced.
        HANDLE h = CreateFileW(backup.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
    Open(path);
    ASSERT_TRUE(Form->Document());
    EXPECT_TRUE(Form->Named());
    EXPECT_EQ(path, Form->DocumentPath());
    EXPECT_EQ(L"Quindle Tomekeep: x", Form->Caption());
    EXPECT_EQ(before, ReadBytes(backup)) << "the file read is the backup";
    EXPECT_TRUE(Hidden(backup));
    // The hidden attribute belongs to the backup alone; the file under the notebook's own name
    // must stay visible.
    EXPECT_FALSE(Hidden(path));
    EXPECT_EQ(before, ReadBytes(path)) << "the new file holds the same notebook";
    EXPECT_FALSE(Form->Document()->IsModified());
    EXPECT_TRUE(TempFiles(Scratch).empty());

    // Revert: the backup goes back in place of the file and is opened (and so
    // becomes the backup again).
    Form->Document()->AddSection()->SetName(L"Later");
    // The autosave changes the notebook file but must leave the backup as it was at opening, or
    // the revert below could not bring back the first bytes.
    Form->AutoSave();
    EXPECT_NE(before, ReadBytes(path));
    Form->RevertDocument(path);
    // The file was written with two sections; "Later" made it three, and the revert takes that one
    // away again.
    EXPECT_EQ(2, Form->Document()->ChildCount());
    EXPECT_EQ(before, ReadBytes(path));
    EXPECT_TRUE(FileExists(backup));
    EXPECT_FALSE(Hidden(path));
    EXPECT_TRUE(Form->UpdateTimer->Enabled());
    // Without a backup, revert leaves the notebook file alone.
    Form->SaveDocumentAs(Scratch + L"y.tmk");
    Form->RevertDocument(Scratch + L"y.tmk");
    EXPECT_TRUE(FileExists(Scratch + L"y.tmk"));
}

TEST_F(DocumentsTest, EachKindOfFileOpensAsThePartSays)
{
    // A missing file: message 1, a new notebook.
    Open(Scratch + L"missing.tmk");
    // Asserted, not just expected, because the next line reads the first box.
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ(ResStr(IDS_DOC_MISSING), Boxes[0].Text);
    EXPECT_FALSE(Form->Named());
    EXPECT_EQ(1, Form->Document()->ChildCount());

    // A damaged file: message 2, logged, nothing changed on disk.
    const std::wstring good = WriteNotebook(L"damaged.tmk", {3});
    std::vector<unsigned char> bytes = ReadBytes(good);
    // Half of the bytes gives a file that exists and starts correctly but ends too early, so the
    // fault shows only while it is being read.
    bytes.resize(bytes.size() / 2);
    {
        TFileStream out(good, fmCreate);
        out.WriteBuffer(bytes.data(), bytes.size());
    }
    // The box of the missing file goes, so the last box below can only come from this opening.
    Boxes.clear();
    Open(good);
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(ResStr(IDS_DOC_FAULTY), Boxes.back().Text);
    // A file that cannot be read must be neither renamed to a backup nor written over: the user
    // may still want its bytes.
    EXPECT_EQ(bytes, ReadBytes(good));
    EXPECT_FALSE(FileExists(Scratch + L"damaged.tmb"));
    EXPECT_FALSE(Form->Named());
    EXPECT_THAT(Sandbox->ReadLog(), HasSubstr(L"TMainForm"));

    // A section file with no notebook open: an unnamed notebook in the section
    // file's folder holding that one section, already saved there.
    ForceDirectories(Scratch + L"sec\\");
    auto* section = VNew<TSection>();
    section->SetName(L"Only");
    section->AddPage()->SetURL(L"http://pages.test/only.htm");
    {
        // The block closes the stream, so the file is complete and free before the window opens
        // it.
        TFileStream out(Scratch + L"sec\\one.tmk", fmCreate);
        section->SaveToStream(&out);
    }
    FreeChecked(section);
    Open(Scratch + L"sec\\one.tmk");
    EXPECT_EQ(Scratch + L"sec\\untitled.tmk", Form->DocumentPath());
    EXPECT_FALSE(Form->Named());
    ASSERT_EQ(1, Form->Document()->ChildCount());
    EXPECT_EQ(L"Only", static_cast<TSection*>(Form->Document()->Child(0))->Name());
    EXPECT_TRUE(FileExists(Scratch + L"sec\\untitled.tmk"));

    // Merging a notebook file into the open one.
    const std::wstring more = WriteNotebook(L"more.tmk", {1, 1});
    Form->FileMerge(more);
    // The one section from before plus the two of more.tmk make 3.
    EXPECT_EQ(3, Form->Document()->ChildCount());
    // Three section tabs and the clippings tab, which comes first.
    EXPECT_EQ(4, Form->ViewerTabControl->TabCount());
}

TEST_F(DocumentsTest, UntitledNamesTakeTheFirstFreeNumber)
{
    // The plain name and number 0 are both taken, so the search has to go on to 1.
    for (const wchar_t* n : {L"untitled.tmk", L"untitled0.tmk"}) {
        HANDLE h = CreateFileW((Scratch + n).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }
    EXPECT_EQ(Scratch + L"untitled1.tmk", Form->UntitledName(Scratch));
    // An empty path asks for a new notebook. It gets its name by the same rule, and the caption
    // shows that name without the extension.
    Form->FileOpen(L"");
    EXPECT_EQ(L"untitled1.tmk", ExtractFileName(Form->DocumentPath()));
    EXPECT_EQ(L"Quindle Tomekeep: untitled1", Form->Caption());
}

TEST_F(DocumentsTest, SaveAsOfAnUntitledNotebookDropsTheUntitledFileOnlyAfterTheWrite)
{
    Form->FileOpen(L"");
    const std::wstring untitled = Form->DocumentPath();
    // Writes the untitled file to disk, so that there is a file which Save As could lose.
    ASSERT_TRUE(Form->SaveDocument());
    ASSERT_TRUE(FileExists(untitled));
    // A target that cannot be written: the untitled file and its name stay.
    EXPECT_FALSE(Form->SaveDocumentAs(Scratch + L"no such folder\\named.tmk"));
    // If the untitled file were deleted before the new one is written, this failure would leave
    // the notebook with no file at all.
    EXPECT_TRUE(FileExists(untitled));
    EXPECT_FALSE(Form->Named());
    EXPECT_EQ(untitled, Form->DocumentPath());
    // Then one that works.
    EXPECT_TRUE(Form->SaveDocumentAs(Scratch + L"named.tmk"));
    EXPECT_FALSE(FileExists(untitled));
    EXPECT_TRUE(Form->Named());
    EXPECT_EQ(Scratch + L"named.tmk", Form->DocumentPath());
}

TEST_F(DocumentsTest, ASaveThatFailsAtAnyStepLeavesTheOldFileOrTheBackupWholeAndTheNotebookModified)
{
    const std::wstring path = WriteNotebook(L"safe.tmk", {3, 2});
    Open(path);
    const std::wstring backup = Scratch + L"safe.tmb";
    // Both files are read after the opening, which has already made the backup. This pair is the
    // state every round starts from.
    const std::vector<unsigned char> old = ReadBytes(path);
    const std::vector<unsigned char> oldBackup = ReadBytes(backup);

    // How many operations a whole save takes, for a plain save and a save with backup.
    for (bool withBackup : {false, true}) {
        int total = 0;
        {
            TOpsScope ops;
            OpCount = 0;
            // With FailAt 0 nothing fails and OpCount ends as the number of operations in a whole
            // save. The loop below then lets each of them fail in turn.
            FailAt = 0;
            Form->Document()->MarkModified();
            ASSERT_TRUE(withBackup ? Form->SaveWithBackup(path) : Form->SaveDocument());
            total = OpCount;
        }
        // Guards the loop below: a save that bypassed the counting table would give 0, and no
        // round would run.
        ASSERT_GE(total, 4);
        // Put the files back as they were.
        for (auto [file, bytes] : {std::pair{path, old}, std::pair{backup, oldBackup}}) {
            // Windows refuses to create a file anew over a hidden one unless the hidden attribute
            // is passed too, so the attribute is cleared before writing and set on the backup
            // again afterwards.
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
            TFileStream out(file, fmCreate);
            out.WriteBuffer(bytes.data(), bytes.size());
        }
        SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_HIDDEN);

        int failed = 0;
        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE(testing::Message() << (withBackup ? "with backup" : "plain") << ", operation " << n << " of "
                                            << total << " fails");
            Sandbox->ClearBoxes();
            TSection* s = static_cast<TSection*>(Form->Document()->Child(0));
            // The name differs in every round, such as "Changed 4b" for operation 4 with backup.
            // It marks the notebook modified and lets the check below tell this round's save from
            // any earlier one.
            s->SetName(L"Changed " + IntToStr(n) + (withBackup ? L"b" : L"p"));
            ASSERT_TRUE(Form->Document()->IsModified());
            bool ok;
            {
                TOpsScope ops;
                // The count starts again for each round, or FailAt would no longer mean the n-th
                // operation of this save.
                OpCount = 0;
                FailAt = n;
                ok = withBackup ? Form->SaveWithBackup(path) : Form->SaveDocument();
            }
            // Read after the scope has ended, so the system's operations are back in place. The
            // deleter frees the root by FreeChecked and is not called when the pointer is null.
            std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> now(ReadWhole(path),
                                                                       [](TNotebookObj* O) { FreeChecked(O); });
            if (!ok) {
                ++failed;
                EXPECT_TRUE(Form->Document()->IsModified()) << "a failed save keeps the notebook modified";
                EXPECT_FALSE(Sandbox->Boxes().empty()) << "a failed save is reported";
                // The old file is whole, or (with backup) the old file is the backup.
                const bool oldThere = ReadBytes(path) == old;
                // A save with backup may already have moved the old file to the backup name when
                // it fails, so the old bytes may be in either place.
                const bool oldAsBackup = withBackup && ReadBytes(backup) == old;
                EXPECT_TRUE(oldThere || oldAsBackup);
                EXPECT_TRUE(TempFiles(Scratch).empty());
            } else {
                // A save may succeed although one operation failed. It is then held to the full
                // result: the flag cleared and the new name in the file.
                EXPECT_FALSE(Form->Document()->IsModified());
                ASSERT_TRUE(now);
                EXPECT_EQ(L"Changed " + IntToStr(n) + (withBackup ? L"b" : L"p"),
                          static_cast<TSection*>(now->Child(0))->Name());
            }
            if (withBackup && ok) {
                EXPECT_EQ(old, ReadBytes(backup)) << "the previous file is the backup";
            }
            // Whatever happened, a whole notebook is there to open.
            std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> back(ReadWhole(backup),
                                                                        [](TNotebookObj* O) { FreeChecked(O); });
            EXPECT_TRUE(now || back);
            // Back to the old files for the next round.
            for (auto [file, bytes] : {std::pair{path, old}, std::pair{backup, oldBackup}}) {
                // Only the files go back. The open notebook keeps its changed name, and the next
                // round's new name makes it modified again.
                SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
                TFileStream out(file, fmCreate);
                out.WriteBuffer(bytes.data(), bytes.size());
            }
            SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_HIDDEN);
        }
        // Shows that the failing operations really reach the save; if every save succeeded, the
        // checks of the failure branch would never have run.
        EXPECT_GE(failed, 3) << "most steps before the file takes its name make the save fail";
    }
}

TEST_F(DocumentsTest, AutosaveAndTheClippingsKeepTheirFlagWhenTheWriteFailsAndReportOnce)
{
    Open(WriteNotebook(L"auto.tmk", {1}));
    const std::wstring path = Form->DocumentPath();
    // The notebook's file cannot be replaced while another process holds it open without sharing.
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Without the lock the notebook would simply be saved, and the test would show nothing.
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    // The clippings fail for another reason, a folder that does not exist, so the two failures are
    // independent of each other.
    AppPreferences->SetString(psClipFile, Scratch + L"no such folder\\clip.tmk");
    Form->Document()->AddSection()->SetName(L"New one");
    Form->ClipSection()->AddPage()->SetURL(L"http://pages.test/clip.htm");
    Sandbox->ClearBoxes();
    // Three ticks with two failing files would give six boxes if every tick reported; two are
    // expected.
    for (int tick = 0; tick < 3; ++tick)
        Form->UpdateTimerTick();
    EXPECT_TRUE(Form->Document()->IsModified());
    EXPECT_TRUE(Form->ClipSection()->IsModified());
    EXPECT_EQ(2u, Sandbox->Boxes().size()) << "one report for the notebook, one for the clippings";
    CloseHandle(lock);
    AppPreferences->SetString(psClipFile, Scratch + L"clip.tmk");
    // With both obstacles gone a single tick is enough, because the modified flags were kept and
    // the writes are tried again.
    Form->UpdateTimerTick();
    EXPECT_FALSE(Form->Document()->IsModified());
    EXPECT_FALSE(Form->ClipSection()->IsModified());
    EXPECT_TRUE(FileExists(Scratch + L"clip.tmk"));
    std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> saved(ReadWhole(path), [](TNotebookObj* O) { FreeChecked(O); });
    ASSERT_TRUE(saved);
    // The section the file began with, and "New one", which was added while the file was locked.
    EXPECT_EQ(2, saved->ChildCount());
}

TEST_F(MainFormTest, AnUnreadableClippingsFileIsKeptAsideNotOverwritten)
{
    // The bad file has to be there before start-up reads it. DocumentsTest runs start-up in its
    // SetUp, so this test uses the plain fixture.
    MakeWindow();
    const std::wstring clip = Scratch + L"TomekeepClip.tmk";
    const std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'a', ' ', 'n', 'o', 't', 'e', 'b', 'o', 'o', 'k'};
    {
        TFileStream out(clip, fmCreate);
        out.WriteBuffer(junk.data(), junk.size());
    }
    ASSERT_TRUE(RunStartUp());
    ASSERT_TRUE(Form->ClipSection());
    EXPECT_FALSE(FileExists(clip));
    // The same bytes under the new name show that the file was set aside and not written anew.
    EXPECT_EQ(junk, ReadBytes(Scratch + L"TomekeepClip.unreadable.tmk"));
    int told = 0;
    for (const TRecordedBox& b : Boxes)
        told += b.Text.find(L"TomekeepClip.unreadable.tmk") != std::wstring::npos;
    // Exactly one box must name the new file, so the user learns where it went and is not told
    // twice.
    EXPECT_EQ(1, told);
}

// ---- A process killed while it saves ------------------------------------------------------------

namespace {

// The variable does two jobs: its presence marks the process as the child, and its value is the
// path to save to.
const wchar_t* const SaveLoopVar = L"TK_SAVE_LOOP";

std::wstring SaveLoopPath()
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(SaveLoopVar, buf, MAX_PATH * 2);
    // The call returns 0 when the variable is not set and the size needed when the buffer is too
    // small. Both give an empty path, which the child takes as "not the child".
    return n && n < MAX_PATH * 2 ? std::wstring(buf, n) : L"";
}

} // namespace

// The child: a large notebook saved again and again, plain and with backup
// by turns, until it is killed.
TEST(SaveLoopChild, SavesUntilKilled)
{
    const std::wstring path = SaveLoopPath();
    // In an ordinary run of all tests the variable is not set, and the endless loop below must not
    // start.
    if (path.empty())
        GTEST_SKIP() << "runs only as the child of DocumentsKill.KilledWhileSavingLeavesAWholeNotebook";
    // This test has no fixture, so it starts the libraries itself. There is no matching shutdown,
    // because the process ends by being killed.
    InitVeltrix();
    InitTomekeepObjects();
    auto* doc = VNew<TNotebookDoc>();
    // 60 sections of 40 pages make 2400 pages, so that a save takes long enough for the kill to
    // have a chance of landing inside it.
    for (int s = 0; s < 60; ++s) {
        TSection* section = doc->AddSection();
        section->SetName(L"Section " + IntToStr(s));
        for (int p = 0; p < 40; ++p) {
            TPage* page = section->AddPage();
            page->SetURL(Format(L"http://pages.test/%d/%d.htm", {s, p}));
            // The letter runs through the alphabet and starts again: page 0 gets "a", page 25 "z"
            // and page 26 "a".
            page->SetDocTitle(std::wstring(60, L'a' + (p % 26)));
        }
    }
    const std::wstring backup = ChangeFileExt(path, L".tmb");
    // A manual-reset event, so once set it stays set however late the parent waits. The child's
    // process id in the name is what the parent builds the same name from.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (L"TkSaveLoop_" + IntToStr(GetCurrentProcessId())).c_str());
    for (int round = 0;; ++round) {
        // Each round renames one section, round 61 the one at index 1, so every save writes
        // different content.
        static_cast<TSection*>(doc->Child(round % 60))->SetName(L"Round " + IntToStr(round));
        TMemoryStream bytes;
        doc->SaveToStream(&bytes);
        std::wstring error;
        // Even rounds save plainly and odd ones with the backup, so the kill can fall into either
        // kind of save.
        SafeWriteFile(path, bytes.Bytes(), round % 2 ? backup : L"", error);
        // Set only after a save has returned, so the parent never kills the child before its first
        // save is over. Later calls change nothing.
        SetEvent(ready);
    }
}

TEST(DocumentsKill, KilledWhileSavingLeavesAWholeNotebook)
{
    // The process id in the folder name keeps two runs at the same time from saving over each
    // other's files.
    const std::wstring dir = TestProgramFolder() + L"app_scratch\\kill_" + IntToStr(GetCurrentProcessId()) + L"\\";
    ForceDirectories(dir);
    const std::wstring path = dir + L"big.tmk";
    InitVeltrix();
    InitTomekeepObjects();
    // The fixed seed gives the same delays in every run, though the moment of the kill still
    // depends on the machine.
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> wait(0, 250);
    int wholeFile = 0, wholeBackup = 0;
    for (int round = 0; round < 50; ++round) {
        // The child inherits this environment, so the variable has to be set before
        // CreateProcessW. It is removed straight after, so that this process is not taken for the
        // child.
        SetEnvironmentVariableW(SaveLoopVar, path.c_str());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write into its command line, so this is a string that can be changed.
        // The quotes keep a program path with blanks together.
        std::wstring cmd = L"\"" + GetModuleFileNameText(nullptr) + L"\" --gtest_filter=SaveLoopChild.SavesUntilKilled";
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &si, &pi));
        SetEnvironmentVariableW(SaveLoopVar, nullptr);
        // Once it has saved at least once, kill it at a random moment.
        HANDLE ready = nullptr;
        // The child creates the event only after it has built the notebook, so the parent asks
        // again every 25 ms, up to 400 times or about 10 seconds.
        for (int k = 0; k < 400 && !ready; ++k) {
            ready = OpenEventW(SYNCHRONIZE, FALSE, (L"TkSaveLoop_" + IntToStr(pi.dwProcessId)).c_str());
            if (!ready)
                Sleep(25);
        }
        if (ready) {
            WaitForSingleObject(ready, 20000);
            CloseHandle(ready);
        }
        // 0 to 250 ms, so that the kills are spread over different stages of the save.
        Sleep(static_cast<DWORD>(wait(random)));
        TerminateProcess(pi.hProcess, 9);
        // TerminateProcess returns before the process is gone. The wait makes sure its file
        // handles are closed before the files are read.
        WaitForSingleObject(pi.hProcess, 20000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);

        TNotebookObj* file = ReadWhole(path);
        TNotebookObj* backup = ReadWhole(ChangeFileExt(path, L".tmb"));
        // The least that must hold in each round. The files stay between rounds, so the next child
        // saves over what the killed one left.
        EXPECT_TRUE(file || backup) << "round " << round << ": neither the notebook nor its backup opens";
        wholeFile += file != nullptr;
        wholeBackup += backup != nullptr;
        if (file) {
            EXPECT_EQ(60, file->ChildCount());
        }
        if (file)
            FreeChecked(file);
        if (backup)
            FreeChecked(backup);
    }
    std::printf("killed 50 times: notebook whole %d times, backup whole %d times\n", wholeFile, wholeBackup);
    // Stricter than the check in the loop: the notebook itself must open after every kill. The
    // count of whole backups is only reported.
    EXPECT_EQ(50, wholeFile) << "the notebook is replaced in one rename: it is always there whole";
    RecordProperty("whole_notebook", wholeFile);
    RecordProperty("whole_backup", wholeBackup);
    DoneTomekeepObjects();
    DoneVeltrix();
    // A killed child may leave temporary files behind. They must go too, since RemoveDirectoryW
    // removes only an empty folder.
    for (const std::wstring& t : TempFiles(dir))
        DeleteFileW((dir + t).c_str());
    DeleteFileW(path.c_str());
    SetFileAttributesW(ChangeFileExt(path, L".tmb").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(ChangeFileExt(path, L".tmb").c_str());
    RemoveDirectoryW(dir.c_str());
}

// ---- Filing pages and the timer ------------------------------------------------------------------

class FilingTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        // Set before the first command, which has no argument and so opens this default notebook
        // with its sections of 2 and 1 pages.
        AppPreferences->SetString(psDefaultDoc, WriteNotebook(L"filing.tmk", {2, 1}));
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
    }
    // Browses the Browse view to a page and waits for it.
    void BrowseTo(const std::wstring& URL)
    {
        // Goes into Browse mode first, so that the page loads in the view that is current when a
        // test files it.
        Form->BrowseBttnClick(nullptr);
        Form->BrowseView()->Navigate(URL);
        for (int k = 0; k < 20; ++k)
            PumpMessages();
    }
    int Pages(TSection* S) const { return S->PageCount(); }
};

TEST_F(FilingTest, StoreAndClipFileIntoTheCurrentSectionTheClippingsOrBoth)
{
    TSection* first = static_cast<TSection*>(Form->Document()->Child(0));
    TSection* clips = Form->ClipSection();
    // The tab of the first section receives pages, whatever the mode shows.
    Form->ViewerTabControl->SetTabIndex(1);
    // Tab 0 is the clippings, so tab 1 is the first section. The handler is called by hand after
    // the index is set, as it is throughout these tests.
    Form->ViewerTabControlChange(nullptr);
    BrowseTo(L"http://pages.test/browsed.htm");
    ASSERT_EQ(cVMBrowse, Form->GetViewMgr());
    struct TCase {
        int Mode;
        // Normal files into the section, copy into both, move into the clippings only, and the
        // unknown mode 7 into neither.
        int IntoFirst, IntoClips;
    } cases[] = {{ccmNormal, 1, 0}, {ccmCopy, 1, 1}, {ccmMove, 0, 1}, {7, 0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        // Counted anew for each case, because the pages of earlier cases stay: by the last one the
        // section has gained two and so have the clippings.
        const int f = Pages(first), k = Pages(clips);
        const int shownFirst = first->CurrentPageIndex();
        Form->ClipPage(cUTNone, c.Mode);
        EXPECT_EQ(f + c.IntoFirst, Pages(first));
        EXPECT_EQ(k + c.IntoClips, Pages(clips));
        if (c.IntoFirst) {
            EXPECT_EQ(L"http://pages.test/browsed.htm", first->LastPage()->FullURL());
        }
        EXPECT_EQ(shownFirst, first->CurrentPageIndex()) << "the target's view is back on its page";
    }
    EXPECT_TRUE(Form->Document()->IsModified());
    // Filing while the clippings tab is current with Ctrl adds the page once.
    Form->ViewerTabControl->SetTabIndex(0);
    Form->ViewerTabControlChange(nullptr);
    // Copy normally files into two places, but here the current section is the clippings itself,
    // so the count must rise by 1 and not by 2.
    const int k = Pages(clips);
    Form->ClipPage(cUTNone, ccmCopy);
    EXPECT_EQ(k + 1, Pages(clips));
    // The clip mode from the keyboard state.
    EXPECT_EQ(ccmNormal, Form->GetClipMode());
}

TEST_F(FilingTest, TheTimerTickSavesTheNotebookAndTheClippingsAndCountsDown)
{
    const std::wstring path = Form->DocumentPath();
    Form->Document()->AddSection()->SetName(L"Ticked");
    Form->ClipSection()->AddPage()->SetURL(L"http://pages.test/c.htm");
    // Calls the timer's handler directly, so the test does not have to wait for the interval.
    Form->OnUpdateTimer(Form->UpdateTimer);
    EXPECT_TRUE(Form->UpdateTimer->Enabled()) << "the tick turns the timer back on";
    EXPECT_FALSE(Form->Document()->IsModified());
    std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> saved(ReadWhole(path), [](TNotebookObj* O) { FreeChecked(O); });
    ASSERT_TRUE(saved);
    // The two sections of the file and "Ticked".
    EXPECT_EQ(3, saved->ChildCount());
    EXPECT_TRUE(FileExists(AppPreferences->GetString(psClipFile)));
    // A cache capacity of 0 or less is refused.
    const int capacity = Form->WebCache()->GetCapacity();
    // Both calls must leave the capacity read above as it was, so it is compared with that value
    // and not with a fixed number.
    Form->SetCacheCapacity(0);
    Form->SetCacheCapacity(-3);
    EXPECT_EQ(capacity, Form->WebCache()->GetCapacity());
    // The status of a section with 3 pages, the second current.
    TSection* first = static_cast<TSection*>(Form->Document()->Child(0));
    // The third page for a section that began with two. One step forward from its first page then
    // gives "page 2 of 3".
    first->AddPage()->SetURL(L"http://pages.test/third.htm");
    Form->ViewerTabControl->SetTabIndex(1);
    Form->ViewerTabControlChange(nullptr);
    Form->PageForward(nullptr);
    Form->UpdateViews(nullptr, 7);
    EXPECT_EQ(L"page 2 of 3", Form->lbPageNumber->Caption());
}

TEST_F(DocumentsTest, TheCurrentSectionSavesToAFileOfItsOwn)
{
    Open(WriteNotebook(L"sections.tmk", {2, 3}));
    // In the table of contents with no node selected: reported, nothing written.
    Sandbox->ClearBoxes();
    // With no node selected there is no section to save, so the call must end in one box and must
    // not create the file.
    Form->SectionSaveAs(Scratch + L"none.tmk");
    EXPECT_FALSE(FileExists(Scratch + L"none.tmk"));
    EXPECT_EQ(1u, Sandbox->Boxes().size());
    // Tab 2 is the second section, since the clippings take tab 0.
    Form->ViewerTabControl->SetTabIndex(2);
    Form->ViewerTabControlChange(nullptr);
    ASSERT_EQ(cVMRead, Form->GetViewMgr());
    Form->SectionSaveAs(Scratch + L"second.tmk");
    std::unique_ptr<TNotebookObj, void (*)(TNotebookObj*)> saved(ReadWhole(Scratch + L"second.tmk"),
                                                                 [](TNotebookObj* O) { FreeChecked(O); });
    // The root of the file must be the section itself. A notebook wrapped around it would make the
    // cast null.
    auto* section = dynamic_cast<TSection*>(saved.get());
    ASSERT_TRUE(section);
    EXPECT_EQ(L"Section 2", section->Name());
    EXPECT_EQ(3, section->PageCount());
    EXPECT_EQ(Scratch + L"sections.tmk", Form->DocumentPath()) << "the notebook's path stays";
}
