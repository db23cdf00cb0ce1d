#pragma once
// CHttpDiskCache: one named HTTP disk cache, kept in one file of fixed length
// (CacheBlockHeader.h gives the file's layout). In memory it keeps what every
// look-up and allocation needs, rebuilt from the block headers at each load:
//   m_FreeTree      free blocks ordered by (size, sequence): best fit in two searches
//   m_FreeSequence  free block offset -> its sequence, to find a neighbour's record
//   m_Index         object key (URL, address, port, kind) -> its order-list item
//   m_Order         stored objects, newest first; eviction takes the oldest
//   m_InUse         block offset -> handles open on it (such blocks die, not free)
//   m_Handles       handle id -> the handle's record
// An index probe reads nothing from the disk: the keys live in the items.
//
// One process-wide mutex serialises every operation of every cache
// (CHttpDiskCacheLocker); a thread may nest holds.
//
// Storing a response:
//   1. OpenStoreHandle (HttpDiskCacheStore.cpp) decides, picks or creates the object
//   2. CheckResponse (HttpDiskCacheStore.cpp) refuses or creates it: AllocateBlock
//      (HttpDiskCacheHeap.cpp) takes the best-fitting free block, splits it, or
//      evicts the oldest objects until one fits
//   3. Write (HttpDiskCacheHandles.cpp) puts body bytes through the handle
//   4. CloseByHandler (HttpDiskCacheClose.cpp) completes the object, records the
//      range of a partial one in its segments list, or drops it

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "service/httpcache/CacheBlockHeader.h"
#include "service/httpcache/CacheFile.h"
#include "service/httpcache/HttpDiskCacheBase.h"

// The configuration store's list files, asked by the UrlList selectors
// DomainListFromFile and UrlListFromFile; installed by the store. Without
// it those selectors never match.
class IZtCacheListFiles {
public:
    virtual ~IZtCacheListFiles() = default;
    // Nonzero when the list file of that configured name lists the host or the URL.
    virtual int32_t IsInListFile(const CQelString& fileName, const CQelString& host, const CQelString& url,
                                 uint32_t ip) = 0;
};

class CHttpDiskCache;

// Holds the caches' one lock and records which cache holds it.
class CHttpDiskCacheLocker {
public:
    explicit CHttpDiskCacheLocker(CHttpDiskCache* cache, bool take = true);
    ~CHttpDiskCacheLocker();
    CHttpDiskCacheLocker(const CHttpDiskCacheLocker&) = delete;
    CHttpDiskCacheLocker& operator=(const CHttpDiskCacheLocker&) = delete;
    void Take();
    void Let();
    int32_t Depth() const { return m_Depth; }

private:
    CHttpDiskCache* m_pCache;
    CHttpDiskCache* m_pSaved = nullptr;
    int32_t m_Depth = 0;
};

// The cache that holds the caches' lock now (null when none).
CHttpDiskCache* CurrentHttpDiskCache();

// File name and length of a cache, as its element gives them.
struct HttpCacheFileSettings {
    CQelString m_FileName; // the full path
    CQelString m_Fault;    // why the configured name is refused (empty: it is not)
    int64_t m_FileSize = 0;
    static HttpCacheFileSettings FromElement(const CQelXmlElement& config);
};

class CHttpDiskCache : public CHttpDiskCacheBase {
public:
    // What identifies an object, as its order-list item keeps it.
    struct CHashTableKey {
        std::string Url;
        uint32_t Ip = 0;
        uint16_t Port = 0;
        int32_t Kind = 0;
    };
    // What a hit reads of its block: the Last-Modified and Head sections and
    // where the body lies; kept with the item once read (an object's block
    // keeps its head for as long as the item exists).
    struct CCachedHead {
        CQelString LastModified, Head;
        int64_t BodyOffset = 0;
        int64_t BodyLength = 0;
    };
    struct CListOrderItem {
        CHashTableKey Key;
        int64_t Offset = -1;
        int64_t BlockSize = 0;
        mutable std::shared_ptr<const CCachedHead> Cached; // set by the first hit
    };
    using COrderList = std::list<CListOrderItem>; // front: the newest
    // The index's key: a view of an item's key (list items never move), or
    // of the probe's URL, with its hash; a probe copies nothing, and an entry
    // of another hash is passed over without reading its URL.
    struct CIndexKey {
        std::string_view Url;
        uint32_t Ip = 0;
        uint16_t Port = 0;
        int32_t Kind = 0;
        size_t Hash = 0;
        bool operator==(const CIndexKey& o) const {
            return Hash == o.Hash && Ip == o.Ip && Port == o.Port && Kind == o.Kind && Url == o.Url;
        }
        static CIndexKey Make(std::string_view url, uint32_t ip, uint16_t port, int32_t kind) {
            size_t h = std::hash<std::string_view>()(url) ^ (size_t(ip) << 20) ^ (size_t(port) << 4) ^
                       size_t(uint32_t(kind));
            return {url, ip, port, kind, h};
        }
        static CIndexKey Of(const CHashTableKey& k) { return Make(k.Url, k.Ip, k.Port, k.Kind); }
        static CIndexKey Of(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind) {
            return Make(url.View(), ip, port, kind);
        }
    };
    struct CIndexKeyHash {
        size_t operator()(const CIndexKey& k) const { return k.Hash; }
    };
    using CHashTable = std::unordered_map<CIndexKey, COrderList::iterator, CIndexKeyHash>;

    struct CQelBTreeItem {
        int64_t BlockSize;
        uint32_t Sequence;
        int64_t Offset;
        bool operator<(const CQelBTreeItem& o) const {
            return BlockSize != o.BlockSize ? BlockSize < o.BlockSize : Sequence < o.Sequence;
        }
    };

    enum : uint32_t {
        eHandleWrite = 1,
        eHandleReadCache = 2,
        eHandleReadFile = 22,
        eHandleReadMemory = 23,
        eHandleInvalidated = 0x100,
        eHandleIoError = 0x200,
    };
    struct CCacheHandleData {
        uint32_t Type = 0;
        std::unique_ptr<CHttpCacheFile> File;
        CQelString Data;
        int64_t BlockOffset = -1;
        int64_t FilePos = -1;
        int64_t RangeStart = 0;
        int64_t RangeEnd = 0;
        int64_t Pos = 0;
    };

    // What the walker of the tests compares with the file: one row per
    // indexed object.
    struct CIndexRow {
        int64_t Offset;
        int64_t BlockSize;
        int32_t Kind;
        CQelString Url;
        uint32_t Ip;
        uint16_t Port;
    };

    // Builds the cache and opens, loads or creates its file. Throws the
    // file's error when the file cannot be made ("File init error"), and
    // "Cache file in use" when another holder has the file locked.
    explicit CHttpDiskCache(const CQelXmlElement& config);
    ~CHttpDiskCache() override;

    bool SetConfig(const CQelXmlElement& config) override;
    void Prune() override;
    void Cleanup() override;
    bool RemoveFromHttpCache(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind) override;
    bool CheckResponse(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                       const CQelString& body, int32_t kind, int64_t totalLength, int32_t* reason) override;
    int32_t OpenStoreHandle(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                            int32_t* reason, int64_t length) override;
    bool Write(int32_t id, const void* data, int32_t length) override;
    bool WriteString(int32_t id, const CQelString& data) override;
    int64_t GetLength(int32_t id) override;
    bool SetRange(int32_t id, int64_t start, int64_t end) override;
    int32_t Read(int32_t id, void* buffer, int32_t length) override;
    bool CloseByHandler(int32_t id) override;
    bool IsEof(int32_t id) override;
    CQelString GetTempName() override;
    void Lock() override;
    void Unlock() override;
    int64_t GetMaxObjectSize() const override { return m_FileSize - 65536; }
    int32_t ProcessRequest(CQelString& header, const CQelString& url, uint32_t ip, int32_t port,
                           const CQelString& ifModifiedSince, CQelString& reply, int32_t* handle,
                           CQelString& newRequest, int32_t* reason, CHttpCacheRequestState* entry,
                           int32_t marker) override;
    bool MakeRangeReply(CQelString& reply, int32_t& handle, int64_t first, int64_t last) override;

    // --- the request decision (HttpDiskCacheRequest.cpp, HttpCacheRequestHead.cpp) ---
    // Applies the rule's Referer, User-Agent and Basic credentials of entry
    // to the request head; sets bit 0 of m_RequestFlags when it added an
    // Authorization line.
    static void RewriteRequestForRule(const CQelString& url, CQelString& head, CHttpCacheRequestState* entry);
    // The address under which an IgnoreServerIp list keys the URL's object:
    // 0 when the gateway's DNS has seen the URL's host at ip, else ip.
    static uint32_t SharedAddress(const CQelString& url, uint32_t ip);

    // Rebuilds the in-memory state from the file; true when it all read.
    bool LoadAll();

    // --- the file's blocks (HttpDiskCacheFile.cpp) ---
    bool ReadBlockHeader(int64_t offset, CacheBlockHeader& h);
    bool WriteBlockHeader(int64_t offset, const CacheBlockHeader& h, bool content);
    void SaveOrder();
    void InitFile();

    // --- the heap (HttpDiskCacheHeap.cpp) ---
    // Places the object of h (BlockSize set here) and indexes it; false with
    // 21 (no room) or 22 (a free block could not be used) in *code.
    bool AllocateBlock(CacheBlockHeader& h, int32_t* code);
    bool FreeBlock(int64_t offset);

    // --- index and handles (HttpDiskCacheHandles.cpp) ---
    // The order-list item of the object, null when none; reads nothing. The
    // item stays valid while the caller holds the caches' lock (Lock), or
    // until the next change of the cache.
    const CListOrderItem* FindObject(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind);
    int32_t RegisterHandle(std::unique_ptr<CCacheHandleData> record);
    int32_t InvalidateHandles(int64_t offset);
    // Head and body of the object of that key; false when none.
    bool LookupCachedObject(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind, CQelString* head,
                            CQelString* body);
    // Creates a new temporary file under a name from GetTempName, never
    // through an existing name or link; the name, or an empty one on failure.
    CQelString CreateTempFile(CHttpCacheFile& file);

    // --- the rules (HttpDiskCacheRules.cpp) ---
    // The first UrlList that applies to the request, or a null element;
    // listFile and listKind name the list file of a match made by one.
    CQelXmlElement MatchUrlList(const CQelString& url, uint32_t ip, CQelString* listFile = nullptr,
                                CQelString* listKind = nullptr);
    // The same from the UrlList element first on (its later siblings after it).
    CQelXmlElement MatchUrlListFrom(CQelXmlNode first, const CQelString& url, uint32_t ip,
                                    CQelString* listFile = nullptr, CQelString* listKind = nullptr);
    // The forms of a request target that the selectors match: the URL and
    // its host decoded and lower-cased, and their UTF-16 forms.
    struct CUrlMatchKeys {
        CQelString m_Url, m_Host, m_WideUrl, m_WideHost;
        static CUrlMatchKeys Of(const CQelString& url);
    };
    CQelXmlElement MatchUrlListFrom(CQelXmlNode first, const CUrlMatchKeys& keys, uint32_t ip,
                                    CQelString* listFile = nullptr, CQelString* listKind = nullptr);
    void SetListFiles(IZtCacheListFiles* lists) { m_pListFiles = lists; }

    // --- state, for the state report and the tests ---
    const CQelString& GetFileName() const { return m_FileName; }
    bool IsFileOpen() const { return m_File.IsOpen(); }
    std::vector<CIndexRow> DumpIndex();
    size_t FreeBlockCount() const { return m_FreeTree.size(); }
    size_t HandleCount() const { return m_Handles.size(); }

    void AddStatistics(int64_t size, int32_t kind);
    void SubtractStatistics(int64_t size, int32_t kind);

private:
    friend class CHttpDiskCacheLocker;

    void ClearMemory();
    void EnterFreeBlock(int64_t size, int64_t offset);
    void LeaveFreeBlock(int64_t size, int64_t offset);
    void IndexObject(COrderList::iterator item);
    bool ValidateFile(int64_t length);
    void ReportLoadError();
    void CompleteObject(const CacheBlockHeader& h, int64_t offset);
    bool RecordSegment(CCacheHandleData& handle, const CacheBlockHeader& h);
    CCacheHandleData* Handle(int32_t id);
    int32_t OpenStoreHandleLocked(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                                  int32_t* reason, int64_t length);
    // The preconditions, freshness and revalidation of a stored object (its
    // Last-Modified section and head); works on texts only, without the lock.
    static int32_t ServeStoredObject(const CQelString& header, const CQelString& ifMatch, const int64_t* ius,
                                     const int64_t* ums, const CQelString& lastModified,
                                     const CQelString& head, CQelString& reply, CQelString& newRequest,
                                     CHttpCacheRequestState* entry);
    bool BuildSubstitution(const CQelXmlElement& list, const CQelString& header, const CQelString& url,
                           CHttpCacheRequestState* entry, const CQelString& listFile,
                           const CQelString& listKind, CQelString& reply, int32_t* handle);
    int32_t MakeBodyHandle(const CListOrderItem& item, int64_t start, int64_t end, int32_t* reason,
                           int32_t noMemoryReason);

    std::unordered_map<int64_t, uint32_t> m_InUse;
    std::unordered_set<int64_t> m_DeadInUse; // blocks removed while handles used them
    CHttpDiskCacheLocker m_Locker;
    CHttpCacheFile m_File;
    int64_t m_FileSize = 0;
    COrderList m_Order;
    int32_t m_OrderCounter = 0;
    std::set<CQelBTreeItem> m_FreeTree;
    CHashTable m_Index;
    std::unordered_map<int64_t, uint32_t> m_FreeSequence;
    int32_t m_HandleCounter = 0;
    std::unordered_map<int32_t, std::unique_ptr<CCacheHandleData>> m_Handles;
    int32_t m_TempCounter = 0;
    CQelString m_FileName;
    IZtCacheListFiles* m_pListFiles = nullptr;
};
