// The notebook object tree and its file format.
//
// - TNotebookObj, the base of every object of a notebook: it owns its children,
//   knows its parent, carries a user identifier and a modified flag, copies,
//   moves, includes and merges children, enumerates them (IVIndexEnum on its own
//   index cursor, IVEnum2 with caller-kept cursors) and streams itself.
// - The concrete classes: the document TNotebookDoc, its sections TSection, the
//   page objects TPageObj > TSubPage > TPage (stored pages and their frames) and
//   TFrameRec, the frame tree a browser view keeps (never stored).
// - The notebook file: a header (string "NTBK", packed format version) and one
//   object record for the root; each record is the revision string of its class
//   (one byte per class level), the class name, the fields of each level from
//   the most derived down to TNotebookObj, and the list of child records.
//
// Class levels: TObject > TPersistent > TNotebookObj > ..., so the revision
// string of a page has six bytes (TObject and TPersistent count revision 0).
// InitTomekeepObjects registers the classes (after InitVeltrix); nothing here
// reads or writes a file before that.
//
// Reading takes outside input (files, clipboard blocks, drops). A damaged
// stream raises EReadError (or EInvalidCast for a class name that is not a
// notebook class) and never leaves a half-read object behind: what was made is
// freed. A child must be of a class its parent accepts (ChildClass) and the tree
// may be at most MaxNotebookDepth objects deep.
//
// The page update types and the capture life cycle (TSubPage/TPage: capture,
// subscriptions, refresh) and the clipboard format live in their own layers;
// this unit gives them virtual slots and seams (see TomekeepCapture.cpp and
// TomekeepClipboard.cpp), marked "capture layer" / "clipboard layer" below.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Filer.h"
#include "classlib/InterfacedObject.h"
#include "classlib/Streams.h"
#include "classlib/System.h"
#include "classlib/TypInfo.h"
#include "engine/Subscription.h"
#include "foundation/Veltrix.h"

#include "Tomekeep.h"

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include <cstdint>
#include <functional>
#include <string>

class TNotebookObj;
class TNotebookDoc;
class TSection;
class TPageObj;
class TSubPage;
class TPage;
class TFrameRec;
class TDataObject;     // an offered OLE data object (foundation/DataObject.h)
class TDataOffer;      // the program's own OLE data object (foundation/DataObject.h)
class TNotebookThread; // capture thread (capture layer)
class TSubscription;   // browser subscription of a page (capture layer)

// Failures of the notebook objects' own operations.
V_EXCEPTION(ENotebookObj, Exception)

// "Invalid Notebook Document": the read error of a stream that is not a notebook
// or holds a record that does not belong where it stands.
extern const wchar_t* const SInvalidNotebookDocument;

// Deepest tree a notebook stream may hold (the root is level 1). Real notebooks
// are three to five levels deep; the bound keeps a hostile stream from
// exhausting the stack.
constexpr int MaxNotebookDepth = 64;

// ---- Update types and scale levels ---------------------------------------------------

// The update types (cUTNone .. cUTFresh) are the type library's SubscriptionUpdateType;
// objects keep them in one byte. Their report names are in engine/Subscription.h.

// Scale level of the text: 0 smallest .. 4 largest, 5 none (inherit).
constexpr uint8_t DefaultScaleFactor = 2;

// ---- Format version --------------------------------------------------------------------

// Format version of a notebook stream. Only 0.0.0 and 0.0.1 exist; 0.0.1 is written.
struct TNotebookVersion {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Build = 0;
};

// (Major and 255) shl 12 + (Minor and 255) shl 8 + (Build and $FFFF), an integer
// sum: the fields overlap, as the format always had them.
int32_t PackNotebookVersion(const TNotebookVersion& Version);
void UnpackNotebookVersion(int32_t Value, TNotebookVersion& Version);

// The class that pasted addresses become: TPage once its class is registered
// (its hook A sets it); nil before.
extern TClass DefaultPageClass;

// Type record handed out by a notebook object's IVEnum2.ItemType.
extern const TTypeInfo TypeInfoNotebookObj;

// ---- TNotebookObj ------------------------------------------------------------------------

// The base of the notebook tree. Two-phase: VNew<T>() or NewNotebookObj(Class);
// freed with FreeObject / FreeChecked (never by dropping interface references).
class TNotebookObj : public TPersistent {
    V_CLASS(TNotebookObj)
public:
    TNotebookObj();
    ~TNotebookObj() override;
    TNotebookObj(const TNotebookObj&) = delete;
    TNotebookObj& operator=(const TNotebookObj&) = delete;

    // -- Virtual operations, in slot order --------------------------------------------
    // Copies Source's identifier, modified flag and subtree (children made anew
    // through AddChild). A Source that is not a notebook object raises the
    // conversion error, one of this object's ancestors or descendants
    // ENotebookObj, each with nothing changed; Source itself does nothing.
    void Assign(TPersistent* Source) override;
    virtual std::wstring Dump(const std::wstring& Prefix);
    // The class children must have (a class method: no instance state is used);
    // nil where it is abstract, and making a child then raises EAbstractError.
    virtual TClass ChildClass() const;
    virtual void GetDebugInfo(std::wstring& Text);
    // Back to the defaults: modified, cursor 0, no children (those held are freed).
    virtual void Clear();
    // The fields of each level, then the children (ReadData) / the same written.
    virtual void ReadData(TReader* Reader, TRevision* Revision);
    virtual void WriteData(TWriter* Writer);
    // Class-level hooks run by the registry when the record is made / freed.
    virtual void ClassHookA() {}
    virtual void ClassHookB() {}
    // The revision the class was registered with; 0 for an unregistered class.
    virtual uint8_t ClassRevision();
    // The virtual constructor: count 1, empty child list, then Clear.
    virtual void Create();
    virtual void LogDump(const std::wstring& Prefix);
    virtual void TraceDump();
    // Reads a revision identifier into Revision, then ReadData into this object.
    virtual void ReadObject(TReader* Reader, TRevision* Revision);
    // Revision identifier, class name, WriteData. The modified flags are left
    // alone: the caller clears them (ClearModified) once the bytes have reached
    // their place (SaveToStream, CopyToClipboard do so).
    virtual void WriteObject(TWriter* Writer);
    // One child record, of a class this object accepts; freed again on failure.
    virtual TNotebookObj* ReadChild(TReader* Reader, TRevision* Revision);
    // Refresh / cancel the refresh of the pages below (capture layer).
    virtual void Refresh(bool Flush);
    virtual void CancelRefresh();

    // -- Construction by class ------------------------------------------------------------
    // A new constructed instance of C (which must be a notebook class); EAbstractError
    // for nil or an abstract class.
    static TNotebookObj* NewNotebookObj(TClass C);
    // Frees Obj (validated); nil does nothing.
    static void FreeObject(TNotebookObj* Obj);
    // The registry record of exactly C, or nil (no report).
    static TVClass* ClassOf(TClass C);
    // The registered class of that name made by the registry, or nil when no class
    // bears it; EInvalidCast (the instance freed) when it is not a notebook class.
    static TNotebookObj* CreateByClassName(const std::wstring& ClassName);

    // -- Streams ---------------------------------------------------------------------------
    // Header and the whole tree, through a 64 KB buffer. The tree's
    // modified flags are cleared only after every byte was handed to the stream:
    // a save that fails leaves them all as they were, so IsModified still tells
    // that the tree needs saving.
    void SaveToStream(TStream* Stream);
    // The root of a stream (the class its record names; DefaultClass for a build-0
    // record without identifiers), read whole.
    static TNotebookObj* LoadFromStream(TClass DefaultClass, TStream* Stream);
    // The root object of a file as created (no field read), or nil on any failure.
    static TNotebookObj* ReadRootFromFile(TClass DefaultClass, const std::wstring& FileName);
    // Reads and checks signature and version, makes the stream's revision object
    // (Revision; the caller frees it with Release, also when this raises) and the
    // root's identifiers.
    static TNotebookObj* ReadHeader(TClass DefaultClass, TReader* Reader, TRevision*& Revision);
    // A new object from a record's identifiers, by the build of the stream.
    static TNotebookObj* ReadObjectIdents(TClass DefaultClass, TReader* Reader, TRevision* Revision);
    // ReadObjectIdents, then the fields and children; the object is freed again on failure.
    static TNotebookObj* CreateFromReader(TClass DefaultClass, TReader* Reader, TRevision* Revision);
    // Raises the revision error for the level Revision was last asked about.
    [[noreturn]] static void RevisionError(TRevision* Revision);

    // -- Clipboard (clipboard layer, TomekeepClipboard.cpp) ------------------------------------
    // Puts this object's record (revision, class, fields, subtree; no header) on
    // the system clipboard under the notebook format; EOleSysError when the
    // clipboard refuses it. The modified flags are left alone: the clipboard is
    // not the notebook's file.
    void CopyToClipboard();
    // A new data object (count 1) offering this object's record under the
    // notebook format, as CopyToClipboard puts it on the clipboard; for drags.
    TDataOffer* CreateDataOffer();
    // Cut: Obj goes to the clipboard first, and only once that succeeded is it
    // taken away: by Remove, or, when Remove is empty, out of its parent's list
    // and freed. A failed clipboard write raises and leaves Obj where it was.
    static void CutToClipboard(TNotebookObj* Obj, const std::function<void(TNotebookObj*)>& Remove = nullptr);
    // A new object from what DataObject offers, or nil: the notebook format (its
    // block read with the hardened reader, within the block; read errors pass
    // on), else "UniformResourceLocator", else CF_TEXT, each address a new page
    // of DefaultPageClass with its own update type 1.
    static TNotebookObj* PasteFromDataObject(TDataObject* DataObject);
    // The notebook format or an address is offered, or text that is an address
    // or names an existing file.
    static bool CanPaste(TDataObject* DataObject);

    // -- Children --------------------------------------------------------------------------
    TNotebookObj* AddChild();
    TNotebookObj* InsertChild(int Index);
    TNotebookObj* InsertFirstChild() { return InsertChild(0); }
    TNotebookObj* InsertChildAfter(TNotebookObj* Child);
    // Appends Obj when its class derives from ChildClass, taking it out of its
    // former parent's list first. Obj that is this object, one of its ancestors
    // or descendants, or of another class is reported (its description logged)
    // and left alone. Answers whether Obj was taken.
    bool Include(TNotebookObj*& Obj);
    // Called on the sibling after which a copy of Obj goes: the parent gets a new
    // child after this one, assigned from Obj; Obj leaves its own parent's list,
    // is freed and then refers to the new child. Refused (reported, nothing
    // changed) like Include, and also when this object has no parent. Answers
    // whether Obj was taken.
    bool IncludeAfter(TNotebookObj*& Obj);
    // Takes over Source's children and frees Source (see the source file);
    // Source that is this object, an ancestor or a descendant is reported and
    // left alone, before anything moves.
    void Merge(TNotebookObj* Source);
    void MergeAfter(TNotebookObj* Source);
    void RemoveChild(TNotebookObj* Child);
    int ExtractChild(TNotebookObj* Child);
    void DeleteChildren();
    void ClearChildList();
    void MoveChildFirst(TNotebookObj* Child);
    void MoveChildLast(TNotebookObj* Child);
    void MoveChildAfter(TNotebookObj* Child, TNotebookObj* After);

    // -- Queries ---------------------------------------------------------------------------
    int ChildCount() const;
    bool IsEmpty() const { return ChildCount() == 0; }
    TNotebookObj* Child(int Index) const; // list index error outside 0..count-1
    int IndexOfChild(const TNotebookObj* Child) const;
    TNotebookObj* FindChildByID(const std::wstring& ID);
    bool IsAncestorOf(const TNotebookObj* Obj) const;
    // This object or one below it changed since the tree was last read or saved
    // whole: the documents layer asks this to know whether a save is still due
    // (also after a save that failed).
    bool IsModified() const;
    void ClearModified();
    bool Modified() const { return FModified; } // this object's own flag
    // Marks this object modified again (a write of its bytes that failed after
    // the stream took them).
    void MarkModified() { FModified = true; }
    const std::wstring& GetID() const { return FID; }
    void SetID(const std::wstring& ID) { FID = ID; }
    TNotebookObj* Parent() const { return FParent; }
    // A new enumeration over the children (freed by the caller with Release).
    TEnumeration* Children();
    // The object's own index cursor over its children.
    void ResetChildren();
    bool HasNextChild();
    TNotebookObj* NextChild();
    TSection* NextSection(); // EInvalidCast when the next child is not a section
    TPage* NextPage();       // likewise for a page

    // Notebook objects alive now (a diagnostic count; leak tests use it).
    static int LiveCount();

    // -- Interfaces --------------------------------------------------------------------------
    HRESULT ObjQueryInterface(REFIID IID, void** Obj);
    ULONG ObjAddRef();
    ULONG ObjRelease();
    LONG RefCount() const { return FRefCount; }
    bool GetInterface(const GUID& IID, void** Obj) const override;

protected:
    // Sets FModified (for subclasses' setters).
    void Changed() { FModified = true; }

    LONG FRefCount = 0;
    std::wstring FID;
    TNotebookObj* FParent = nullptr;
    int32_t FChildCursor = 0;
    TList* FChildren = nullptr; // owned, with its children; nil until the first child
    bool FModified = false;

private:
    TNotebookObj* MakeChild();
    // The child list, made when the first child comes.
    TList* ChildList();
    // Puts a child taken out by a merge back at the end of the list, unchecked.
    void PutBack(TNotebookObj* Child);
    void ReadChildren(TReader* Reader, TRevision* Revision);

    class TClassPart : public TIntfPart<IVClass, TNotebookObj> {
    public:
        TVClass* STDMETHODCALLTYPE ClassOf() override;
        void STDMETHODCALLTYPE ClassHookA() override;
        void STDMETHODCALLTYPE ClassHookB() override;
        unsigned char STDMETHODCALLTYPE ClassRevision() override;
        void STDMETHODCALLTYPE ObjectHookA() override {}
        void STDMETHODCALLTYPE ObjectHookB() override {}
        void STDMETHODCALLTYPE Reinitialize() override;
    };
    class TIndexPart : public TIntfPart<IVIndexEnum, TNotebookObj> {
    public:
        int STDMETHODCALLTYPE GetCount() override;
        void STDMETHODCALLTYPE SetIndex(int Index) override;
        int STDMETHODCALLTYPE GetIndex() override;
        void STDMETHODCALLTYPE PutItem(int Index, void* Item) override;
        void* STDMETHODCALLTYPE GetItem(int Index) override;
    };
    class TEnumPart : public TIntfPart<IVEnum2, TNotebookObj> {
    public:
        void STDMETHODCALLTYPE GetStart(TVCursor& Cursor) override;
        void STDMETHODCALLTYPE GetFinish(TVCursor& Cursor) override;
        void STDMETHODCALLTYPE Advance(TVCursor& Cursor, int N) override;
        void* STDMETHODCALLTYPE Get(TVCursor Cursor) override;
        void STDMETHODCALLTYPE Put(TVCursor Cursor, void* Item) override;
        const void* STDMETHODCALLTYPE ItemType(TVCursor Cursor) override;
        bool STDMETHODCALLTYPE IsValid(TVCursor Cursor) override;
        void* STDMETHODCALLTYPE Key(TVCursor Cursor) override;
        TVCursor STDMETHODCALLTYPE NewCursor() override;
        void STDMETHODCALLTYPE FreeCursor(TVCursor Cursor) override;
    };
    TClassPart FVClass;
    TIndexPart FIndexEnum;
    TEnumPart FEnum2;
    TVDumpImpl<TUncountedIntfPart<IVDump, TNotebookObj>> FVDump;
};

// ---- TNotebookDoc --------------------------------------------------------------------------

class TNotebookDoc : public TNotebookObj {
    V_CLASS(TNotebookDoc)
public:
    TClass ChildClass() const override;
    void GetDebugInfo(std::wstring& Text) override;
    void Clear() override;
    void ReadData(TReader* Reader, TRevision* Revision) override;
    void WriteData(TWriter* Writer) override;

    TSection* FirstSection() const;
    TSection* LastSection() const;
    TSection* AddSection();
    TSection* InsertFirstSection();
    TSection* InsertSectionAfter(TSection* Section);
    uint8_t ScaleFactor() const { return FScaleFactor; }
    void SetScaleFactor(uint8_t Value);
    uint8_t UpdateType() const { return FUpdateType; }
    // Sets the document's own type (FModified on a change); UpdateAllPages is the caller's.
    void SetUpdateType(uint8_t Value);
    void UpdateAllPages();
    void MakeAbsolutePaths(const std::wstring& Folder);
    void MakeRelativePaths(const std::wstring& Folder);

protected:
    uint8_t FScaleFactor = 0;
    uint8_t FUpdateType = 0;

private:
    TSection* WithScale(TNotebookObj* Section);
};

// ---- TSection ------------------------------------------------------------------------------

class TSection : public TNotebookObj {
    V_CLASS(TSection)
public:
    // Clear (which frees this section's pages) and the base copy; from a section also
    // its fields (and UpdateAllPages); from any other notebook object the
    // conversion error after the base copy.
    void Assign(TPersistent* Source) override;
    TClass ChildClass() const override;
    void GetDebugInfo(std::wstring& Text) override;
    void Clear() override;
    void ReadData(TReader* Reader, TRevision* Revision) override;
    void WriteData(TWriter* Writer) override;

    const std::wstring& Name() const { return FName; }
    void SetName(const std::wstring& Value);
    int32_t CurrentPageIndex() const { return FCurrentPage; }
    void SetCurrentPageIndex(int32_t Value) { FCurrentPage = Value; } // no FModified
    uint8_t ScaleFactor() const { return FScaleFactor; }
    // The scale level written straight into the section: no FModified.
    void WriteScaleFactor(uint8_t Value) { FScaleFactor = Value; }
    uint8_t UpdateType() const { return FUpdateType; }
    void SetUpdateType(uint8_t Value); // FModified on a change; UpdateAllPages is the caller's

    int PageCount() const { return ChildCount(); }
    TPage* Page(int Index) const; // list index error outside 0..count-1
    TPage* LastPage() const;
    TPage* CurrentPage();
    bool HasPrevPage() const;
    bool HasNextPage() const;
    void PrevPage();
    void NextPageIndex();
    void FirstPageIndex() { FCurrentPage = 0; }
    TPage* PrevPageObj() const;
    TPage* NextPageObj() const;
    void FindPage(TPageObj* Page);
    void DeleteCurrentPage();
    TPage* AddPage();
    TPage* InsertPageAfter(TPage* Page);
    // Need a current page: ENotebookObj when the section has none.
    uint8_t PageScale();
    void SetPageScale(uint8_t Value);
    void UpdateAllPages();
    void MakeAbsolutePaths(const std::wstring& Folder);
    void MakeRelativePaths(const std::wstring& Folder);

protected:
    friend class TNotebookDoc; // gives new sections the document's scale
    std::wstring FName;
    int32_t FCurrentPage = 0;
    uint8_t FScaleFactor = 0;
    uint8_t FUpdateType = 0;
};

// ---- TPageObj ------------------------------------------------------------------------------

// Common base of stored pages and frame records; not instantiated itself (its
// child class is abstract).
class TPageObj : public TNotebookObj {
    V_CLASS(TPageObj)
public:
    void Assign(TPersistent* Source) override;
    void GetDebugInfo(std::wstring& Text) override;
    void Clear() override;
    void ReadData(TReader* Reader, TRevision* Revision) override;
    void WriteData(TWriter* Writer) override;

    const std::wstring& DocReference() const { return FDocReference; }
    const std::wstring& Frame() const { return FFrame; }
    const std::wstring& Bookmark() const { return FBookmark; }
    // The reference followed by the bookmark, without a "#top" bookmark.
    std::wstring FullURL() const;
    void SetURL(const std::wstring& URL);
    void SetDocReference(const std::wstring& Value);
    void SetFrame(const std::wstring& Value);
    void SetBookmark(const std::wstring& Value); // FModified on a change (case-sensitive)
    // The reference names a drive ("C:" or "\\server\share").
    bool IsLocalFile() const;
    // Relative file references made full against Folder; URLs, references with a
    // drive and empty ones stay as they are. FModified is not set.
    void MakeAbsolutePath(const std::wstring& Folder);
    // References with a drive made relative to Folder (which ends in a separator).
    void MakeRelativePath(const std::wstring& Folder);

    TPageObj* PageChild(int Index) const; // a child as a page object, or nil
    TPageObj* FindChildFrameByName(const std::wstring& Name) const;
    TPageObj* FindFrameByName(const std::wstring& Name) const;
    TPageObj* FindChildByURL(const std::wstring& Ref) const;
    TPageObj* FindByURL(const std::wstring& Ref) const;
    TPageObj* FindUnnamedChildByURL(const std::wstring& Ref) const;
    TPageObj* FindUnnamedByURL(const std::wstring& Ref) const;
    // Page-tree equivalence: same address, and every frame of either tree has its
    // counterpart in the other.
    bool SameAs(const TPageObj* Other) const;

protected:
    std::wstring FBookmark;
    std::wstring FDocReference;
    std::wstring FFrame;
};

// True when Ref starts with a URL scheme of at least two characters and a colon
// ("http:", "HTTPS:", "about:"); a letter and a colon is a drive instead.
bool HasURLScheme(const std::wstring& Ref);

// ---- TSubPage ------------------------------------------------------------------------------

// A top-level document or one frame of it; its children are frames.
class TSubPage : public TPageObj {
    V_CLASS(TSubPage)
public:
    ~TSubPage() override;
    // The page-object copy; the copy is never captured and has no subscription.
    void Assign(TPersistent* Source) override;
    TClass ChildClass() const override;
    void GetDebugInfo(std::wstring& Text) override;
    void ReadData(TReader* Reader, TRevision* Revision) override;
    void WriteData(TWriter* Writer) override;
    void Refresh(bool Flush) override;   // capture layer
    void CancelRefresh() override;       // capture layer

    // Operations of the capture layer, in slot order (TomekeepCapture.cpp).
    virtual void Capture(bool AllFilesLocal);
    virtual void StartCapture();
    virtual uint8_t EffectiveUpdateType();
    virtual uint8_t ActiveUpdateType();
    virtual void StartCaptureThreads();
    virtual void Uncapture();
    virtual void UpdateTypeChanged();

    const std::wstring& CapturedURL() const { return FCapturedURL; }
    void SetCapturedURL(const std::wstring& Value) { FCapturedURL = Value; }
    bool IsCaptured() const { return !FCapturedURL.empty(); }
    std::wstring CapturedFullURL() const { return FCapturedURL + FBookmark; }
    bool IsHttpReference() const;
    bool IsCapturing() const { return FThread != nullptr; }
    TSubscription* Subscription() const { return FSubscription; }
    TNotebookThread* CaptureThread() const { return FThread; }

    // Capture layer: the subpage has a capture thread that was asked to end;
    // CheckTerminated raises ENotebookObjCaptureTerminated then.
    bool IsCaptureTerminated() const;
    void CheckTerminated() const;
    // The end-of-run event of the subpage's capture thread (GUI thread): clears
    // FThread and publishes the thread's result.
    void ThreadDone(TNotebookThread* Thread);

protected:
    // Capture layer: applies a finished capture (GUI thread): the captured
    // address, the local copy as reference and the bookmark; a page adds its
    // title stamp.
    virtual void PublishCapture(const std::wstring& CapturedURL, const std::wstring& LocalFile,
                                const std::wstring& Bookmark);
    // Frees the subscription and cancels a running capture (capture layer).
    void ReleaseCaptureState();
    // The dump line of the subscription (capture layer).
    std::wstring SubscriptionText() const;

    TNotebookThread* FThread = nullptr;
    std::wstring FCapturedURL;
    TSubscription* FSubscription = nullptr;
};

// ---- TPage ---------------------------------------------------------------------------------

class TPage : public TSubPage {
    V_CLASS(TPage)
    friend class TNotebookObj; // a pasted address sets the own update type without a transition
public:
    ~TPage() override;
    void Assign(TPersistent* Source) override;
    TClass ChildClass() const override;
    void GetDebugInfo(std::wstring& Text) override;
    void Clear() override;
    void ReadData(TReader* Reader, TRevision* Revision) override;
    void WriteData(TWriter* Writer) override;
    // Makes the page class the default page class.
    void ClassHookA() override;
    void Refresh(bool Flush) override; // capture layer

    // Capture layer (TomekeepCapture.cpp).
    void Capture(bool AllFilesLocal) override;
    void StartCapture() override;
    uint8_t EffectiveUpdateType() override;
    uint8_t ActiveUpdateType() override;
    void StartCaptureThreads() override;
    void Uncapture() override;
    void UpdateTypeChanged() override;

    // The effective title: what the page shows and what the file stores.
    std::wstring GetTitle();
    const std::wstring& DocTitle() const { return FDocTitle; }
    void SetDocTitle(std::wstring Value); // taken over: a title read from a file is not copied
    const std::wstring& URLTitle() const { return FURLTitle; }
    void SetURLTitle(const std::wstring& Value); // FModified on a change
    void UseURLTitle();
    uint8_t ScaleFactor() const { return FScaleFactor; }
    void SetScaleFactor(uint8_t Value);
    uint8_t UpdateType() const { return FUpdateType; }
    // Stores a new own type (FModified) and runs UpdateTypeChanged; the same type
    // does nothing.
    void SetUpdateType(uint8_t Value);
    bool TitleStamped() const { return FTitleStamped; }
    void SetTitleStamped(bool Value) { FTitleStamped = Value; }
    void SetActiveUpdateType(uint8_t Value) { FActiveUpdateType = Value; }

    // Capture layer: the capture stamp of the title, restoring a stored copy,
    // and the section view's copy of a page (TomekeepCapture.cpp).
    void StripStamp();
    bool CanRestore();
    void Restore();
    void RestoreIfPossible();
    void AssignFrom(TPageObj* Source);

protected:
    void PublishCapture(const std::wstring& CapturedURL, const std::wstring& LocalFile,
                        const std::wstring& Bookmark) override;
    uint8_t FUpdateType = 0;
    bool FTitleStamped = false;
    std::wstring FDocTitle;
    std::wstring FURLTitle;
    uint8_t FScaleFactor = 0;
    uint8_t FActiveUpdateType = 0;
};

// ---- TFrameRec -----------------------------------------------------------------------------

// How a frame record finds the OLE containers of frame objects. The defaults go
// through the WebBrowser control (its Container property; its document's client
// site); each answers a counted reference or nil. Tests put their own here.
struct TFrameContainerRoutines {
    IUnknown* (*BrowserContainer)(IDispatch* FrameObj);
    IUnknown* (*DocumentContainer)(IDispatch* FrameObj);
    IUnknown* (*OuterContainer)(IUnknown* Container); // one step outwards
};
extern TFrameContainerRoutines FrameContainerRoutines;
extern const TFrameContainerRoutines DefaultFrameContainerRoutines;

// One frame of the page a browser view shows; lives in memory only.
class TFrameRec : public TPageObj {
    V_CLASS(TFrameRec)
public:
    TFrameRec();
    ~TFrameRec() override;
    void Assign(TPersistent* Source) override;
    TClass ChildClass() const override;
    void GetDebugInfo(std::wstring& Text) override;
    void Clear() override;

    TFrameRec* AddFrame();
    void ClearFrames();
    TFrameRec* NewOrphan();
    void ClearOrphans();
    TVList* Orphans() const { return FOrphans; }
    IDispatch* FrameObj() const { return FFrameObj; }
    void SetFrameObj(IDispatch* Obj) { FFrameObj = Obj; } // no reference taken
    bool Loaded() const { return FLoaded; }
    void SetLoaded(bool Value) { FLoaded = Value; }
    bool LoadAttempted() const { return FLoadAttempted; }
    void SetLoadAttempted(bool Value) { FLoadAttempted = Value; }
    const VARIANT& ArgsURL() const { return FArgsURL; }
    const VARIANT& ArgsFrame() const { return FArgsFrame; }
    void SetArgsURL(const VARIANT& Value);
    void SetArgsFrame(const VARIANT& Value);
    void ResetFrameObjects();
    bool AllLoaded() const;
    TFrameRec* FindFrame(IDispatch* Obj);
    TFrameRec* FindChildFrame(IDispatch* Obj);
    TFrameRec* FindFrameByContainer(IUnknown* Container);
    // Gives each orphan whose frame lies in this tree to its parent record; a new
    // list (owned by the caller) of the records that received one.
    TVList* AdoptOrphans();
    TFrameRec* NextFrame(); // EInvalidCast when the next child is not a frame record
    TFrameRec* FrameChild(int Index) const;

protected:
    bool FLoaded = false;
    bool FLoadAttempted = false;
    TVList* FOrphans = nullptr; // owned, with its records
    IDispatch* FFrameObj = nullptr;
    VARIANT FArgsURL;
    VARIANT FArgsFrame;

private:
    bool HasContainer(IUnknown* Container) const;
};

// ---- Unit initialisation ------------------------------------------------------------------

// Registers the notebook classes (after InitVeltrix), in this order and with these
// revisions: TNotebookObj 1, TNotebookDoc 1, TSection 1, TPage 1, TSubPage 1,
// TPageObj 1, TFrameRec 0; then the clipboard format. Counted: only the outermost
// Init/Done pair acts (Done balances InitVeltrix).
void InitTomekeepObjects();
void DoneTomekeepObjects();

// Clipboard layer (TomekeepClipboard.cpp): the notebook clipboard format's name
// and the id registered for it by InitTomekeepObjects (0 before).
extern const wchar_t* const SNotebookClipboardFormat; // "VeltrixSystemsNotebook"
extern const wchar_t* const SURLClipboardFormat;      // "UniformResourceLocator"
extern UINT NotebookClipboardFormat;
void RegisterNotebookClipboardFormat();
