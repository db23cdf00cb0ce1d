#pragma once
// CQelOnceGuard: serialises a one-time initialisation between threads
// through a process-wide state word (0 not started, 1 being initialised,
// 2 done), without a lock object. The caller that gets true from Begin
// initialises and calls Done; the others wait in Begin until it has. If the
// initialisation throws, the guard's destructor still marks the word done.
// Must not be used recursively on one word by one thread.
//
//     static std::atomic<int32_t> s_NameOnce;
//     CQelOnceGuard guard(&s_NameOnce);
//     guard.Begin();
//     static CQelString* s_Name = QelInternString("CRoutine::Name()");
//     guard.Done();

#include <atomic>
#include <cstdint>

class CQelOnceGuard {
public:
    explicit CQelOnceGuard(std::atomic<int32_t>* word) : m_Word(word) {}
    ~CQelOnceGuard() { Done(); }
    CQelOnceGuard(const CQelOnceGuard&) = delete;
    CQelOnceGuard& operator=(const CQelOnceGuard&) = delete;

    // True when this caller must initialise.
    bool Begin();
    // True when this caller had the initialisation (the word is now 2).
    bool Done();

private:
    std::atomic<int32_t>* m_Word;
    int32_t m_Own = 0; // 0 not asked, 1 initialises, 2 does not
};
