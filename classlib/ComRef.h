// A counted interface reference, released when it goes out of scope.
#pragma once

template <class T> struct TComRef {
    T* P = nullptr;

    TComRef() = default;
    explicit TComRef(T* Taken) : P(Taken) {} // takes over one reference
    ~TComRef()
    {
        if (P)
            P->Release();
    }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;

    // For out parameters: the address of the (empty) pointer.
    T** operator&() { return &P; }
    T* operator->() const { return P; }
    T* get() const { return P; }
};
