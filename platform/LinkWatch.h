#pragma once
// Stands for the status indications and address/frame-size answers a Windows
// driver receives from its lower adapter: a netlink (libnl) subscription to
// link changes in the calling thread's network namespace. Poll Fd() and call
// Dispatch() when it is readable; it reports every link message it reads.
// It only watches; it changes nothing.

#include <functional>

#include "platform/LinkControl.h"

class CPlatformLinkWatch {
public:
    using Callback = std::function<void(const PlatformLinkState&)>;
    CPlatformLinkWatch();
    ~CPlatformLinkWatch();
    CPlatformLinkWatch(const CPlatformLinkWatch&) = delete;
    CPlatformLinkWatch& operator=(const CPlatformLinkWatch&) = delete;

    bool IsOk() const { return m_Ok; }
    int Fd() const;
    // Reads what is waiting and calls back once per link message.
    void Dispatch(const Callback& callback);

private:
    struct nl_sock* m_Sock = nullptr;
    bool m_Ok = false;
};
