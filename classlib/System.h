// Root of the class library: TObject with run-time class records, the exception
// base, and the class levels under which the own classes sit.
//
// Conventions of the class library (read once):
// - Every class that takes part in class-by-name creation, revision strings or
//   dumps declares itself with V_CLASS(Name) in its body and V_CLASS_IMPL(Name,
//   Parent) in its source file; this builds a TClassRec chain from the class up
//   to TObject, one record per class level.
// - A C++ constructor only zeroes fields. Where a class has a virtual
//   constructor in the object model (TVObject.Create and its overrides), that
//   constructor is a virtual member function run after allocation: objects are
//   built in two phases (VNew<T>(...) does both), so overridable calls made
//   from it dispatch to the actual class.
// - Failures are exceptions derived from Exception, thrown by value and caught
//   by reference.
#pragma once

#include <string>
#include <type_traits>

#include <guiddef.h>

class TObject;

// Run-time record of one class level.
struct TClassRec {
    const wchar_t* Name;
    const TClassRec* Parent;
    TObject* (*MakeBare)(); // a new instance with only the C++ constructor run; null when abstract
};
using TClass = const TClassRec*;

// True when class A is B or derives from it.
bool ClassInheritsFrom(TClass A, TClass B);
// Number of class levels from TObject down to C (TObject itself is 1).
int ClassDepth(TClass C);

#define V_CLASS(Name)                          \
public:                                        \
    static TClass StaticClass();               \
    TClass ClassType() const override;

// A bare instance of T, or null for a class that is abstract or has no public
// default constructor (a template, so that the branch not taken is not compiled).
template <class T> TObject* MakeBareInstance()
{
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        return new T();
    else
        return nullptr;
}

#define V_CLASS_IMPL(Name, Parent)                                                   \
    TClass Name::StaticClass()                                                       \
    {                                                                                \
        static const TClassRec rec{L## #Name, Parent::StaticClass(), &MakeBareInstance<Name>}; \
        return &rec;                                                                 \
    }                                                                                \
    TClass Name::ClassType() const { return Name::StaticClass(); }

// True while P is the address of a constructed TObject not yet destroyed. Every
// TObject enters a process-wide table when constructed and leaves it when
// destroyed, so a reference can be validated without reading its memory.
bool IsLiveObject(const void* P);

class TObject {
public:
    TObject();
    virtual ~TObject();
    TObject(const TObject&);
    TObject& operator=(const TObject&) = default;

    static TClass StaticClass();
    virtual TClass ClassType() const;

    std::wstring ClassName() const { return ClassType()->Name; }
    // Answers an interface that the object implements (a counted reference), as
    // QueryInterface would; objects that implement none answer false.
    virtual bool GetInterface(const GUID& IID, void** Obj) const;
    bool InheritsFrom(TClass C) const { return ClassInheritsFrom(ClassType(), C); }
    template <class T> bool Is() const { return InheritsFrom(T::StaticClass()); }
};

// Marker level of the class library's persistent objects (streamable state).
class TPersistent : public TObject {
    V_CLASS(TPersistent)
public:
    // Copies Source into this object; the base raises the conversion error.
    virtual void Assign(TPersistent* Source);
protected:
    virtual void AssignTo(TPersistent* Dest);
};

// The exception base class: a message text, thrown by value.
class Exception : public TObject {
    V_CLASS(Exception)
public:
    Exception() = default;
    explicit Exception(std::wstring Msg) : Message(std::move(Msg)) {}
    std::wstring Message;
};

#define V_EXCEPTION(Name, Parent)                         \
    class Name : public Parent {                          \
        V_CLASS(Name)                                     \
    public:                                               \
        Name() = default;                                 \
        explicit Name(std::wstring Msg) : Parent(std::move(Msg)) {} \
    };

V_EXCEPTION(EConvertError, Exception)
V_EXCEPTION(EOutOfResources, Exception)
V_EXCEPTION(EAbort, Exception)
// A checked cast to a class the object does not derive from ("Invalid class typecast").
V_EXCEPTION(EInvalidCast, Exception)
// An abstract operation was called ("Abstract Error").
V_EXCEPTION(EAbstractError, Exception)
extern const wchar_t* const SInvalidCast;
extern const wchar_t* const SAbstractError;
// Raises EAbstractError: the body of an operation that a class leaves to its
// descendants but that must stay callable (so the class can be instantiated).
[[noreturn]] void AbstractError();

// Input/output failure with the system's error code.
class EInOutError : public Exception {
    V_CLASS(EInOutError)
public:
    EInOutError() = default;
    EInOutError(std::wstring Msg, int Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
    int ErrorCode = 0;
};

// A failing OLE result.
class EOleSysError : public Exception {
    V_CLASS(EOleSysError)
public:
    EOleSysError() = default;
    EOleSysError(std::wstring Msg, long Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
    long ErrorCode = 0;
};

// Raises EOleSysError with the system's text for a failing HRESULT.
void OleCheck(long Result);

// Two-phase construction: allocate, then run the virtual constructor Create(args).
template <class T, class... A> T* VNew(A&&... Args)
{
    T* Obj = new T();
    try {
        Obj->Create(std::forward<A>(Args)...);
    } catch (...) {
        delete Obj;
        throw;
    }
    return Obj;
}
