/*
 * Builds, edits, saves and loads the tree of notebook, sections, pages, subpages and frame
 * records. A parent owns its children through its list, each child points back through FParent,
 * and a FModified flag on each object tells whether the tree needs saving. Loading makes an object
 * from the class name in its record, then ReadData works from the most derived level to
 * TNotebookObj, which reads the children; writing mirrors that order. InitTomekeepObjects must run
 * before streams are used, because saving and loading look up registered class records. Copying a
 * page or section ends in the pages' update-type transition, which sets up captures and
 * subscriptions.
 */
#include "engine/TomekeepObjects.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <atomic>
#include <memory>
#include <vector>

// TFrameRec stands beside TSubPage under TPageObj, not below it. Frame records therefore have no
// capture or subscription state, and pages and subpages refuse them as children.
V_CLASS_IMPL(ENotebookObj, Exception)
V_CLASS_IMPL(TNotebookObj, TPersistent)
V_CLASS_IMPL(TNotebookDoc, TNotebookObj)
V_CLASS_IMPL(TSection, TNotebookObj)
V_CLASS_IMPL(TPageObj, TNotebookObj)
V_CLASS_IMPL(TSubPage, TPageObj)
V_CLASS_IMPL(TPage, TSubPage)
V_CLASS_IMPL(TFrameRec, TPageObj)

const wchar_t* const SInvalidNotebookDocument = L"Invalid Notebook Document";

// Null until TPage::ClassHookA sets it. NewNotebookObj raises EAbstractError for a null class, so
// pasting an address as a new page depends on that hook having run.
TClass DefaultPageClass = nullptr;

const TTypeInfo TypeInfoNotebookObj{tkClass, L"TNotebookObj"};

namespace {

const wchar_t* const CRLF = L"\r\n";
// The first string of a notebook file, compared exactly before anything else is read. Clipboard
// records carry neither this nor a version number.
const char* const NotebookSignature = "NTBK";
// Buffer of the file reader that takes only the root's record.
constexpr size_t FileBufferSize = 1024;
// Buffer of the writer and reader of a whole tree: the bytes do not depend on
// it, and with 1 KB a notebook of 100,000 pages took 23,000 stream calls.
constexpr size_t TreeBufferSize = 65536;

// Objects constructed less objects destroyed, counted in the base constructor and destructor so
// that bare objects whose Create failed are counted too.
std::atomic<int> NotebookLiveCount{0};
// Nesting depth of InitTomekeepObjects and DoneTomekeepObjects: only the first call in and the
// last call out do any work. It is a plain int, so the two must not run on several threads at
// once.
int TomekeepObjectsInitCount = 0;

// Marked noreturn because callers carry on without a return of their own; ReadObjectIdents, for
// instance, relies on it to keep a null object from being returned.
[[noreturn]] void InvalidDocument() { throw EReadError(SInvalidNotebookDocument); }

// Joins dump lines: the first as it stands (the caller of GetDebugInfo indents
// it), each further one on a line of its own at the current indentation.
std::wstring JoinLines(std::initializer_list<std::wstring> Lines)
{
    std::wstring text;
    bool first = true;
    for (const std::wstring& line : Lines) {
        if (first)
            text = line;
        else
            text += CRLF + SQAIndentText(line);
        first = false;
    }
    return text;
}

// The revision string's characters are bytes (Chr(revision + 1)), not text of
// a code page: they go to and from the stream one for one.
std::string RevisionBytes(const std::wstring& Revision)
{
    std::string bytes(Revision.size(), '\0');
    // By the rule above, a level at revision 1 is stored as the byte 2 and one at revision 0 as
    // the byte 1.
    for (size_t k = 0; k < Revision.size(); ++k)
        bytes[k] = static_cast<char>(Revision[k] & 0xFF);
    return bytes;
}

// The cast through unsigned char keeps bytes from 0x80 up as they are; where char is signed, 0x80
// would otherwise widen to 0xFF80 and give a wrong revision.
std::wstring RevisionChars(const std::string& Bytes)
{
    std::wstring chars(Bytes.size(), L'\0');
    for (size_t k = 0; k < Bytes.size(); ++k)
        chars[k] = static_cast<wchar_t>(static_cast<unsigned char>(Bytes[k]));
    return chars;
}

// The stream's revision object, given back with Release on every path.
struct TRevisionHolder {
    // Handed by reference to ReadHeader, which fills it as soon as the object exists, so a header
    // that fails later still gets it released here.
    TRevision* Revision = nullptr;
    TRevisionHolder() = default;
    ~TRevisionHolder()
    {
        if (Revision)
            Revision->Release();
    }
    // A copied holder would release the same revision object twice.
    TRevisionHolder(const TRevisionHolder&) = delete;
    TRevisionHolder& operator=(const TRevisionHolder&) = delete;
};

// A notebook object owned until handed on with Release.
struct TObjHolder {
    TNotebookObj* Obj;
    explicit TObjHolder(TNotebookObj* O) : Obj(O) {}
    ~TObjHolder()
    {
        // This may run while an exception from a damaged record is already unwinding the stack. A
        // second one leaving the destructor would end the program, so a failure in FreeChecked is
        // logged and goes no further.
        if (Obj) {
            try {
                FreeChecked(Obj);
            } catch (...) {
                SQALogException(nullptr);
            }
        }
    }
    TNotebookObj* Release()
    {
        // The field is emptied first, so the destructor that follows at the end of the scope finds
        // nothing to free and the caller is the only owner.
        TNotebookObj* o = Obj;
        Obj = nullptr;
        return o;
    }
    TObjHolder(const TObjHolder&) = delete;
    TObjHolder& operator=(const TObjHolder&) = delete;
};

// Accepts 0.0.0 and 0.0.1. ReadHeader tests the file's version as well, but a record can also be
// read with a revision object made elsewhere, as the clipboard paste does, so the test is repeated
// for each record.
void CheckVersion(const TRevision* Revision)
{
    if (Revision->Major != 0 || Revision->Minor != 0 || (Revision->Build != 0 && Revision->Build != 1))
        InvalidDocument();
}

// An update type or scale level read from the stream: the integer's low byte.
uint8_t ReadByteField(TReader* Reader) { return static_cast<uint8_t>(Reader->ReadInteger() & 0xFF); }

[[noreturn]] void ListIndexError(int Index) { throw EListError(Format(L"List index out of bounds (%d)", {Index})); }

// The registry records of the notebook classes, taken once when they are
// registered: a stream asks for them at every level of every object.
constexpr int NotebookClassCount = 7;
TVClass* NotebookClassRecords[NotebookClassCount] = {};

// The index is not compared with the table size: the list given by InitTomekeepObjects must not
// hold more than NotebookClassCount classes. A further notebook class needs that constant raised
// as well as an entry in the list.
void TakeNotebookClassRecords(std::initializer_list<TClass> Classes)
{
    int k = 0;
    for (TClass c : Classes)
        NotebookClassRecords[k++] = FindVClass(c);
}

TVClass* NotebookClassRecord(TClass C)
{
    // Entries are null before InitTomekeepObjects and after DoneTomekeepObjects and are skipped.
    // The caller then gets null and LevelRevision falls back to the registry.
    for (TVClass* rec : NotebookClassRecords)
        if (rec && rec->ClassType == C)
            return rec;
    return nullptr;
}

// TRevision::ClassRev without the registry walk for a notebook class.
int LevelRevision(TRevision* Revision, TClass Level)
{
    TVClass* rec = NotebookClassRecord(Level);
    if (!rec)
        return Revision->ClassRev(Level);
    // Selects the level whose revision the next call takes from the stored string. The selection
    // stays in place, and RevisionError later builds its message from it.
    Revision->VClass = rec;
    return Revision->GetCurrentClassRev();
}

// A stored or newly set update type outside the table is logged once here, so
// that the periodic refresh never has to report it.
void LogUnknownUpdateType(const wchar_t* Kind, const std::wstring& Name, uint8_t Type)
{
    if (Type >= SubscriptionUpdateTypeCount)
        SQALogError(Format(L"Unknown update type %d of %s \"%s\": it gets no subscription",
                           {static_cast<int>(Type), Kind, Name}));
}

// One page's transition, whose failure does not keep other pages from theirs:
// a notebook error is swallowed; any other (a subscription the system refuses,
// a capture thread that cannot start) is logged as a problem report.
void GuardedTransition(TPage* Page)
{
    // ENotebookObj derives from Exception, so its handler has to stand first; the other way round
    // these errors would be logged instead of swallowed. Exceptions of other kinds still pass to
    // the caller and end its walk over the pages.
    try {
        Page->UpdateTypeChanged();
    } catch (const ENotebookObj&) {
    } catch (const Exception& E) {
        SQALogException(Page, &E);
    }
}

// Obj is Target itself, one of Target's ancestors or one of its descendants:
// moving, merging or copying it into Target would free what is still read or
// make a cycle.
bool SameLine(const TNotebookObj* Target, const TNotebookObj* Obj)
{
    // IsAncestorOf also answers true for the object itself, so the case of Target being Obj needs
    // no test of its own. A page and its section are on one line in either order; two pages of the
    // same section are not.
    return Obj->IsAncestorOf(Target) || Target->IsAncestorOf(Obj);
}

// The report of a refused operation, with the object's description in the log.
void RefuseObject(const wchar_t* Method, const wchar_t* Message, TNotebookObj* Obj)
{
    // Only reports. Obj is neither freed nor moved, so it stays with its present owner, and the
    // caller still has to return.
    SQAUnexpected(L"TNotebookObj", Method, L"", Message);
    Obj->LogDump(L"");
}

const wchar_t* const SIncludeSameLine = L"Attempt to include an object into itself, its ancestor or its descendant";
const wchar_t* const SMergeSameLine = L"Attempt to merge an object into itself, its ancestor or its descendant";

void CheckAssignSource(TNotebookObj* Target, TNotebookObj* Source)
{
    // Raised before the target changes, because Assign frees the target's children first: a source
    // among them would be gone before it was read. Callers return early for a self-assignment,
    // which would also be caught here.
    if (SameLine(Target, Source))
        throw ENotebookObj(L"Attempt to assign from an ancestor or a descendant");
}

} // namespace

int32_t PackNotebookVersion(const TNotebookVersion& Version)
{
    // The version SaveToStream writes, 0.0.1, packs to the integer 1, and UnpackNotebookVersion
    // turns 1 back into 0.0.1.
    uint32_t v = ((static_cast<uint32_t>(Version.Major) & 255u) << 12) +
                 ((static_cast<uint32_t>(Version.Minor) & 255u) << 8) +
                 (static_cast<uint32_t>(Version.Build) & 0xFFFFu);
    return static_cast<int32_t>(v);
}

void UnpackNotebookVersion(int32_t Value, TNotebookVersion& Version)
{
    // Shifting an unsigned value keeps a damaged negative integer from spreading its sign: a
    // stored -1 gives Major 1048575, which ReadHeader refuses.
    uint32_t v = static_cast<uint32_t>(Value);
    Version.Major = static_cast<int32_t>(v >> 12);
    Version.Minor = static_cast<int32_t>((v >> 8) & 255u);
    Version.Build = static_cast<int32_t>(v & 0xFFFFu);
}

// ---- TNotebookObj: life ----------------------------------------------------------------------

TNotebookObj::TNotebookObj()
{
    // The interface parts are members of this object and reach its data only through FOwner. They
    // must be bound here, before GetInterface can hand one out.
    FVClass.FOwner = this;
    FIndexEnum.FOwner = this;
    FEnum2.FOwner = this;
    FVDump.FOwner = this;
    ++NotebookLiveCount;
}

TNotebookObj::~TNotebookObj()
{
    if (FChildren) {
        // Each child leaves the list before it is freed, so a failing check leaves
        // no freed object in it.
        while (FChildren->Count() > 0) {
            auto* child = static_cast<TNotebookObj*>(FChildren->Last());
            FChildren->Delete(FChildren->Count() - 1);
            // Nothing may leave a destructor, so a child whose check fails is logged and the loop
            // goes on with the others. Taking the last child each time also means that no list
            // entries have to shift.
            try {
                FreeChecked(child);
            } catch (...) {
                SQALogException(this);
            }
        }
        delete FChildren;
        FChildren = nullptr;
    }
    FID.clear();
    --NotebookLiveCount;
}

int TNotebookObj::LiveCount() { return NotebookLiveCount.load(); }

// The second phase of construction. Clear is virtual, so only here, not in the constructor, do the
// defaults of the derived classes take effect. TClassPart::Reinitialize calls this again on a
// living object, which then loses its children.
void TNotebookObj::Create()
{
    InitRefCount(FRefCount);
    // The child list is made with the first child: most objects of a notebook
    // (pages without frames) never have one.
    Clear();
}

TNotebookObj* TNotebookObj::NewNotebookObj(TClass C)
{
    // Refuses a null class, one that cannot make objects and one outside the notebook family.
    // AddChild on an object whose ChildClass is null ends here with EAbstractError.
    if (!C || !C->MakeBare || !ClassInheritsFrom(C, TNotebookObj::StaticClass()))
        throw EAbstractError(SAbstractError);
    TObject* bare = C->MakeBare();
    if (!bare)
        throw EAbstractError(SAbstractError);
    auto* obj = static_cast<TNotebookObj*>(bare);
    // Until Create succeeds nobody else knows the bare object, so it has to be deleted here before
    // the exception goes on.
    try {
        obj->Create();
    } catch (...) {
        delete obj;
        throw;
    }
    return obj;
}

void TNotebookObj::FreeObject(TNotebookObj* Obj) { FreeChecked(Obj); }

TVClass* TNotebookObj::ClassOf(TClass C) { return FindVClass(C); }

TNotebookObj* TNotebookObj::CreateByClassName(const std::wstring& ClassName)
{
    // The notebook classes directly (what the registry would make of them);
    // any other name through the registry.
    for (TVClass* rec : NotebookClassRecords)
        if (rec && rec->ClassType && rec->ClassType->MakeBare && ClassName == rec->ClassType->Name)
            return NewNotebookObj(rec->ClassType);
    // Null means that the registry made nothing for the name; ReadObjectIdents turns that into an
    // invalid document. An object of a foreign class is deleted before raising, so the cast at the
    // end sees notebook objects only.
    TObject* obj = VClassCreate(ClassName);
    if (!obj)
        return nullptr;
    if (!obj->Is<TNotebookObj>()) {
        delete obj;
        throw EInvalidCast(SInvalidCast);
    }
    return static_cast<TNotebookObj*>(obj);
}

// ---- TNotebookObj: virtual operations ------------------------------------------------------

void TNotebookObj::Assign(TPersistent* Source)
{
    if (!Source || !Source->Is<TNotebookObj>()) {
        TPersistent::Assign(Source);
        return;
    }
    auto* src = static_cast<TNotebookObj*>(Source);
    if (src == this)
        return; // a copy of itself: deleting the children first would lose them
    CheckAssignSource(this, src);
    // The copied flag lasts only when neither side has children: DeleteChildren and Include both
    // set FModified again.
    FModified = src->FModified;
    FID = src->FID;
    // Children are copied recursively into new objects of this object's ChildClass, not of the
    // source child's class. A page assigned from a frame record thus gets subpages holding the
    // frames' addresses, names and bookmarks.
    DeleteChildren();
    for (int k = 0; k < src->ChildCount(); ++k)
        AddChild()->Assign(src->Child(k));
}

std::wstring TNotebookObj::Dump(const std::wstring& Prefix)
{
    return VDumpText(Prefix, this, [this](std::wstring& Info) { GetDebugInfo(Info); });
}

TClass TNotebookObj::ChildClass() const { return nullptr; }

void TNotebookObj::GetDebugInfo(std::wstring& Text)
{
    Text = L"FModified = " + BoolToText(FModified) + CRLF;
    Text += SQAIndentLine(L"FID = " + FID);
    Text += SQAIndentLine(Format(L"Parent = %p", {static_cast<const void*>(FParent)}));
    Text += SQAIndentText(L"FChildren =");
    SQAIndent();
    // The indentation is shared by everything that dumps, so each SQAIndent needs its SQAOutdent
    // even when a child raises. Without the catch, later dumps would stay one step too deep.
    try {
        for (int k = 0; k < ChildCount(); ++k)
            Text += CRLF + SQAIndentText(SQAObjectText(Format(L"child[%d] = ", {k}), Child(k)));
    } catch (...) {
        SQAOutdent();
        throw;
    }
    SQAOutdent();
}

void TNotebookObj::Clear()
{
    // The children held now are freed, not dropped: a section's Assign clears
    // before it copies, and nothing else may still own them.
    DeleteChildren();
    // A new object starts out as modified. The loading paths therefore set the flag to false
    // between creating an object and reading its data.
    FModified = true;
    FChildCursor = 0;
}

uint8_t TNotebookObj::ClassRevision()
{
    // Zero stands for an unregistered class as well as for one registered with revision 0, such as
    // TFrameRec. The number alone does not tell them apart.
    TVClass* rec = FindVClass(ClassType());
    return rec ? rec->Revision : 0;
}

void TNotebookObj::LogDump(const std::wstring& Prefix) { SQALogRaw(TVObject::Describe(this, Prefix)); }

void TNotebookObj::TraceDump() { SQATraceLine(TVObject::Describe(this, L"")); }

void TNotebookObj::Refresh(bool Flush)
{
    for (int k = 0; k < ChildCount(); ++k)
        Child(k)->Refresh(Flush);
}

void TNotebookObj::CancelRefresh()
{
    for (int k = 0; k < ChildCount(); ++k)
        Child(k)->CancelRefresh();
}

// ---- TNotebookObj: streams ---------------------------------------------------------------------

void TNotebookObj::SaveToStream(TStream* Stream)
{
    // Signature, packed version and root record go out in exactly the order in which ReadHeader
    // and ReadObjectIdents take them back.
    TWriter writer(Stream, TreeBufferSize);
    writer.WriteAnsiString(NotebookSignature);
    writer.WriteInteger(PackNotebookVersion(TNotebookVersion{0, 0, 1}));
    WriteObject(&writer);
    // Flushed here so that a failing write is seen; on an exception the
    // writer's destructor flushes what it holds.
    writer.FlushBuffer();
    // Only a tree that reached the stream whole counts as saved: a write that
    // failed on the way leaves every flag as it was.
    ClearModified();
}

void TNotebookObj::WriteObject(TWriter* Writer)
{
    // An unregistered class has no revision string: reported and raised.
    TVClass* rec = TVObject::ClassOf(ClassType());
    // The revision string precedes the class name, and both precede the data: a reader must know
    // the class before it can make the object, and the revisions before it can tell which fields
    // are there.
    Writer->WriteAnsiIdent(RevisionBytes(rec->GetRevisionString()));
    Writer->WriteIdent(ClassName());
    WriteData(Writer);
}

void TNotebookObj::WriteData(TWriter* Writer)
{
    Writer->WriteString(FID);
    // Children are enclosed in list marks without a count, and ReadChildren reads until the end
    // mark. Overrides write their own fields first and call this version last, so the child list
    // closes each record.
    Writer->WriteListBegin();
    for (int k = 0; k < ChildCount(); ++k)
        Child(k)->WriteObject(Writer);
    Writer->WriteListEnd();
}

TNotebookObj* TNotebookObj::LoadFromStream(TClass DefaultClass, TStream* Stream)
{
    TRevisionHolder revision;
    TReader reader(Stream, TreeBufferSize);
    // The holder owns the root until it is read completely: a record that proves damaged half way
    // frees the root with all children attached so far.
    TObjHolder root(ReadHeader(DefaultClass, &reader, revision.Revision));
    root.Obj->FModified = false;
    root.Obj->ReadData(&reader, revision.Revision);
    return root.Release();
}

TNotebookObj* TNotebookObj::ReadRootFromFile(TClass DefaultClass, const std::wstring& FileName)
{
    // Reads only the header and the root's class, so the result holds defaults and no data or
    // children. Any failure gives null, including a missing file or one that is open elsewhere for
    // writing. The caller owns the object.
    try {
        TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        TRevisionHolder revision;
        TReader reader(&file, FileBufferSize);
        return ReadHeader(DefaultClass, &reader, revision.Revision);
    } catch (...) {
        return nullptr;
    }
}

TNotebookObj* TNotebookObj::ReadHeader(TClass DefaultClass, TReader* Reader, TRevision*& Revision)
{
    // Set to null before the first check, so that a failing signature or version leaves the
    // caller's holder with nothing to release.
    Revision = nullptr;
    if (Reader->ReadAnsiString() != NotebookSignature)
        InvalidDocument();
    TNotebookVersion version;
    UnpackNotebookVersion(Reader->ReadInteger(), version);
    // Only the stored integers 0 and 1 get through. For example, 2 unpacks to Build 2 and 4096 to
    // Major 1, and both are refused.
    if (version.Major != 0 || version.Minor != 0 || version.Build > 1)
        InvalidDocument();
    // Stored in the caller's holder before CreateFrom runs, so the object is released even when
    // that call raises.
    Revision = new TRevision();
    Revision->CreateFrom(version);
    return ReadObjectIdents(DefaultClass, Reader, Revision);
}

TNotebookObj* TNotebookObj::ReadObjectIdents(TClass DefaultClass, TReader* Reader, TRevision* Revision)
{
    CheckVersion(Revision);
    bool named = true;
    // Three record forms are told apart. Build 1 has a revision string and a class name in each
    // record. In build 0 both may be missing, which shows only by looking at the next value
    // without consuming it; such a record takes its class from DefaultClass. The prefix of two
    // characters 1 means revision 0 for two levels, by the rule of revision plus one.
    if (Revision->Build == 1) {
        Revision->StoredRevision = RevisionChars(Reader->ReadAnsiIdent());
    } else if (Reader->NextValue() == vaIdent) {
        // Build 0 stored the levels below TNotebookObj only.
        Revision->StoredRevision = std::wstring(L"\x01\x01") + RevisionChars(Reader->ReadAnsiIdent());
    } else {
        Revision->StoredRevision.clear();
        named = false;
    }
    if (!named) {
        // A record without identifiers below an object whose child class is
        // abstract has no class to be made of.
        if (!DefaultClass || !DefaultClass->MakeBare || !ClassInheritsFrom(DefaultClass, TNotebookObj::StaticClass()))
            InvalidDocument();
        return NewNotebookObj(DefaultClass);
    }
    // The name comes from the stream, so it may be one that nothing is registered for; that counts
    // as damage, not as a reason to fall back on DefaultClass.
    TNotebookObj* obj = CreateByClassName(Reader->ReadIdent());
    if (!obj)
        InvalidDocument();
    return obj;
}

TNotebookObj* TNotebookObj::CreateFromReader(TClass DefaultClass, TReader* Reader, TRevision* Revision)
{
    TObjHolder obj(ReadObjectIdents(DefaultClass, Reader, Revision));
    obj.Obj->FModified = false;
    obj.Obj->ReadData(Reader, Revision);
    return obj.Release();
}

TNotebookObj* TNotebookObj::ReadChild(TReader* Reader, TRevision* Revision)
{
    // ChildClass serves twice: as the class of a record without a name and as the limit for one
    // with a name. Descendants pass as well, so a TPage record below a page is accepted, TPage
    // being derived from TSubPage.
    TObjHolder child(ReadObjectIdents(ChildClass(), Reader, Revision));
    // Only a record of a class this object accepts is read on: a stream with a
    // section inside a page, or anything below a frame record, is damaged.
    TClass accepted = ChildClass();
    if (!accepted || !child.Obj->InheritsFrom(accepted))
        InvalidDocument();
    child.Obj->FModified = false;
    child.Obj->ReadData(Reader, Revision);
    return child.Release();
}

void TNotebookObj::ReadObject(TReader* Reader, TRevision* Revision)
{
    CheckVersion(Revision);
    if (Revision->Build == 1)
        Revision->StoredRevision = RevisionChars(Reader->ReadAnsiIdent());
    else if (Reader->NextValue() == vaIdent)
        Revision->StoredRevision = std::wstring(L"\x01\x01") + RevisionChars(Reader->ReadAnsiIdent());
    else
        Revision->StoredRevision.clear();
    ReadData(Reader, Revision);
}

void TNotebookObj::ReadData(TReader* Reader, TRevision* Revision)
{
    // One TRevision serves the whole stream, and each child record overwrites its StoredRevision.
    // A level must therefore ask for its revision before the children are read, which is why
    // overrides do so before calling the inherited ReadData. Revision 0 has no FID.
    switch (LevelRevision(Revision, TNotebookObj::StaticClass())) {
    case 0:
        break;
    case 1:
        FID = Reader->ReadString();
        break;
    default:
        RevisionError(Revision);
    }
    ReadChildren(Reader, Revision);
}

void TNotebookObj::ReadChildren(TReader* Reader, TRevision* Revision)
{
    Reader->ReadListBegin();
    while (!Reader->EndOfList()) {
        // The list just opened holds the children of this object: with this
        // object at the deepest level allowed, a child would go one beyond.
        if (Reader->ListDepth() >= MaxNotebookDepth)
            InvalidDocument();
        // A child is attached only when it has been read completely. If it fails, ReadChild's
        // holder frees it, while the children already in the list go with this object. Include is
        // not needed, as ReadChild has checked the class.
        TNotebookObj* child = ReadChild(Reader, Revision);
        child->FParent = this;
        ChildList()->Add(child);
        FModified = true;
    }
    Reader->ReadListEnd();
}

void TNotebookObj::RevisionError(TRevision* Revision)
{
    // Class name and number come from the level that LevelRevision selected last, so this is to be
    // called directly after that question and before any other level is asked for.
    throw EReadError(Format(L"Invalid %S Object Revision (%d)",
                            {Revision->GetClassName(), Revision->GetCurrentClassRev()}));
}

// ---- TNotebookObj: children ------------------------------------------------------------------------

TNotebookObj* TNotebookObj::MakeChild() { return NewNotebookObj(ChildClass()); }

TNotebookObj* TNotebookObj::AddChild()
{
    TNotebookObj* child = MakeChild();
    // Include takes its argument by reference, so it gets a variable of its own and child still
    // names the new object if it has to be freed after a refusal.
    TNotebookObj* taken = child;
    if (!Include(taken)) {
        FreeChecked(child);
        return nullptr;
    }
    return child;
}

TNotebookObj* TNotebookObj::InsertChild(int Index)
{
    // Without children the index is not looked at: InsertChild(5) on an empty object simply adds
    // the first child. Otherwise 0 to ChildCount() is allowed, the upper end meaning behind the
    // last child.
    if (ChildCount() == 0)
        return AddChild();
    if (Index < 0 || Index > ChildCount())
        ListIndexError(Index);
    TNotebookObj* child = MakeChild();
    FChildren->Insert(Index, child);
    child->FParent = this;
    FModified = true;
    return child;
}

TNotebookObj* TNotebookObj::InsertChildAfter(TNotebookObj* Child)
{
    // An object that is not a child has index -1, and -1 + 1 puts the new child first. A null
    // Child puts it last instead.
    if (ChildCount() > 0 && Child)
        return InsertChild(IndexOfChild(Child) + 1);
    return AddChild();
}

bool TNotebookObj::Include(TNotebookObj*& Obj)
{
    if (!Obj)
        return false;
    // This also refuses an object that is already a child here, because this object is its
    // ancestor; the MoveChild methods are the way to change the order. After any refusal the
    // caller still owns Obj, after success this object does.
    if (SameLine(this, Obj)) {
        RefuseObject(L"Include", SIncludeSameLine, Obj);
        return false;
    }
    TClass accepted = ChildClass();
    if (!accepted || !Obj->InheritsFrom(accepted)) {
        RefuseObject(L"Include", L"Attempt to include improper child class", Obj);
        return false;
    }
    // An object belongs to one list: it leaves its former parent first.
    if (Obj->FParent)
        Obj->FParent->ExtractChild(Obj);
    ChildList()->Add(Obj);
    Obj->FParent = this;
    FModified = true;
    return true;
}

// Puts a copy of Obj right behind this object in the parent's list and frees the original. On
// success Obj names the copy, so pointers to the original held elsewhere are no longer valid; on a
// refusal or an exception Obj stays as it was. The copy is of the parent's child class, whatever
// class Obj has.
bool TNotebookObj::IncludeAfter(TNotebookObj*& Obj)
{
    if (!Obj)
        return false;
    if (SameLine(this, Obj)) {
        RefuseObject(L"IncludeAfter", SIncludeSameLine, Obj);
        return false;
    }
    TClass accepted = ChildClass();
    if (!accepted || !Obj->InheritsFrom(accepted) || !FParent) {
        RefuseObject(L"IncludeAfter", L"Attempt to include improper child class", Obj);
        return false;
    }
    TNotebookObj* copy = FParent->InsertChildAfter(this);
    try {
        copy->Assign(Obj);
    } catch (...) {
        // The copy is already in the parent's list when Assign raises; taking it out and freeing
        // it leaves the list with the children it had before.
        FParent->RemoveChild(copy);
        throw;
    }
    FParent->FModified = true;
    // The original is freed only once it is out of its list.
    if (Obj->FParent)
        Obj->FParent->ExtractChild(Obj);
    FreeChecked(Obj);
    Obj = copy;
    return true;
}

namespace {

// Takes the children out of Source's list, in order, with no parent.
std::vector<TNotebookObj*> TakeChildren(TNotebookObj* Source)
{
    // Taking child 0 again and again keeps the order. Until they are placed, the returned pointers
    // are the only hold on these objects, so the caller must include each one or put it back.
    std::vector<TNotebookObj*> kids;
    while (Source->ChildCount() > 0) {
        kids.push_back(Source->Child(0));
        Source->ExtractChild(Source->Child(0));
    }
    return kids;
}

// Frees the consumed source of a merge: through its parent when it has one.
void DisposeMergeSource(TNotebookObj* Source)
{
    if (TNotebookObj* parent = Source->Parent())
        parent->RemoveChild(Source);
    else
        FreeChecked(Source);
}

bool MergeAccepts(TClass Target, TClass Source)
{
    // Either class may be the more general one: a page and a subpage can be merged both ways. A
    // section and a page cannot, nor can a subpage and a frame record.
    return Target && Source && (ClassInheritsFrom(Source, Target) || ClassInheritsFrom(Target, Source));
}

} // namespace

// Source's children are appended here in order; a child that this object does
// not accept is reported by Include and freed with the source, never leaked.
void TNotebookObj::Merge(TNotebookObj* Source)
{
    if (!Source)
        return;
    if (SameLine(this, Source)) {
        RefuseObject(L"Merge", SMergeSameLine, Source);
        return;
    }
    if (!MergeAccepts(ClassType(), Source->ClassType())) {
        RefuseObject(L"Merge", L"Attempt to merge improper child class", Source);
        return;
    }
    // All children are taken out first, because placing them one by one while walking Source's
    // list would shift it under the loop.
    std::vector<TNotebookObj*> kids = TakeChildren(Source);
    for (TNotebookObj* kid : kids) {
        TNotebookObj* obj = kid;
        // A refused child goes back to the source and is freed with it.
        if (!Include(obj))
            Source->PutBack(kid);
    }
    DisposeMergeSource(Source);
}

void TNotebookObj::MergeAfter(TNotebookObj* Source)
{
    if (!Source)
        return;
    if (SameLine(this, Source)) {
        RefuseObject(L"Merge", SMergeSameLine, Source);
        return;
    }
    if (!FParent || !MergeAccepts(FParent->ClassType(), Source->ClassType())) {
        RefuseObject(L"Merge", L"Attempt to merge improper child class", Source);
        return;
    }
    std::vector<TNotebookObj*> kids = TakeChildren(Source);
    // The point of insertion moves on with each placed copy. With children A, B and C behind X
    // this gives X, A, B, C; inserting each one behind X itself would turn them round to X, C, B,
    // A.
    TNotebookObj* after = this;
    for (size_t k = 0; k < kids.size(); ++k) {
        TNotebookObj* obj = kids[k];
        bool placed = false;
        try {
            placed = after->IncludeAfter(obj);
        } catch (...) {
            // The children not yet placed go back to the source, which stays.
            for (size_t j = k; j < kids.size(); ++j)
                Source->PutBack(kids[j]);
            throw;
        }
        // IncludeAfter frees the child once its copy is placed; a refused child
        // goes back to the source and is freed with it.
        if (placed)
            after = obj;
        else
            Source->PutBack(kids[k]);
    }
    DisposeMergeSource(Source);
}

TList* TNotebookObj::ChildList()
{
    // FChildren stays null until a child is added, so code that only reads must go through
    // ChildCount or test the pointer. Calling this for a mere question would give each leaf a list
    // it does not need.
    if (!FChildren)
        FChildren = new TList();
    return FChildren;
}

void TNotebookObj::PutBack(TNotebookObj* Child)
{
    // No class check and no modified flag here: the child comes from this same object, which is
    // either about to be freed or gets back what it had.
    ChildList()->Add(Child);
    Child->FParent = this;
}

void TNotebookObj::RemoveChild(TNotebookObj* Child)
{
    // The child is freed whether or not the list holds it. To keep the object alive, use
    // ExtractChild, which only takes it out.
    if (FChildren)
        FChildren->Remove(Child);
    FreeChecked(Child);
}

int TNotebookObj::ExtractChild(TNotebookObj* Child)
{
    // Returns the former position, or -1 when Child was not in the list, in which case nothing
    // changes. Afterwards the caller owns the child. FParent is cleared only if it names this
    // object.
    int index = FChildren ? FChildren->Remove(Child) : -1;
    if (index >= 0) {
        if (Child->FParent == this)
            Child->FParent = nullptr;
        FModified = true;
    }
    return index;
}

void TNotebookObj::DeleteChildren()
{
    if (!FChildren)
        return;
    // If a check raises, the loop stops with empty slots in front, while the children behind them
    // are still in the list and still owned. When all went well, ClearChildList finds only null
    // slots, empties the list and sets the modified flag.
    for (int k = 0; k < FChildren->Count(); ++k) {
        auto* child = static_cast<TNotebookObj*>(FChildren->Get(k));
        FChildren->Put(k, nullptr); // freed: never freed again if a later check raises
        FreeChecked(child);
    }
    ClearChildList();
}

// Lets go of the children without freeing them: it is meant for children already freed and nulled,
// or owned by someone else from now on. Their parent pointers are cut so that none leads back
// here.
void TNotebookObj::ClearChildList()
{
    if (ChildCount() == 0)
        return;
    for (int k = 0; k < FChildren->Count(); ++k) {
        auto* child = static_cast<TNotebookObj*>(FChildren->Get(k));
        if (child && child->FParent == this)
            child->FParent = nullptr;
    }
    FChildren->Clear();
    FModified = true;
}

void TNotebookObj::MoveChildFirst(TNotebookObj* Child)
{
    int i = IndexOfChild(Child);
    if (i < 0)
        ListIndexError(i);
    FChildren->Move(i, 0);
    FModified = true;
}

void TNotebookObj::MoveChildLast(TNotebookObj* Child)
{
    int i = IndexOfChild(Child);
    if (i < 0)
        ListIndexError(i);
    FChildren->Move(i, ChildCount() - 1);
    FModified = true;
}

void TNotebookObj::MoveChildAfter(TNotebookObj* Child, TNotebookObj* After)
{
    // With A, B, C, D: moving A behind C has i = 0 and j = 2, and Move(0, 2) gives B, C, A, D.
    // Moving D behind A has i = 3 and j = 0, and Move(3, 1) gives A, D, B, C. A null After counts
    // as -1, so Child goes to the front.
    int i = IndexOfChild(Child);
    int j = After ? IndexOfChild(After) : -1;
    // Nothing to do when Child and After are the same or Child already stands right behind After.
    // With a null After, the second test catches a child that is first already.
    if (j == i || i == j + 1)
        return;
    if (i < 0)
        ListIndexError(i);
    // After Child leaves its place, the slot right behind After is j + 1 when
    // After stood in front of Child, else j.
    FChildren->Move(i, j < i ? j + 1 : j);
    FModified = true;
}

// ---- TNotebookObj: queries -----------------------------------------------------------------------

int TNotebookObj::ChildCount() const { return FChildren ? FChildren->Count() : 0; }

TNotebookObj* TNotebookObj::Child(int Index) const
{
    if (!FChildren)
        ListIndexError(Index);
    return static_cast<TNotebookObj*>(FChildren->Get(Index));
}

int TNotebookObj::IndexOfChild(const TNotebookObj* Child) const
{
    return FChildren ? FChildren->IndexOf(const_cast<TNotebookObj*>(Child)) : -1;
}

TNotebookObj* TNotebookObj::FindChildByID(const std::wstring& ID)
{
    // Walks with the object's one shared cursor, FChildCursor. A call from inside another
    // HasNextChild and NextChild loop over the same object would disturb that loop. Only direct
    // children are searched, and the first of several equal IDs wins.
    ResetChildren();
    while (HasNextChild()) {
        TNotebookObj* child = NextChild();
        if (child && child->FID == ID)
            return child;
    }
    return nullptr;
}

bool TNotebookObj::IsAncestorOf(const TNotebookObj* Obj) const
{
    // The walk starts at Obj itself, so an object counts as its own ancestor. A null Obj gives
    // false.
    for (const TNotebookObj* o = Obj; o; o = o->FParent)
        if (o == this)
            return true;
    return false;
}

bool TNotebookObj::IsModified() const
{
    if (FModified)
        return true;
    for (int k = 0; k < ChildCount(); ++k)
        if (Child(k)->IsModified())
            return true;
    return false;
}

void TNotebookObj::ClearModified()
{
    // IsModified searches the whole tree, so the whole tree has to be cleared: a flag left on a
    // single frame would make the notebook count as modified.
    FModified = false;
    for (int k = 0; k < ChildCount(); ++k)
        Child(k)->ClearModified();
}

TEnumeration* TNotebookObj::Children() { return VNew<TEnumeration>(static_cast<TObject*>(this)); }

void TNotebookObj::ResetChildren() { EnumReset(&FIndexEnum); }

bool TNotebookObj::HasNextChild() { return EnumHasMore(&FIndexEnum); }

TNotebookObj* TNotebookObj::NextChild() { return static_cast<TNotebookObj*>(EnumNext(&FIndexEnum)); }

TSection* TNotebookObj::NextSection()
{
    TNotebookObj* child = NextChild();
    if (child && !child->Is<TSection>())
        throw EInvalidCast(SInvalidCast);
    return static_cast<TSection*>(child);
}

TPage* TNotebookObj::NextPage()
{
    TNotebookObj* child = NextChild();
    if (child && !child->Is<TPage>())
        throw EInvalidCast(SInvalidCast);
    return static_cast<TPage*>(child);
}

// ---- TNotebookObj: interfaces --------------------------------------------------------------------

HRESULT TNotebookObj::ObjQueryInterface(REFIID IID, void** Obj) { return IntfQueryInterface(this, IID, Obj); }
ULONG TNotebookObj::ObjAddRef() { return static_cast<ULONG>(IntfAddRef(this, FRefCount)); }
ULONG TNotebookObj::ObjRelease() { return static_cast<ULONG>(IntfRelease(this, FRefCount)); }

bool TNotebookObj::GetInterface(const GUID& IID, void** Obj) const
{
    if (!Obj)
        return false;
    auto* self = const_cast<TNotebookObj*>(this);
    IUnknown* part = nullptr;
    // IUnknown is answered with the same part each time, because COM requires one fixed IUnknown
    // pointer per object; clients compare it to find out whether two interfaces belong together.
    if (IsEqualGUID(IID, IID_IVClass) || IsEqualGUID(IID, IID_IUnknown))
        part = &self->FVClass;
    else if (IsEqualGUID(IID, IID_IVIndexEnum))
        part = &self->FIndexEnum;
    else if (IsEqualGUID(IID, IID_IVEnum2))
        part = &self->FEnum2;
    else if (IsEqualGUID(IID, IID_IVDump))
        part = &self->FVDump;
    return AnswerPart(part, Obj);
}

TVClass* TNotebookObj::TClassPart::ClassOf() { return FindVClass(FOwner->ClassType()); }
void TNotebookObj::TClassPart::ClassHookA() { FOwner->ClassHookA(); }
void TNotebookObj::TClassPart::ClassHookB() { FOwner->ClassHookB(); }
unsigned char TNotebookObj::TClassPart::ClassRevision() { return FOwner->ClassRevision(); }
void TNotebookObj::TClassPart::Reinitialize() { FOwner->Create(); }

int TNotebookObj::TIndexPart::GetCount() { return FOwner->ChildCount(); }
void TNotebookObj::TIndexPart::SetIndex(int Index) { FOwner->FChildCursor = Index; }
int TNotebookObj::TIndexPart::GetIndex() { return FOwner->FChildCursor; }

void TNotebookObj::TIndexPart::PutItem(int Index, void* Item)
{
    // An index at or past the end is ignored, while a negative one raises. The item just replaces
    // the slot: the former child is not freed, and the new one's parent is not set.
    if (Index < FOwner->ChildCount()) {
        if (!FOwner->FChildren)
            ListIndexError(Index); // a negative index into no list
        FOwner->FChildren->Put(Index, Item); // a negative index: list index error
    }
}

void* TNotebookObj::TIndexPart::GetItem(int Index)
{
    if (Index < FOwner->ChildCount())
        return FOwner->Child(Index); // a negative index: list index error
    return nullptr;
}

// For an empty list start and finish are both -1, which IsValid refuses, so Get answers null
// without a special case.
void TNotebookObj::TEnumPart::GetStart(TVCursor& Cursor) { Cursor = FOwner->ChildCount() == 0 ? -1 : 0; }
void TNotebookObj::TEnumPart::GetFinish(TVCursor& Cursor) { Cursor = FOwner->ChildCount() - 1; }

void TNotebookObj::TEnumPart::Advance(TVCursor& Cursor, int N)
{
    const TVCursor n = FOwner->ChildCount();
    // The cursor is held between -1 and the child count, two positions that IsValid refuses, so
    // running over either end is noticed. With 3 children, 2 + 5 becomes 3 and 0 - 4 becomes -1.
    Cursor += N;
    if (Cursor > n)
        Cursor = n;
    else if (Cursor < 0)
        Cursor = -1;
}

void* TNotebookObj::TEnumPart::Get(TVCursor Cursor)
{
    return IsValid(Cursor) ? FOwner->Child(static_cast<int>(Cursor)) : nullptr;
}

void TNotebookObj::TEnumPart::Put(TVCursor Cursor, void* Item)
{
    if (IsValid(Cursor))
        FOwner->FChildren->Put(static_cast<int>(Cursor), Item);
}

const void* TNotebookObj::TEnumPart::ItemType(TVCursor) { return &TypeInfoNotebookObj; }
bool TNotebookObj::TEnumPart::IsValid(TVCursor Cursor) { return Cursor >= 0 && Cursor < FOwner->ChildCount(); }
void* TNotebookObj::TEnumPart::Key(TVCursor Cursor) { return reinterpret_cast<void*>(Cursor); }

TVCursor TNotebookObj::TEnumPart::NewCursor()
{
    TVCursor c = 0;
    GetStart(c);
    return c;
}

// Cursors are plain positions, so there is nothing to free.
void TNotebookObj::TEnumPart::FreeCursor(TVCursor) {}

// ---- TNotebookDoc ------------------------------------------------------------------------------------

TClass TNotebookDoc::ChildClass() const { return TSection::StaticClass(); }

void TNotebookDoc::Clear()
{
    TNotebookObj::Clear();
    SetScaleFactor(DefaultScaleFactor);
    FUpdateType = cUTDefault;
}

void TNotebookDoc::GetDebugInfo(std::wstring& Text)
{
    std::wstring base;
    TNotebookObj::GetDebugInfo(base);
    Text = JoinLines({Format(L"FScaleFactor = %d", {FScaleFactor}), base,
                      L"FUpdateType = " + UpdateTypeName(FUpdateType)});
}

void TNotebookDoc::ReadData(TReader* Reader, TRevision* Revision)
{
    // The scale is stored in each revision, the update type only from revision 1 on. An older
    // notebook gets cUTDefault, which leaves the choice for its pages to the preference setting
    // unless a section or page names a type.
    SetScaleFactor(ReadByteField(Reader));
    switch (LevelRevision(Revision, TNotebookDoc::StaticClass())) {
    case 0:
        FUpdateType = cUTDefault;
        break;
    case 1:
        // Only the low byte counts, so a stored -1 becomes 255. That is kept as it is but logged
        // as unknown.
        FUpdateType = ReadByteField(Reader);
        LogUnknownUpdateType(L"the notebook", L"", FUpdateType);
        break;
    default:
        RevisionError(Revision);
    }
    TNotebookObj::ReadData(Reader, Revision);
}

void TNotebookDoc::WriteData(TWriter* Writer)
{
    Writer->WriteInteger(FScaleFactor);
    Writer->WriteInteger(FUpdateType);
    TNotebookObj::WriteData(Writer);
}

TSection* TNotebookDoc::FirstSection() const
{
    // The plain cast holds because Include and ReadChild accept only objects of the notebook's
    // ChildClass, TSection.
    return ChildCount() > 0 ? static_cast<TSection*>(Child(0)) : nullptr;
}

TSection* TNotebookDoc::LastSection() const
{
    return ChildCount() > 0 ? static_cast<TSection*>(Child(ChildCount() - 1)) : nullptr;
}

TSection* TNotebookDoc::WithScale(TNotebookObj* Section)
{
    // A new section takes over the notebook's scale, and AddPage and InsertPageAfter later hand
    // the section's scale on to new pages. A null section passes through as null.
    auto* s = static_cast<TSection*>(Section);
    if (s)
        s->FScaleFactor = FScaleFactor;
    return s;
}

TSection* TNotebookDoc::AddSection() { return WithScale(AddChild()); }
TSection* TNotebookDoc::InsertFirstSection() { return WithScale(InsertFirstChild()); }
TSection* TNotebookDoc::InsertSectionAfter(TSection* Section) { return WithScale(InsertChildAfter(Section)); }

void TNotebookDoc::SetScaleFactor(uint8_t Value)
{
    // Compared first, so that setting the same value again does not make the notebook count as
    // modified.
    if (Value != FScaleFactor) {
        FScaleFactor = Value;
        Changed();
    }
}

void TNotebookDoc::SetUpdateType(uint8_t Value)
{
    // Only the value is stored. Pages that follow the notebook's type make no transition until
    // UpdateAllPages is called, unlike TPage::SetUpdateType, which makes its own at once.
    if (Value != FUpdateType) {
        FUpdateType = Value;
        Changed();
        LogUnknownUpdateType(L"the notebook", L"", Value);
    }
}

void TNotebookDoc::UpdateAllPages()
{
    for (int k = 0; k < ChildCount(); ++k)
        static_cast<TSection*>(Child(k))->UpdateAllPages();
}

void TNotebookDoc::MakeAbsolutePaths(const std::wstring& Folder)
{
    for (int k = 0; k < ChildCount(); ++k)
        static_cast<TSection*>(Child(k))->MakeAbsolutePaths(Folder);
}

void TNotebookDoc::MakeRelativePaths(const std::wstring& Folder)
{
    for (int k = 0; k < ChildCount(); ++k)
        static_cast<TSection*>(Child(k))->MakeRelativePaths(Folder);
}

// ---- TSection ---------------------------------------------------------------------------------------

TClass TSection::ChildClass() const { return TPage::StaticClass(); }

void TSection::Clear()
{
    FCurrentPage = 0;
    FScaleFactor = DefaultScaleFactor;
    FUpdateType = cUTDefault;
    TNotebookObj::Clear();
}

void TSection::Assign(TPersistent* Source)
{
    if (!Source || !Source->Is<TNotebookObj>()) {
        TPersistent::Assign(Source); // raises, nothing changed
        return;
    }
    if (Source == this)
        return;
    CheckAssignSource(this, static_cast<TNotebookObj*>(Source)); // before Clear frees anything
    // Clearing first gives the section default types while its pages are being copied, and the
    // pages' own transitions already run during that copying.
    Clear();
    TNotebookObj::Assign(Source);
    if (!Source->Is<TSection>())
        throw EConvertError(Format(L"Cannot assign a %s to a %s", {Source->ClassName(), ClassName()}));
    auto* src = static_cast<TSection*>(Source);
    FCurrentPage = src->FCurrentPage;
    FName = src->FName;
    FScaleFactor = src->FScaleFactor;
    FUpdateType = src->FUpdateType;
    // The copied pages made their transitions while this section still had cUTDefault. Now that
    // its real type is in place, pages that follow the section must go through the transition
    // again.
    UpdateAllPages();
}

void TSection::GetDebugInfo(std::wstring& Text)
{
    std::wstring base;
    TNotebookObj::GetDebugInfo(base);
    Text = JoinLines({Format(L"FCurrentPage = %d", {FCurrentPage}), base, L"FName = " + FName,
                      Format(L"FScaleFactor = %d", {FScaleFactor}), L"FUpdateType = " + UpdateTypeName(FUpdateType)});
}

void TSection::ReadData(TReader* Reader, TRevision* Revision)
{
    // The name is read before the type, so that the log entry for an unknown type can name the
    // section.
    SetName(Reader->ReadString());
    FCurrentPage = Reader->ReadInteger();
    FScaleFactor = ReadByteField(Reader);
    switch (LevelRevision(Revision, TSection::StaticClass())) {
    case 0:
        FUpdateType = cUTDefault;
        break;
    case 1:
        FUpdateType = ReadByteField(Reader);
        LogUnknownUpdateType(L"section", FName, FUpdateType);
        break;
    default:
        RevisionError(Revision);
    }
    TNotebookObj::ReadData(Reader, Revision);
    // The stored index can be checked only now that the pages are there. With 3 pages a stored 7
    // becomes 2, and without pages it becomes 0. A negative index stays, meaning no current page,
    // as FindPage sets it.
    if (PageCount() == 0)
        FCurrentPage = 0;
    else if (FCurrentPage >= PageCount())
        FCurrentPage = PageCount() - 1;
}

void TSection::WriteData(TWriter* Writer)
{
    Writer->WriteString(FName);
    Writer->WriteInteger(FCurrentPage);
    Writer->WriteInteger(FScaleFactor);
    Writer->WriteInteger(FUpdateType);
    TNotebookObj::WriteData(Writer);
}

void TSection::SetName(const std::wstring& Value)
{
    if (Value != FName) {
        FName = Value;
        Changed();
    }
}

void TSection::SetUpdateType(uint8_t Value)
{
    if (Value != FUpdateType) {
        FUpdateType = Value;
        Changed();
        LogUnknownUpdateType(L"section", FName, Value);
    }
}

TPage* TSection::Page(int Index) const { return static_cast<TPage*>(Child(Index)); }

TPage* TSection::LastPage() const { return PageCount() > 0 ? Page(PageCount() - 1) : nullptr; }

TPage* TSection::CurrentPage()
{
    const int n = PageCount();
    if (n == 0)
        return nullptr;
    // The corrected index is written back, not only used for this answer: after FindPage has left
    // -1, this call makes the first page current.
    if (FCurrentPage < 0)
        FCurrentPage = 0;
    else if (FCurrentPage > n - 1)
        FCurrentPage = n - 1;
    return Page(FCurrentPage);
}

bool TSection::HasPrevPage() const { return FCurrentPage > 0; }
// An index of -1 counts as standing in front of the first page: there is no previous page, but
// there is a next one if the section has any, and NextPageIndex then goes to page 0.
bool TSection::HasNextPage() const { return FCurrentPage < PageCount() - 1; }

void TSection::PrevPage()
{
    if (HasPrevPage())
        --FCurrentPage;
}

void TSection::NextPageIndex()
{
    if (HasNextPage())
        ++FCurrentPage;
}

TPage* TSection::PrevPageObj() const
{
    // Computed in 64 bits because the index may come from a file: with the smallest int,
    // subtracting 1 in 32 bits would overflow.
    int64_t i = static_cast<int64_t>(FCurrentPage) - 1;
    return i >= 0 && i < PageCount() ? Page(static_cast<int>(i)) : nullptr;
}

TPage* TSection::NextPageObj() const
{
    int64_t i = static_cast<int64_t>(FCurrentPage) + 1;
    return i >= 0 && i < PageCount() ? Page(static_cast<int>(i)) : nullptr;
}

void TSection::FindPage(TPageObj* Page)
{
    // Pages are compared by address and frames, not by identity, so of several equal pages the
    // first becomes current. If none matches, or Page is null, the index is -1. The parameter
    // hides the method of the same name, hence this->Page.
    for (int k = 0; Page && k < PageCount(); ++k) {
        if (Page->SameAs(this->Page(k))) {
            FCurrentPage = k;
            return;
        }
    }
    FCurrentPage = -1;
}

void TSection::DeleteCurrentPage()
{
    if (PageCount() == 0)
        return;
    TNotebookObj* page = Child(FCurrentPage); // list index error outside the list
    // Taken out of the list before it is freed, so that a failing check leaves no freed page
    // behind in it.
    FChildren->Delete(FCurrentPage);
    FreeChecked(page);
    // The index stays and so names the page that followed; only at the end does it step back. With
    // A, B, C, deleting B leaves C current at 1, while deleting C makes B current at 1.
    if (FCurrentPage > 0 && FCurrentPage >= PageCount())
        FCurrentPage = PageCount() - 1;
    if (FCurrentPage < 0)
        FCurrentPage = 0;
    Changed();
}

TPage* TSection::AddPage()
{
    auto* page = static_cast<TPage*>(AddChild());
    if (page)
        page->SetScaleFactor(FScaleFactor);
    return page;
}

TPage* TSection::InsertPageAfter(TPage* Page)
{
    auto* page = static_cast<TPage*>(InsertChildAfter(Page));
    if (page)
        page->SetScaleFactor(FScaleFactor);
    return page;
}

uint8_t TSection::PageScale()
{
    TPage* page = CurrentPage();
    if (!page)
        throw ENotebookObj(L"The section has no current page");
    return page->ScaleFactor();
}

void TSection::SetPageScale(uint8_t Value)
{
    TPage* page = CurrentPage();
    if (!page)
        throw ENotebookObj(L"The section has no current page");
    page->SetScaleFactor(Value);
}

void TSection::UpdateAllPages()
{
    for (int k = 0; k < PageCount(); ++k)
        GuardedTransition(Page(k));
}

void TSection::MakeAbsolutePaths(const std::wstring& Folder)
{
    for (int k = 0; k < PageCount(); ++k)
        Page(k)->MakeAbsolutePath(Folder);
}

void TSection::MakeRelativePaths(const std::wstring& Folder)
{
    for (int k = 0; k < PageCount(); ++k)
        Page(k)->MakeRelativePath(Folder);
}

// ---- TPageObj ------------------------------------------------------------------------------------------

void TPageObj::Clear()
{
    TNotebookObj::Clear();
    FBookmark.clear();
    FDocReference.clear();
    FFrame.clear();
}

void TPageObj::Assign(TPersistent* Source)
{
    TNotebookObj::Assign(Source);
    if (Source == this)
        return;
    // Source can be used without a null test: for a null or foreign source the inherited Assign
    // has raised already. A notebook object that is no page has no address, so the three fields
    // are emptied instead of keeping old values.
    if (Source->Is<TPageObj>()) {
        auto* src = static_cast<TPageObj*>(Source);
        FDocReference = src->FDocReference;
        FFrame = src->FFrame;
        FBookmark = src->FBookmark;
    } else {
        FDocReference.clear();
        FFrame.clear();
        FBookmark.clear();
    }
}

void TPageObj::GetDebugInfo(std::wstring& Text)
{
    std::wstring base;
    TNotebookObj::GetDebugInfo(base);
    Text = JoinLines({L"FDocReference = " + FDocReference, base, L"FFrame = " + FFrame, L"FBookmark = " + FBookmark});
}

void TPageObj::ReadData(TReader* Reader, TRevision* Revision)
{
    FDocReference = Reader->ReadString();
    FFrame = Reader->ReadString();
    switch (LevelRevision(Revision, TPageObj::StaticClass())) {
    case 0:
        break;
    // In a revision 0 record the bookmark is missing, and the field keeps the empty value that
    // Clear gave it.
    case 1:
        FBookmark = Reader->ReadString();
        break;
    default:
        RevisionError(Revision);
    }
    TNotebookObj::ReadData(Reader, Revision);
}

void TPageObj::WriteData(TWriter* Writer)
{
    Writer->WriteString(FDocReference);
    Writer->WriteString(FFrame);
    Writer->WriteString(FBookmark);
    TNotebookObj::WriteData(Writer);
}

std::wstring TPageObj::FullURL() const
{
    // A bookmark to the top of the document adds nothing, so a page with "#top" and one without a
    // bookmark give the same address, which matters when SameAs compares them. Any other bookmark
    // is appended as it stands.
    return FBookmark == L"#top" ? FDocReference : FDocReference + FBookmark;
}

void TPageObj::SetURL(const std::wstring& URL)
{
    // Letter case is ignored here, so an address that differs only in case leaves the page
    // untouched.
    if (SameText(URL, FullURL()))
        return;
    std::wstring base, anchor, query;
    SplitURL(URL, base, anchor, query);
    // The query stays with the reference, since it is part of what is loaded; only the anchor goes
    // into FBookmark.
    FDocReference = base + query;
    FBookmark = anchor;
    Changed();
}

void TPageObj::SetDocReference(const std::wstring& Value)
{
    if (Value != FDocReference) {
        FDocReference = Value;
        Changed();
    }
}

void TPageObj::SetFrame(const std::wstring& Value)
{
    if (!SameText(Value, FFrame)) {
        FFrame = Value;
        Changed();
    }
}

void TPageObj::SetBookmark(const std::wstring& Value)
{
    if (Value != FBookmark) {
        FBookmark = Value;
        Changed();
    }
}

// Decided by the drive part alone: a relative path such as pages\a.htm is not local in this sense
// until MakeAbsolutePath has expanded it.
bool TPageObj::IsLocalFile() const { return !ExtractFileDrive(FDocReference).empty(); }

bool HasURLScheme(const std::wstring& Ref)
{
    auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (Ref.empty() || !letter(Ref[0]))
        return false;
    size_t k = 1;
    while (k < Ref.size() && (letter(Ref[k]) || (Ref[k] >= L'0' && Ref[k] <= L'9') || Ref[k] == L'+' ||
                              Ref[k] == L'-' || Ref[k] == L'.'))
        ++k;
    // At least two characters must stand before the colon. In "C:\a.htm" the scan stops at k = 1,
    // so a drive letter is not taken for a scheme; in "https:" it stops at k = 5.
    return k >= 2 && k < Ref.size() && Ref[k] == L':';
}

void TPageObj::MakeAbsolutePath(const std::wstring& Folder)
{
    // Any URL is left alone, not only a case-sensitive "http:" one: expanding
    // "https://host/x" against the folder would turn it into a local path for good.
    if (!FDocReference.empty() && FDocReference.find(L"http:") == std::wstring::npos &&
        !HasURLScheme(FDocReference) && ExtractFileDrive(FDocReference).empty()) {
        // The result is stored without calling Changed, so converting paths around loading and
        // saving does not by itself mark the page. An empty expansion leaves the reference as it
        // was.
        std::wstring full = ExpandPath(Folder, FDocReference);
        if (!full.empty())
            FDocReference = full;
    }
    for (int k = 0; k < ChildCount(); ++k)
        if (TPageObj* child = PageChild(k))
            child->MakeAbsolutePath(Folder);
}

void TPageObj::MakeRelativePath(const std::wstring& Folder)
{
    // Only references with a drive are shortened; URLs and paths that are relative already have
    // none and stay.
    if (!ExtractFileDrive(FDocReference).empty())
        FDocReference = ExtractRelativePath(Folder, FDocReference);
    for (int k = 0; k < ChildCount(); ++k)
        if (TPageObj* child = PageChild(k))
            child->MakeRelativePath(Folder);
}

TPageObj* TPageObj::PageChild(int Index) const
{
    TNotebookObj* child = Child(Index);
    return child && child->Is<TPageObj>() ? static_cast<TPageObj*>(child) : nullptr;
}

TPageObj* TPageObj::FindChildFrameByName(const std::wstring& Name) const
{
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (child && SameText(child->FFrame, Name))
            return child;
    }
    return nullptr;
}

TPageObj* TPageObj::FindFrameByName(const std::wstring& Name) const
{
    // All direct children are tried before any deeper frame, so with equal names on several levels
    // the nearest one below this object wins over its nephews.
    if (TPageObj* found = FindChildFrameByName(Name))
        return found;
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (TPageObj* found = child ? child->FindFrameByName(Name) : nullptr)
            return found;
    }
    return nullptr;
}

TPageObj* TPageObj::FindChildByURL(const std::wstring& Ref) const
{
    // Without this test an empty reference would match the first child that has no address yet.
    if (Ref.empty())
        return nullptr;
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (child && SameText(child->FDocReference, Ref))
            return child;
    }
    return nullptr;
}

TPageObj* TPageObj::FindByURL(const std::wstring& Ref) const
{
    // Searches children and grandchildren only, whereas FindFrameByName goes down the whole tree.
    if (TPageObj* found = FindChildByURL(Ref))
        return found;
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (TPageObj* found = child ? child->FindChildByURL(Ref) : nullptr)
            return found;
    }
    return nullptr;
}

TPageObj* TPageObj::FindUnnamedChildByURL(const std::wstring& Ref) const
{
    if (Ref.empty())
        return nullptr;
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (child && child->FFrame.empty() && SameText(child->FDocReference, Ref))
            return child;
    }
    return nullptr;
}

TPageObj* TPageObj::FindUnnamedByURL(const std::wstring& Ref) const
{
    if (TPageObj* found = FindUnnamedChildByURL(Ref))
        return found;
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* child = PageChild(k);
        if (TPageObj* found = child ? child->FindUnnamedChildByURL(Ref) : nullptr)
            return found;
    }
    return nullptr;
}

namespace {

// The counterpart of C among the direct children of In: by frame name with the
// same address, or unnamed with the same reference.
TPageObj* Counterpart(const TPageObj* C, const TPageObj* In)
{
    // A named frame is looked up by name and must then show the same address. Without a name only
    // the address is left, and only unnamed children qualify, so a named frame never stands for an
    // unnamed one.
    if (!C->Frame().empty()) {
        TPageObj* m = In->FindChildFrameByName(C->Frame());
        return m && SameURL(m->FullURL(), C->FullURL()) ? m : nullptr;
    }
    return In->FindUnnamedChildByURL(C->DocReference());
}

} // namespace

bool TPageObj::SameAs(const TPageObj* Other) const
{
    if (!Other || !SameURL(FullURL(), Other->FullURL()))
        return false;
    // Both directions are needed. This loop finds a child that Other lacks, as with a, b against
    // a; the next one finds a child only Other has, and goes deeper into each matching pair. The
    // order of the frames does not matter.
    for (int k = 0; k < ChildCount(); ++k) {
        TPageObj* c = PageChild(k);
        if (!c || !Counterpart(c, Other))
            return false;
    }
    for (int k = 0; k < Other->ChildCount(); ++k) {
        TPageObj* c = Other->PageChild(k);
        TPageObj* m = c ? Counterpart(c, this) : nullptr;
        if (!m || !m->SameAs(c))
            return false;
    }
    return true;
}

// ---- TSubPage ------------------------------------------------------------------------------------------

TSubPage::~TSubPage()
{
    // Frees the subscription and detaches a running capture thread, so that the thread cannot
    // publish its result into an object that no longer exists.
    try {
        ReleaseCaptureState();
    } catch (...) {
        SQALogException(this);
    }
    FCapturedURL.clear();
}

TClass TSubPage::ChildClass() const { return TSubPage::StaticClass(); }

void TSubPage::Assign(TPersistent* Source)
{
    TPageObj::Assign(Source);
    if (Source == this)
        return;
    // Subscription and capture thread belong to the address held before the copy, so they are
    // given up. For a page, the transition at the end of TPage::Assign sets up what the new
    // address needs.
    ReleaseCaptureState();
    FCapturedURL.clear();
}

void TSubPage::GetDebugInfo(std::wstring& Text)
{
    std::wstring base;
    TPageObj::GetDebugInfo(base);
    Text = JoinLines({base, L"FCapturedURL = " + FCapturedURL, SubscriptionText()});
}

void TSubPage::ReadData(TReader* Reader, TRevision* Revision)
{
    switch (LevelRevision(Revision, TSubPage::StaticClass())) {
    case 0:
        FCapturedURL.clear();
        break;
    case 1:
        FCapturedURL = Reader->ReadString();
        break;
    default:
        RevisionError(Revision);
    }
    TPageObj::ReadData(Reader, Revision);
}

void TSubPage::WriteData(TWriter* Writer)
{
    Writer->WriteString(FCapturedURL);
    TPageObj::WriteData(Writer);
}

// ---- TPage ------------------------------------------------------------------------------------------------

TPage::~TPage()
{
    FDocTitle.clear();
    FURLTitle.clear();
}

TClass TPage::ChildClass() const { return TSubPage::StaticClass(); }

void TPage::ClassHookA()
{
    TSubPage::ClassHookA();
    DefaultPageClass = TPage::StaticClass();
}

void TPage::Clear()
{
    TSubPage::Clear();
    FScaleFactor = DefaultScaleFactor;
    FUpdateType = cUTNone;
    // FUpdateType is the type asked for, FActiveUpdateType the one that is set up. Both start at
    // none, so the first transition begins from no capture and no subscription.
    FActiveUpdateType = cUTNone;
    FURLTitle.clear();
    FDocTitle.clear();
    FTitleStamped = false;
}

void TPage::Assign(TPersistent* Source)
{
    TSubPage::Assign(Source);
    if (Source == this)
        return;
    if (Source->Is<TPage>()) {
        auto* src = static_cast<TPage*>(Source);
        // Takes the title as shown, not the bare field: where the source falls back on its URL
        // title or address, that text becomes the copy's own title.
        FDocTitle = src->GetTitle();
        FURLTitle = src->FURLTitle;
        FScaleFactor = src->FScaleFactor;
        // TSubPage::Assign has just dropped this page's subscription. When a live address has old
        // and new types that both call for one, the transition below finds none and makes a new
        // one.
        FActiveUpdateType = src->FActiveUpdateType;
        FUpdateType = src->FUpdateType;
    } else {
        FScaleFactor = DefaultScaleFactor;
        FUpdateType = cUTNone;
        FActiveUpdateType = cUTNone;
        FDocTitle.clear();
        FURLTitle.clear();
    }
    // As in a section's UpdateAllPages: the copy stands even when its
    // transition fails.
    GuardedTransition(this);
}

void TPage::GetDebugInfo(std::wstring& Text)
{
    std::wstring sub;
    TSubPage::GetDebugInfo(sub);
    Text = JoinLines({L"FDocTitle = " + FDocTitle, sub, Format(L"FScaleFactor = %d", {FScaleFactor}),
                      L"FURLTitle = " + FURLTitle, L"FUpdateType = " + UpdateTypeName(FUpdateType)});
}

void TPage::ReadData(TReader* Reader, TRevision* Revision)
{
    // Goes through the setter so that FTitleStamped is worked out again from the stored title, as
    // the flag itself is not in the file. Reading starts no capture or subscription; that waits
    // for a transition such as UpdateAllPages makes.
    SetDocTitle(Reader->ReadString());
    FURLTitle = Reader->ReadString();
    SetScaleFactor(ReadByteField(Reader));
    switch (LevelRevision(Revision, TPage::StaticClass())) {
    case 0:
        FUpdateType = cUTDefault;
        break;
    case 1:
        FUpdateType = ReadByteField(Reader);
        break;
    default:
        RevisionError(Revision);
    }
    TSubPage::ReadData(Reader, Revision);
    // Logged only here, because FDocReference, which names the page in the entry, has just been
    // read by the inherited levels.
    LogUnknownUpdateType(L"page", FDocReference, FUpdateType);
}

void TPage::WriteData(TWriter* Writer)
{
    // Writes the title as shown, so a page without a title of its own comes back from the file
    // with its fallback text as FDocTitle.
    Writer->WriteString(GetTitle());
    Writer->WriteString(FURLTitle);
    Writer->WriteInteger(FScaleFactor);
    Writer->WriteInteger(FUpdateType);
    TSubPage::WriteData(Writer);
}

std::wstring TPage::GetTitle()
{
    if (!FDocTitle.empty())
        return FDocTitle;
    // When the URL title of a stored page is only the path of its local copy, the address it was
    // captured from says more and is shown instead. The page's own title still comes before it.
    if (ActiveUpdateType() == cUTStatic && !FCapturedURL.empty() && FURLTitle == FDocReference)
        return FCapturedURL;
    if (!FURLTitle.empty())
        return FURLTitle;
    return FDocReference;
}

void TPage::SetDocTitle(std::wstring Value)
{
    if (Value != FDocTitle) {
        // Any "@" in a new title counts as a sign of a stamp. The search has to come before the
        // move, which leaves Value without dependable contents.
        FTitleStamped = Value.find(L'@') != std::wstring::npos;
        FDocTitle = std::move(Value);
        Changed();
    }
}

void TPage::SetURLTitle(const std::wstring& Value)
{
    if (Value != FURLTitle) {
        FURLTitle = Value;
        Changed();
    }
}

void TPage::UseURLTitle()
{
    if (FDocTitle.empty())
        FDocTitle = FURLTitle;
}

void TPage::SetScaleFactor(uint8_t Value)
{
    if (Value != FScaleFactor) {
        FScaleFactor = Value;
        Changed();
    }
}

void TPage::SetUpdateType(uint8_t Value)
{
    if (Value == FUpdateType)
        return;
    // Stored before the transition, because UpdateTypeChanged reads the new type through
    // EffectiveUpdateType. The transition is not guarded here: if it raises, the caller sees the
    // exception and the new type stays stored.
    FUpdateType = Value;
    Changed();
    LogUnknownUpdateType(L"page", FDocReference, Value);
    UpdateTypeChanged();
}

// ---- TFrameRec --------------------------------------------------------------------------------------------

namespace {

template <class I> I* QueryAs(IUnknown* Unk, REFIID IID)
{
    // A successful query adds a reference, so the caller must release the result. Null stands for
    // a missing object as well as a missing interface.
    I* intf = nullptr;
    if (!Unk || FAILED(Unk->QueryInterface(IID, reinterpret_cast<void**>(&intf))))
        return nullptr;
    return intf;
}

// The container of the client site of an OLE object (one step outwards).
IUnknown* SiteContainerOf(IUnknown* Obj)
{
    IOleObject* ole = QueryAs<IOleObject>(Obj, IID_IOleObject);
    if (!ole)
        return nullptr;
    IOleClientSite* site = nullptr;
    HRESULT hr = ole->GetClientSite(&site);
    ole->Release();
    // An object that is not embedded may report success with a null site, so both are tested. Each
    // step releases what it obtained, and only the returned container carries a reference, which
    // the caller gives back.
    if (FAILED(hr) || !site)
        return nullptr;
    IOleContainer* container = nullptr;
    hr = site->GetContainer(&container);
    site->Release();
    return SUCCEEDED(hr) ? container : nullptr;
}

// A dispatch property without arguments of the object, as an IUnknown.
IUnknown* DispatchObjectProperty(IDispatch* Obj, const wchar_t* Name)
{
    if (!Obj)
        return nullptr;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(Name)};
    DISPID id = 0;
    if (FAILED(Obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return nullptr;
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    if (FAILED(Obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                           nullptr)))
        return nullptr;
    IUnknown* unk = nullptr;
    // The object gets its own reference before VariantClear drops the one in the variant; the
    // other way round it could vanish in between. IDispatch derives from IUnknown, so punkVal
    // serves both variant types.
    if ((result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) && result.punkVal)
        unk = QueryAs<IUnknown>(result.punkVal, IID_IUnknown);
    VariantClear(&result);
    return unk;
}

IUnknown* DefaultBrowserContainer(IDispatch* FrameObj)
{
    IUnknown* container = DispatchObjectProperty(FrameObj, L"Container");
    if (!container)
        return nullptr;
    // Asks for IOleContainer because the document route gets the same interface from its site, and
    // HasContainer compares the two pointers directly.
    IOleContainer* ole = QueryAs<IOleContainer>(container, IID_IOleContainer);
    container->Release();
    return ole;
}

IUnknown* DefaultDocumentContainer(IDispatch* FrameObj)
{
    IUnknown* document = DispatchObjectProperty(FrameObj, L"Document");
    if (!document)
        return nullptr;
    IUnknown* container = SiteContainerOf(document);
    document->Release();
    return container;
}

IUnknown* DefaultOuterContainer(IUnknown* Container) { return SiteContainerOf(Container); }

} // namespace

const TFrameContainerRoutines DefaultFrameContainerRoutines{&DefaultBrowserContainer, &DefaultDocumentContainer,
                                                            &DefaultOuterContainer};
// The copy in use, which can be replaced routine by routine. HasContainer and AdoptOrphans test
// each entry, so a null one only means that no container is found that way.
TFrameContainerRoutines FrameContainerRoutines = DefaultFrameContainerRoutines;

TFrameRec::TFrameRec()
{
    // VariantCopy and VariantClear look at the variant's present type and may free what it holds,
    // so both must be initialised before any other method runs.
    VariantInit(&FArgsURL);
    VariantInit(&FArgsFrame);
}

TFrameRec::~TFrameRec()
{
    VariantClear(&FArgsURL);
    VariantClear(&FArgsFrame);
    try {
        ClearOrphans();
    } catch (...) {
        SQALogException(nullptr);
    }
    delete FOrphans;
    FOrphans = nullptr;
    // Dropped without Release, just as Assign copies it without AddRef: a record does not keep its
    // frame object alive.
    FFrameObj = nullptr;
}

TClass TFrameRec::ChildClass() const { return TFrameRec::StaticClass(); }

void TFrameRec::Clear()
{
    TPageObj::Clear();
    FFrameObj = nullptr;
    FLoaded = false;
    FLoadAttempted = false;
    // The orphans held now go with the old list.
    if (FOrphans)
        ClearOrphans();
    else
        FOrphans = VNew<TVList>();
    FOrphans->ContentsType = ctObject;
}

void TFrameRec::Assign(TPersistent* Source)
{
    TPageObj::Assign(Source);
    if (Source == this)
        return;
    ClearOrphans();
    if (Source->Is<TFrameRec>()) {
        auto* src = static_cast<TFrameRec*>(Source);
        VariantCopy(&FArgsURL, &src->FArgsURL);
        VariantCopy(&FArgsFrame, &src->FArgsFrame);
        FFrameObj = src->FFrameObj;
        FLoaded = src->FLoaded;
        FLoadAttempted = src->FLoadAttempted;
        // Each orphan is copied into a new record, with its own orphans in turn. Sharing the
        // pointers would free them twice, since each record frees what is in its list.
        for (int k = 0; src->FOrphans && k < src->FOrphans->Count(); ++k)
            NewOrphan()->Assign(static_cast<TFrameRec*>(src->FOrphans->Get(k)));
    } else {
        VariantClear(&FArgsURL);
        VariantClear(&FArgsFrame);
        FFrameObj = nullptr;
        FLoaded = false;
        FLoadAttempted = false;
    }
}

void TFrameRec::GetDebugInfo(std::wstring& Text)
{
    std::wstring page;
    TPageObj::GetDebugInfo(page);
    Text = JoinLines({L"FArgsFrame = " + SQAVariantText(FArgsFrame), page, L"FArgsURL = " + SQAVariantText(FArgsURL),
                      L"FLoaded = " + BoolToText(FLoaded), L"FLoadAttempted = " + BoolToText(FLoadAttempted),
                      Format(L"FFrameObj = %p", {static_cast<const void*>(FFrameObj)}),
                      SQAObjectText(L"FOrphans", FOrphans)});
}

void TFrameRec::SetArgsURL(const VARIANT& Value) { VariantCopy(&FArgsURL, const_cast<VARIANT*>(&Value)); }

void TFrameRec::SetArgsFrame(const VARIANT& Value) { VariantCopy(&FArgsFrame, const_cast<VARIANT*>(&Value)); }

TFrameRec* TFrameRec::AddFrame() { return static_cast<TFrameRec*>(AddChild()); }

void TFrameRec::ClearFrames() { DeleteChildren(); }

TFrameRec* TFrameRec::NewOrphan()
{
    auto* orphan = static_cast<TFrameRec*>(NewNotebookObj(TFrameRec::StaticClass()));
    // An orphan goes into this separate list, not among the children, so searches and streams do
    // not meet it until AdoptOrphans finds its place. Clear must have made the list before.
    FOrphans->Add(orphan);
    return orphan;
}

void TFrameRec::ClearOrphans()
{
    if (!FOrphans)
        return;
    SQACheckObject(this);
    for (int k = 0; k < FOrphans->Count(); ++k) {
        auto* orphan = static_cast<TObject*>(FOrphans->Get(k));
        // The slot is emptied before the orphan is freed, so a raising check leaves no freed
        // pointer for a later call.
        FOrphans->Put(k, nullptr);
        FreeChecked(orphan);
    }
    FOrphans->Clear();
}

TFrameRec* TFrameRec::FrameChild(int Index) const
{
    TNotebookObj* child = Child(Index);
    return child && child->Is<TFrameRec>() ? static_cast<TFrameRec*>(child) : nullptr;
}

void TFrameRec::ResetFrameObjects()
{
    // This record keeps its own frame object; only those of the records below it are forgotten.
    for (int k = 0; k < ChildCount(); ++k) {
        if (TFrameRec* child = FrameChild(k)) {
            child->FFrameObj = nullptr;
            child->ResetFrameObjects();
        }
    }
}

bool TFrameRec::AllLoaded() const
{
    if (!FLoaded)
        return false;
    for (int k = 0; k < ChildCount(); ++k) {
        TFrameRec* child = FrameChild(k);
        if (child && !child->AllLoaded())
            return false;
    }
    return true;
}

TFrameRec* TFrameRec::FindFrame(IDispatch* Obj)
{
    // Without this test a null would match the first record whose frame object has been reset.
    if (!Obj)
        return nullptr;
    if (FFrameObj == Obj)
        return this;
    return FindChildFrame(Obj);
}

TFrameRec* TFrameRec::FindChildFrame(IDispatch* Obj)
{
    for (int k = 0; k < ChildCount(); ++k) {
        TFrameRec* child = FrameChild(k);
        if (child && child->FFrameObj == Obj)
            return child;
    }
    for (int k = 0; k < ChildCount(); ++k) {
        TFrameRec* child = FrameChild(k);
        if (TFrameRec* found = child ? child->FindChildFrame(Obj) : nullptr)
            return found;
    }
    return nullptr;
}

bool TFrameRec::HasContainer(IUnknown* Container) const
{
    if (!FFrameObj || !Container || !FrameContainerRoutines.DocumentContainer)
        return false;
    IUnknown* doc = FrameContainerRoutines.DocumentContainer(FFrameObj);
    // Compared while the reference is still held; once released, the same address could belong to
    // another object.
    bool same = doc == Container;
    if (doc)
        doc->Release();
    return same;
}

TFrameRec* TFrameRec::FindFrameByContainer(IUnknown* Container)
{
    if (HasContainer(Container))
        return this;
    for (int k = 0; k < ChildCount(); ++k) {
        TFrameRec* child = FrameChild(k);
        if (child && child->HasContainer(Container))
            return child;
    }
    for (int k = 0; k < ChildCount(); ++k) {
        TFrameRec* child = FrameChild(k);
        if (TFrameRec* found = child ? child->FindFrameByContainer(Container) : nullptr)
            return found;
    }
    return nullptr;
}

TVList* TFrameRec::AdoptOrphans()
{
    // Finds for each orphan the record whose document contains it, and makes the orphan a frame of
    // that record. The returned list names the records that took orphans over; orphans without a
    // match stay in FOrphans for a later call.
    TVList* result = VNew<TVList>();
    try {
        int k = 0;
        while (FOrphans && k < FOrphans->Count()) {
            auto* orphan = static_cast<TFrameRec*>(FOrphans->Get(k));
            TFrameRec* record = nullptr;
            IUnknown* c = orphan->FFrameObj && FrameContainerRoutines.BrowserContainer
                              ? FrameContainerRoutines.BrowserContainer(orphan->FFrameObj)
                              : nullptr;
            // Starts at the orphan's own container and goes outwards until a record knows one. c
            // carries one reference at each turn: the outer container is fetched before the inner
            // one is released, and the one that matched is released after the loop.
            while (c && !record) {
                record = FindFrameByContainer(c);
                if (!record) {
                    IUnknown* outer = FrameContainerRoutines.OuterContainer ? FrameContainerRoutines.OuterContainer(c)
                                                                            : nullptr;
                    c->Release();
                    c = outer;
                }
            }
            if (c)
                c->Release();
            if (!record) {
                ++k;
                continue;
            }
            TPageObj* named = record->FindChildFrameByName(orphan->FFrame);
            TFrameRec* target = named && named->Is<TFrameRec>() ? static_cast<TFrameRec*>(named) : nullptr;
            // If the record already has a frame of that name, only the frame object moves over and
            // its other data stays. Otherwise a new frame takes a full copy of the orphan.
            if (target) {
                target->SetFrameObj(orphan->FFrameObj);
            } else {
                target = record->AddFrame();
                target->Assign(orphan);
            }
            result->Add(target);
            FOrphans->Delete(k);
            FreeChecked(orphan);
            // An adopted record may contain orphans passed over earlier. With B in front of A and
            // B lying inside A, B finds nothing at first, A is adopted, and the new start then
            // places B. Each restart follows a removal, so the loop ends.
            k = 0; // the walk starts again from the first orphan
        }
    } catch (...) {
        delete result;
        throw;
    }
    return result;
}

TFrameRec* TFrameRec::NextFrame()
{
    TNotebookObj* child = NextChild();
    if (child && !child->Is<TFrameRec>())
        throw EInvalidCast(SInvalidCast);
    return static_cast<TFrameRec*>(child);
}

// ---- Unit initialisation --------------------------------------------------------------------------------

void InitTomekeepObjects()
{
    if (TomekeepObjectsInitCount++ != 0)
        return;
    InitVeltrix();
    // The numbers are the revisions written into new files and must agree with the highest case in
    // each class's ReadData. A new stored field needs a higher number here and a further case
    // there, so that older files still load. TFrameRec adds no stored fields of its own and has 0.
    RegisterVClass(TNotebookObj::StaticClass(), 1);
    RegisterVClass(TNotebookDoc::StaticClass(), 1);
    RegisterVClass(TSection::StaticClass(), 1);
    RegisterVClass(TPage::StaticClass(), 1);
    RegisterVClass(TSubPage::StaticClass(), 1);
    RegisterVClass(TPageObj::StaticClass(), 1);
    RegisterVClass(TFrameRec::StaticClass(), 0);
    // Comes after the registrations, since FindVClass can find only what has been registered.
    TakeNotebookClassRecords({TNotebookObj::StaticClass(), TNotebookDoc::StaticClass(), TSection::StaticClass(),
                              TPage::StaticClass(), TSubPage::StaticClass(), TPageObj::StaticClass(),
                              TFrameRec::StaticClass()});
    RegisterNotebookClipboardFormat();
}

void DoneTomekeepObjects()
{
    // A call without a matching initialisation does nothing, so the count never falls below zero.
    if (TomekeepObjectsInitCount == 0 || --TomekeepObjectsInitCount != 0)
        return;
    // The records belong to the registry, so the pointers are dropped before it is shut down; a
    // later initialisation takes them anew.
    for (TVClass*& rec : NotebookClassRecords)
        rec = nullptr;
    DoneVeltrix();
}
