// The main window's notebook documents: new, open (notebook, section or page
// file), save with the hidden backup, the save question, the default notebook,
// autosave and the clippings file.
#include "app/Main.h"

#include "app/MainRes.h"
#include "app/SafeSave.h"
#include "classlib/Forms.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

namespace {

std::wstring BaseName(const std::wstring& Path) { return ChangeFileExt(ExtractFileName(Path), L""); }

// Writes a notebook or a section to a file, crash-safe (SafeWriteFile), its
// page references relative to the file's folder while writing when Relative;
// Backup (or none) takes the previous file. A failure is reported as an
// unimplemented exception of Method (when Report) and answered false; the
// tree then stays marked modified as it was, so the next save tries again.
bool WriteNotebookFile(TNotebookObj* Obj, const std::wstring& Path, bool Relative, const wchar_t* Method,
                       const std::wstring& Backup, bool Report = true)
{
    auto makeRelative = [Obj](const std::wstring& Folder, bool On) {
        if (auto* d = dynamic_cast<TNotebookDoc*>(Obj))
            On ? d->MakeRelativePaths(Folder) : d->MakeAbsolutePaths(Folder);
        else if (auto* s = dynamic_cast<TSection*>(Obj))
            On ? s->MakeRelativePaths(Folder) : s->MakeAbsolutePaths(Folder);
    };
    const bool wasModified = Obj->IsModified();
    std::wstring error;
    try {
        const std::wstring folder = ExtractFilePath(ExpandFileName(Path));
        TMemoryStream bytes;
        try {
            if (Relative)
                makeRelative(folder, true);
            Obj->SaveToStream(&bytes);
        } catch (...) {
            if (Relative)
                makeRelative(folder, false);
            throw;
        }
        if (Relative)
            makeRelative(folder, false);
        if (SafeWriteFile(ExpandFileName(Path), bytes.Bytes(), Backup.empty() ? Backup : ExpandFileName(Backup),
                          error))
            return true;
        error = Format(L"Cannot write file \"%s\". %s", {Path, error});
    } catch (Exception& E) {
        error = E.Message;
    }
    if (wasModified)
        Obj->MarkModified();
    if (Report)
        SQAUnimplemented(L"TMainForm", Method, L"", error);
    else
        SQALogError(L"TMainForm." + std::wstring(Method) + L": " + error);
    return false;
}
} // namespace

std::wstring TMainForm::UntitledName(const std::wstring& Folder) const
{
    std::wstring dir = Folder;
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';
    const std::wstring base = dir + ResStr(IDS_UNTITLED);
    const std::wstring ext = L"." + ResStr(IDS_EXT_NOTEBOOK);
    if (!FileExists(base + ext))
        return base + ext;
    for (int n = 0;; ++n)
        if (!FileExists(base + IntToStr(n) + ext))
            return base + IntToStr(n) + ext;
}

void TMainForm::SetDocumentCaption(const std::wstring& Name)
{
    Application->SetTitle(ResStr(IDS_TITLE_PREFIX) + Name);
    SetCaption(ResStr(IDS_CAPTION_PREFIX) + Name);
}

void TMainForm::NewDocument()
{
    FDocument = VNew<TNotebookDoc>();
    FDocumentPath = UntitledName(GetCurrentDir());
    SetDocumentCaption(BaseName(FDocumentPath));
    FDocument->SetScaleFactor(static_cast<uint8_t>(AppPreferences->GetInteger(psScaleFactor)));
    FDocument->AddSection()->SetName(ResStr(IDS_NEW_SECTION));
    FNamed = false;
}

void TMainForm::DocumentOpen(const std::wstring& Path)
{
    auto updateAll = [this] {
        try {
            FDocument->UpdateAllPages();
        } catch (ENotebookObj&) {
        }
    };
    auto newClear = [this] {
        if (FDocument)
            FreeAndNilChecked(FDocument);
        NewDocument();
        FDocument->ClearModified();
    };
    auto showTOC = [this] {
        if (FViewMgr == cVMTOC)
            RebuildTOC();
        else
            SetViewMgr(cVMTOC);
        CheckViewMenuItem(cVMTOC);
    };
    try {
        // Nothing to merge, or a file to merge that is missing, leaves the open
        // notebook as it was (a new one would drop it, unsaved work and all).
        if (Path.empty()) {
            if (!FDocument) {
                NewDocument();
                FDocument->ClearModified();
            }
        } else if (!FileExists(Path)) {
            Application->MessageBox(ResStr(IDS_DOC_MISSING), Application->Title(), MB_OK | MB_ICONWARNING);
            if (!FDocument) {
                NewDocument();
                FDocument->ClearModified();
            }
        } else {
            TNotebookObj* root = nullptr;
            bool read = false;
            try {
                {
                    TFileStream stream(Path, fmOpenRead | fmShareDenyWrite);
                    root = TNotebookObj::LoadFromStream(TNotebookDoc::StaticClass(), &stream);
                }
                read = true;
                const std::wstring folder = ExtractFilePath(ExpandFileName(Path));
                if (auto* doc = dynamic_cast<TNotebookDoc*>(root)) {
                    if (!FDocument) {
                        FDocument = doc;
                        root = nullptr;
                        FDocument->MakeAbsolutePaths(folder);
                        updateAll();
                        FDocumentPath = Path;
                        SetDocumentCaption(BaseName(Path));
                        FDocument->ClearModified();
                        SaveWithBackup(Path);
                        FNamed = true;
                    } else {
                        root = nullptr;
                        FDocument->Merge(doc); // takes the sections and frees doc
                        FDocument->MakeAbsolutePaths(folder);
                        updateAll();
                        SaveDocument();
                        FDocument->ClearModified();
                    }
                } else {
                    // Taken into an open notebook, a section or page leaves its file where it is.
                    const bool intoNew = !FDocument;
                    if (intoNew) {
                        NewDocument();
                        if (dynamic_cast<TSection*>(root))
                            FDocument->DeleteChildren();
                    }
                    TNotebookObj* obj = root;
                    if (auto* s = dynamic_cast<TSection*>(obj)) {
                        root = nullptr;
                        if (!FDocument->Include(obj))
                            root = s;
                    } else if (dynamic_cast<TPage*>(obj)) {
                        TSection* last = FDocument->LastSection();
                        root = nullptr;
                        if (!last || !last->Include(obj))
                            root = obj;
                    } else {
                        SQALogError(L"TMainForm.DocumentOpen: Bad Notebook Object Read");
                    }
                    if (intoNew)
                        FDocumentPath = UntitledName(ExtractFilePath(ExpandFileName(Path)));
                    SaveDocument();
                    FDocument->MakeAbsolutePaths(ExtractFilePath(ExpandFileName(FDocumentPath)));
                    updateAll();
                    SetDocumentCaption(BaseName(FDocumentPath));
                    FDocument->ClearModified();
                    if (root)
                        FreeChecked(root);
                    root = nullptr;
                }
            } catch (Exception&) {
                if (root)
                    FreeChecked(root);
                Application->MessageBox(ResStr(IDS_DOC_FAULTY), Application->Title(), MB_OK | MB_ICONWARNING);
                SQALogException(this);
                // A file to merge that cannot be read leaves the open notebook as it was.
                if (!FDocument || read)
                    newClear();
            }
        }
        MakeDocumentView();
        showTOC();
    } catch (Exception&) {
        Application->MessageBox(ResStr(IDS_DOC_SERIOUS), Application->Title(), MB_OK | MB_ICONERROR);
        SQALogException(this);
        CloseDocumentViews();
        newClear();
        try {
            MakeDocumentView();
        } catch (Exception& E) {
            Application->MessageBox(ResStr(IDS_VIEWER_FAILED), Application->Title(), MB_OK | MB_ICONERROR);
            if (FHost)
                FHost->DisconnectAll();
            SQAFatalError(this, &E);
        }
        showTOC();
    }
}

bool TMainForm::DocumentSaveAs(const std::wstring& Path)
{
    const bool ok = WriteNotebookFile(FDocument, Path, FRelativePaths, L"DocumentSaveAs", L"");
    if (ok)
        FDocumentPath = Path;
    SetDocumentCaption(BaseName(Path));
    return ok;
}

bool TMainForm::SaveWithBackup(const std::wstring& Path)
{
    // The file read becomes the hidden backup only once the new file is whole.
    const std::wstring backup = ChangeFileExt(Path, L"." + ResStr(IDS_EXT_BACKUP));
    const bool ok = WriteNotebookFile(FDocument, Path, FRelativePaths, L"DocumentSaveAs", backup);
    if (ok)
        FDocumentPath = Path;
    SetDocumentCaption(BaseName(Path));
    return ok;
}

void TMainForm::RevertDocument(const std::wstring& Path)
{
    const std::wstring backup = ChangeFileExt(Path, L"." + ResStr(IDS_EXT_BACKUP));
    // Without a backup there is nothing to go back to: the notebook file stays.
    if (!FileExists(backup))
        return;
    StopUpdateTimer();
    // The backup takes the file's place in one step: at no moment is neither there.
    SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(backup.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SQAUnimplemented(L"TMainForm", L"RevertDocument", L"", SysErrorMessage(GetLastError()));
        StartUpdateTimer();
        return;
    }
    CloseDocumentViews();
    if (FDocument)
        FreeAndNilChecked(FDocument);
    DocumentOpen(Path);
    StartUpdateTimer();
}

bool TMainForm::SaveChangesPrompt()
{
    if (FNamed || !FDocument)
        return true;
    switch (Application->MessageBox(ResStr(IDS_SAVE_CHANGES), Application->Title(), MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES: FileSave(); return true;
    case IDNO: DeleteFileW(FDocumentPath.c_str()); return true;
    default: return false;
    }
}

bool TMainForm::FileOpen(const std::wstring& Path)
{
    StopUpdateTimer();
    SaveClipFile();
    AutoSave();
    if (FDocument) {
        if (!SaveChangesPrompt()) {
            StartUpdateTimer();
            return false;
        }
        CloseDocumentViews();
        FreeAndNilChecked(FDocument);
    }
    DocumentOpen(Path);
    StartUpdateTimer();
    return true;
}

void TMainForm::FileMerge(const std::wstring& Path)
{
    StopUpdateTimer();
    if (FDocument)
        CloseDocumentViews();
    DocumentOpen(Path);
    UpdateControlEnables();
    StartUpdateTimer();
}

void TMainForm::OpenDefaultDocument()
{
    const std::wstring path = AppPreferences->GetString(psDefaultDoc);
    if (FileExists(path)) {
        FileOpen(path);
    } else {
        // A cancelled save question keeps the open notebook, which is not the default one.
        if (FileOpen(L""))
            FNamed = DocumentSaveAs(path);
    }
}

void TMainForm::FileSave()
{
    if (!FNamed)
        FileSaveAs();
    else
        SaveDocument();
}

void TMainForm::FileSaveAs()
{
    const std::wstring full = ExpandFileName(FDocumentPath);
    SaveFileDlg->InitialDir = ExtractFilePath(full);
    SaveFileDlg->FileName = ExtractFileName(full);
    if (!SaveFileDlg->Execute())
        return;
    SaveDocumentAs(SaveFileDlg->FileName);
}

bool TMainForm::SaveDocumentAs(const std::wstring& Path)
{
    const std::wstring untitled = FDocumentPath;
    const bool wasNamed = FNamed;
    // The notebook is named, and its untitled file goes, only once the new file is written.
    if (!DocumentSaveAs(Path))
        return false;
    if (!wasNamed && !SameText(ExpandFileName(untitled), ExpandFileName(Path)))
        DeleteFileW(untitled.c_str());
    FNamed = true;
    return true;
}

void TMainForm::FileOpenClick(TObject*)
{
    const std::wstring full = FDocumentPath.empty() ? std::wstring() : ExpandFileName(FDocumentPath);
    OpenFileDlg->InitialDir = ExtractFilePath(full);
    OpenFileDlg->FileName = ExtractFileName(full);
    if (!OpenFileDlg->Execute()) {
        if (!FDocument)
            FileOpen(L"");
        return;
    }
    FileOpen(OpenFileDlg->FileName);
}

void TMainForm::AutoSave()
{
    if (!FDocument || !FDocument->IsModified())
        return;
    // A failing disk is reported once, not at every tick; the notebook stays
    // modified, so every tick tries again.
    if (WriteNotebookFile(FDocument, FDocumentPath, FRelativePaths, L"DocumentSaveAs", L"", !FAutoSaveFailed)) {
        FAutoSaveFailed = false;
        SetDocumentCaption(BaseName(FDocumentPath));
    } else {
        FAutoSaveFailed = true;
    }
}

void TMainForm::SaveClipFile()
{
    if (!FClipSection || !FClipSection->IsModified())
        return;
    FClipSaveFailed = !WriteNotebookFile(FClipSection, AppPreferences->GetString(psClipFile), true,
                                         L"SaveSection", L"", !FClipSaveFailed);
}

bool TMainForm::SaveSection(TSection* Section, const std::wstring& Path, bool Relative)
{
    return WriteNotebookFile(Section, Path, Relative, L"SaveSection", L"");
}

void TMainForm::SectionSaveAs(const std::wstring& Path)
{
    if (FViewMgr != cVMTOC) {
        if (FViewMgr == cVMNone) {
            SQAUnexpected(L"TMainForm", L"SectionSaveAs", L"", L"ViewMgr has no view");
            return;
        }
        if (TSectionView* v = GetCurrentView())
            SaveSection(v->Section(), Path, FRelativePaths);
        return;
    }
    // In the table of contents: the selected section, or the whole section of
    // the selected page, saved from a copy.
    TTreeNode* node = TOCView ? TOCView->Selected() : nullptr;
    auto objectOf = [](TTreeNode* N) { return N ? static_cast<TNotebookObj*>(N->Data()) : nullptr; };
    TSection* from = dynamic_cast<TSection*>(objectOf(node));
    if (!from && node && dynamic_cast<TPage*>(objectOf(node)))
        from = dynamic_cast<TSection*>(objectOf(node->Parent()));
    if (!from) {
        SQAUnexpected(L"TMainForm", L"SectionSaveAs", L"",
                      L"Attempted to save section when nothing selected on TOC page or invalid node");
        return;
    }
    auto* copy = VNew<TSection>();
    copy->Assign(from);
    if (from->Parent() != FDocument)
        copy->SetName(ResStr(IDS_NEW_SECTION));
    SaveSection(copy, Path, FRelativePaths);
    FreeChecked(copy);
}
