#pragma once
// The session tests' stand-in of the dialog: it records the codes the
// session posts and lets a test wait for them; and a runner that makes a
// session on a socket thread of its own, as the dialog's Connect does.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientShared.h"
#include "client/ZTHttpAuth.h"
#include "client/ZTMsgUdpServ.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"

class CRecordingDialog : public IZTClientDialog {
public:
    CRecordingDialog() {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        m_KeyExchange = m_Doc.CreateElement(CQelString("Connection"));
        g_pClientDlg = this;
    }
    ~CRecordingDialog() override {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        g_pClientDlg = nullptr;
    }
    void PostAuthMessage(int32_t code) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Codes.push_back(code);
        m_Changed.notify_all();
    }
    std::vector<int32_t> Codes() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Codes;
    }
    // Waits (at most 30 s) until the codes posted so far satisfy done.
    bool WaitCodes(const std::function<bool(const std::vector<int32_t>&)>& done) {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, std::chrono::seconds(30), [&] { return done(m_Codes); });
    }
    bool WaitCount(int32_t code, size_t count) {
        return WaitCodes([&](const std::vector<int32_t>& c) {
            return size_t(std::count(c.begin(), c.end(), code)) >= count;
        });
    }
    // Until the session has ended (code 4 or 5).
    bool WaitEnd() {
        return WaitCodes(
            [](const std::vector<int32_t>& c) { return !c.empty() && (c.back() == 4 || c.back() == 5); });
    }

    CQelXmlDocument m_Doc;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<int32_t> m_Codes;
};

// One connect: a socket thread with the session on it.
class CSessionRun {
public:
    CSessionRun(CRecordingDialog& dialog, const CQelXmlElement& connection, int32_t mode) : m_Dialog(dialog) {
        m_pThread = new CQelSockThread();
        try {
            auto* session = new CZTHttpAuth(m_pThread, connection, mode);
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            dialog.m_pSession = session;
        } catch (XVRKSockErr& e) {
            e.ResetSock();
            m_bFailed = true;
        } catch (...) {
            m_bFailed = true;
        }
        m_pThread->Start();
    }
    ~CSessionRun() { Disconnect(); }
    // What the dialog's Disconnect does.
    void Disconnect() {
        if (!m_pThread)
            return;
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            if (m_Dialog.m_pSession)
                m_Dialog.m_pSession->LogoutNow();
            if (m_Dialog.m_pReceiver)
                m_Dialog.m_pReceiver->CloseNow();
        }
        m_pThread->Wake();
        m_pThread->WaitFinished(10000);
        m_pThread->Stop(20000);
        delete m_pThread;
        m_pThread = nullptr;
    }
    void Wake() { m_pThread->Wake(); }
    bool Failed() const { return m_bFailed; }

private:
    CRecordingDialog& m_Dialog;
    CQelSockThread* m_pThread = nullptr;
    bool m_bFailed = false;
};
