#pragma once
// CVrkReg: an open registry key that closes itself when destroyed;
// CVrkRegHLM roots it at HKEY_LOCAL_MACHINE. The keys live in the program's
// key store (platform/KeyStore.h).
//
// Failures of opening, writing, reading and deleting are thrown as a text, a
// const char* (not an XVRKError): "Too long RegKeyName string",
// "OpenRegError %s %d" / "CreateRegError %s %d" followed by the system's
// message, "WriteRegError %s %d", "ReadRegError %s %d", "DeleteKeyRegError
// ...". The text lives in a buffer of the throwing thread until that thread's
// next registry failure; the last failure of the process is also kept for
// LastRegError. A key object is used from one thread at a time.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

class CVrkReg {
public:
    // Bits of the opening flags.
    enum : int {
        eAllAccess = 1, // without it, read access only
        eCreate = 2,    // create the key when it does not exist
    };
    static constexpr int kMaxName = 260;

    virtual ~CVrkReg();
    CVrkReg(const CVrkReg&) = delete;
    CVrkReg& operator=(const CVrkReg&) = delete;

    // A REG_SZ value of the text and its terminating zero ((length + 1) * 2 bytes).
    bool WriteString(const char16_t* name, const char16_t* value);
    // A REG_DWORD value of 4 bytes.
    bool WriteDword(const char* name, int32_t value);
    // False, without throwing, when the value is missing or is of another
    // type; read failures of the store throw "ReadRegError %s %d".
    bool ReadString(const char* name, CQelString& value) const; // the text in UTF-8
    bool ReadDword(const char* name, uint32_t& value) const;
    // True when the value was deleted; never throws.
    bool DeleteValue(const char* name);
    // Deletes the sub-key and everything below it.
    void DeleteKeyTree(const char* name);
    // Closes the key; a failure is only recorded as the last error.
    void Close();

    bool IsOpen() const { return m_Open; }
    const char* Name() const { return m_Name; }
    // The last registry failure of the process.
    static CQelString LastRegError();

protected:
    explicit CVrkReg(const char* root);
    // Opens or creates the key; throws on failure and leaves the key closed.
    void Open(const char* path, int flags);

private:
    bool m_Open = false;     // the key handle
    bool m_Writable = false; // opened with all access
    std::string m_Root;      // the root under which the key is opened
    char m_Name[kMaxName + 1] = {};
};

class CVrkRegHLM : public CVrkReg {
public:
    CVrkRegHLM(const char* key, int flags);
};
