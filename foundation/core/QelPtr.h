#pragma once
// Owning arrays. CQelPtr<T> allocates a fixed number of elements at
// construction, frees them at destruction and reallocates on request;
// CQelPtrAE<T> also extends itself when an index at or past its end is used.
// Class elements are constructed, assigned and destroyed; scalar and plain
// record elements are left uninitialised and copied as they are.
//
// An allocation failure is governed by the array's throw mode: above 0 it
// throws the text "Memory allocation error", at 0 it throws only while
// g_QelThrowFlag is set, below 0 it never throws and the array stays empty.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "foundation/core/QelThrowFlag.h"

template <class T> class CQelPtr {
public:
    explicit CQelPtr(uint64_t n = 0, int32_t throwMode = 0)
        : m_nCount(n), m_nRequested(n), m_nThrowMode(throwMode) {
        m_pData = Allocate(n, throwMode).release();
        if (!m_pData)
            m_nCount = 0;
    }
    CQelPtr(const CQelPtr&) = delete;
    CQelPtr& operator=(const CQelPtr&) = delete;
    virtual ~CQelPtr() { delete[] m_pData; }

    // True when the array has storage or holds no element.
    virtual bool IsValid() const { return m_pData || m_nCount == 0; }

    // Replaces the storage by n elements, keeping the first min(count, n).
    // Answers 1 when done, 0 when no storage could be had (array unchanged).
    // The array's throw mode becomes 0.
    virtual int32_t Resize(uint32_t n) {
        std::unique_ptr<T[]> fresh = Allocate(n, 0);
        if (!fresh && n != 0)
            return 0;
        uint64_t keep = std::min<uint64_t>(m_nCount, n);
        std::move(m_pData, m_pData + keep, fresh.get());
        Install(fresh.release(), n);
        m_nThrowMode = 0;
        return 1;
    }

    T& operator[](size_t i) { return m_pData[i]; }
    const T& operator[](size_t i) const { return m_pData[i]; }

    T* Get() { return m_pData; }
    const T* Get() const { return m_pData; }
    uint64_t GetCount() const { return m_nCount; }
    // The count last asked for; tells the size of a failed allocation.
    uint64_t GetRequestedCount() const { return m_nRequested; }
    int32_t GetThrowMode() const { return m_nThrowMode; }

protected:
    // Storage for n elements, or null (for n = 0, or when the allocation failed
    // and the throw mode says not to throw).
    static std::unique_ptr<T[]> Allocate(uint64_t n, int32_t throwMode) {
        if (n == 0)
            return nullptr;
        try {
            if (n > SIZE_MAX / sizeof(T))
                throw std::bad_alloc();
            return std::unique_ptr<T[]>(new T[n]);
        } catch (const std::bad_alloc&) {
            if (throwMode > 0 || (throwMode == 0 && g_QelThrowFlag))
                throw "Memory allocation error";
            return nullptr;
        }
    }

    void Install(T* data, uint64_t n) {
        delete[] m_pData;
        m_pData = data;
        m_nCount = n;
        m_nRequested = n;
    }

    T* m_pData = nullptr;
    uint64_t m_nCount;
    uint64_t m_nRequested;
    int32_t m_nThrowMode;
};

// The owning array whose element access extends it: an index at or past the
// end grows the array to twice its count, or to the index plus one when that
// is more, keeping the elements. When it cannot grow, the access answers a
// scratch element shared by every array of the type, and what is written
// there is lost.
template <class T> class CQelPtrAE : public CQelPtr<T> {
public:
    explicit CQelPtrAE(uint64_t n = 0, int32_t throwMode = 0) : CQelPtr<T>(n, throwMode) {}

    // A negative index is never valid: it answers the scratch element rather
    // than reaching before the storage.
    T& operator[](int32_t i) {
        if (i < 0)
            return Scratch();
        if (uint64_t(i) < this->m_nCount)
            return this->m_pData[i];
        return Extend(uint32_t(i));
    }
    const T& operator[](int32_t i) const { return this->m_pData[i]; }

private:
    T& Extend(uint32_t i) {
        uint64_t count = this->m_nCount;
        uint64_t n = uint64_t(i) < 2 * count ? 2 * count : uint64_t(i) + 1;
        std::unique_ptr<T[]> fresh = CQelPtr<T>::Allocate(n, this->m_nThrowMode);
        if (!fresh)
            return Scratch();
        std::move(this->m_pData, this->m_pData + count, fresh.get());
        this->Install(fresh.release(), n);
        return this->m_pData[i];
    }

    static T& Scratch() {
        static T s_Scratch{};
        return s_Scratch;
    }
};
