#include "service/httpcache/HttpDiskCache.h"

#include <map>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "service/httpcache/HttpCacheHead.h"

namespace {

CQelWin32Lock& HttpDiskCacheLock() {
    static CQelWin32Lock g_HttpDiskCacheLock;
    return g_HttpDiskCacheLock;
}
CHttpDiskCache* g_pCurrentHttpDiskCache = nullptr;

constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kDefaultSize = 100 * kMegabyte;

} // namespace

// --- the caches' lock ------------------------------------------------------

CHttpDiskCache* CurrentHttpDiskCache() {
    return g_pCurrentHttpDiskCache;
}

CHttpDiskCacheLocker::CHttpDiskCacheLocker(CHttpDiskCache* cache, bool take) : m_pCache(cache) {
    if (take)
        Take();
}

CHttpDiskCacheLocker::~CHttpDiskCacheLocker() {
    while (m_Depth > 0)
        Let();
}

void CHttpDiskCacheLocker::Take() {
    HttpDiskCacheLock().Lock(-1);
    if (++m_Depth == 1) {
        m_pSaved = g_pCurrentHttpDiskCache;
        g_pCurrentHttpDiskCache = m_pCache;
    }
}

void CHttpDiskCacheLocker::Let() {
    if (m_Depth <= 0)
        return;
    if (--m_Depth <= 0)
        g_pCurrentHttpDiskCache = m_pSaved;
    HttpDiskCacheLock().UnLock();
}

// --- settings ---------------------------------------------------------------

HttpCacheFileSettings HttpCacheFileSettings::FromElement(const CQelXmlElement& config) {
    HttpCacheFileSettings s;
    // The cache file lives in the program folder and is never one of the
    // program's own files: it is created, cut and deleted by the cache.
    CQelString name = config.GetAttribute("FileName");
    s.m_Fault = CQelFile::ConfiguredNameFault(name, false);
    if (s.m_Fault.Length())
        LogPrintf(nullptr, "HTTP cache %S: the file name \"%S\" is refused: %S\n",
                  config.GetAttribute("Name"), name, s.m_Fault);
    else
        s.m_FileName = CQelFile::CombinePath(name, CQelFile::GetExeDirectory());
    int64_t megabytes = 100;
    if (!HttpParseDecimal(config.GetAttribute("Size"), megabytes))
        megabytes = 100;
    int64_t bytes;
    if (__builtin_mul_overflow(megabytes, kMegabyte, &bytes) || bytes < 0)
        bytes = kDefaultSize;
    s.m_FileSize = bytes;
    return s;
}

// --- construction and destruction ------------------------------------------

CHttpDiskCache::CHttpDiskCache(const CQelXmlElement& config)
    : CHttpDiskCacheBase(config), m_Locker(this, false) {
    HttpCacheFileSettings s = HttpCacheFileSettings::FromElement(config);
    m_FileSize = s.m_FileSize;
    m_Stats.FileSize = m_FileSize;
    m_FileName = s.m_FileName;
    if (s.m_Fault.Length())
        throw XVRKErrMsg("Cache file name refused");

    CHttpCacheFile::EOpen opened = m_File.OpenExisting(m_FileName);
    if (opened == CHttpCacheFile::eLocked)
        throw XVRKLastError("Cache file in use", 0);
    CHttpDiskCacheLocker lock(this);
    bool load = opened == CHttpCacheFile::eOpened;
    if (load) {
        int64_t length = m_File.Length();
        if (length != m_FileSize) {
            // A file of another size is replaced; one whose blocks do not
            // even tile it (cut short, damaged) is reported first.
            if (!ValidateFile(length))
                ReportLoadError();
            load = false;
        }
    }
    if (!load || !LoadAll())
        InitFile();
}

CHttpDiskCache::~CHttpDiskCache() {
    try {
        CHttpDiskCacheLocker lock(this);
        std::vector<int32_t> ids;
        for (auto& [id, record] : m_Handles)
            ids.push_back(id);
        for (int32_t id : ids)
            CloseByHandler(id);
        if (m_File.IsOpen())
            SaveOrder();
    } catch (const XVRKError&) {
        // The file failed: what is on the disk stays as the last write left it.
    }
    ClearMemory();
    m_Order.clear();
    m_File.Close();
    while (m_Locker.Depth() > 0)
        m_Locker.Let();
}

void CHttpDiskCache::Lock() {
    m_Locker.Take();
}

void CHttpDiskCache::Unlock() {
    m_Locker.Let();
}

// --- statistics -------------------------------------------------------------

void CHttpDiskCache::AddStatistics(int64_t size, int32_t kind) {
    if (kind == eBlockFree)
        return;
    m_Stats.UsedSize += size;
    m_Stats.nFiles += 1;
    if (kind == eBlockComplete) {
        m_Stats.CompletedSize += size;
        m_Stats.CompletedFiles += 1;
    } else if (kind == eBlockPartial || kind == eBlockInTransfer) {
        m_Stats.InCompletedSize += size;
        m_Stats.InCompletedFiles += 1;
    } else if (kind == eBlockSegmentsList) {
        m_Stats.SegmentsListsSize += size;
        m_Stats.nSegmentsListsFiles += 1;
    }
}

void CHttpDiskCache::SubtractStatistics(int64_t size, int32_t kind) {
    if (kind == eBlockFree)
        return;
    m_Stats.UsedSize -= size;
    m_Stats.nFiles -= 1;
    if (kind == eBlockComplete) {
        m_Stats.CompletedSize -= size;
        m_Stats.CompletedFiles -= 1;
    } else if (kind == eBlockPartial || kind == eBlockInTransfer) {
        m_Stats.InCompletedSize -= size;
        m_Stats.InCompletedFiles -= 1;
    } else if (kind == eBlockSegmentsList) {
        m_Stats.SegmentsListsSize -= size;
        m_Stats.nSegmentsListsFiles -= 1;
    }
}

// --- load -------------------------------------------------------------------

void CHttpDiskCache::ClearMemory() {
    m_Index.clear();
    m_FreeSequence.clear();
    m_FreeTree.clear();
    m_InUse.clear();
    m_DeadInUse.clear();
    m_OrderCounter = 0;
}

void CHttpDiskCache::IndexObject(COrderList::iterator item) {
    m_Index.emplace(CIndexKey::Of(item->Key), item);
}

void CHttpDiskCache::ReportLoadError() {
    CQelFile log(CQelFile::CombinePath(g_QelCacheErrorLog, CQelFile::GetExeDirectory()), "ACD|SrSw");
    log.Printf("CHttpDiskCache::LoadAll() - error loading cache %S\r\n", m_FileName);
}

bool CHttpDiskCache::LoadAll() {
    CHttpDiskCacheLocker lock(this);
    SaveOrder();
    ClearMemory();
    m_Order.clear();
    int64_t fileSize = m_Stats.FileSize;
    m_Stats = HttpCacheStatistics();
    m_Stats.FileSize = fileSize;

    std::map<int32_t, CListOrderItem> byOrder;
    std::vector<int64_t> dead;
    bool whole = true;
    CacheBlockHeader h;
    for (int64_t offset = 0; offset < m_FileSize; offset += h.BlockSize) {
        if (!ReadBlockHeader(offset, h)) {
            whole = false;
            break;
        }
        // The header is the truth; a trailer that a cut-off write left stale
        // is put right, so neighbours are found by it again.
        int64_t trailer = 0;
        int64_t at = offset + h.BlockSize - kCacheTrailerBytes;
        if (m_File.ReadAt(&trailer, kCacheTrailerBytes, at) != kCacheTrailerBytes || trailer != h.BlockSize)
            m_File.WriteAt(&h.BlockSize, kCacheTrailerBytes, at);
        AddStatistics(h.BlockSize, h.m_BlockType);
        if (h.m_BlockType < 0) {
            dead.push_back(offset);
        } else if (h.m_BlockType > 0) {
            CListOrderItem item{
                {std::string(h.Url.View()), h.Ip, h.Port, h.m_BlockType}, offset, h.BlockSize, {}};
            if (!byOrder.emplace(h.OrderNumber, item).second) {
                // A repeated order number: the object goes to the old end at
                // once; one whose key is indexed already is freed.
                m_Order.push_front(item);
                if (!m_Index.emplace(CIndexKey::Of(m_Order.front().Key), m_Order.begin()).second) {
                    m_Order.pop_front();
                    dead.push_back(offset);
                }
            }
        } else {
            EnterFreeBlock(h.BlockSize, offset);
        }
    }
    if (!whole) {
        m_Order.clear();
        ClearMemory();
        ReportLoadError();
        return false;
    }
    // Oldest first, each at the newest end. Of two objects with one key
    // (only a damaged file has them) the newer stays; the older is freed.
    for (auto& [order, item] : byOrder) {
        m_Order.push_front(item);
        auto found = m_Index.find(CIndexKey::Of(m_Order.front().Key));
        if (found != m_Index.end()) {
            // The entry's key views the older item: both go.
            COrderList::iterator older = found->second;
            dead.push_back(older->Offset);
            m_Index.erase(found);
            m_Order.erase(older);
        }
        IndexObject(m_Order.begin());
    }
    for (int64_t offset : dead)
        FreeBlock(offset);
    SaveOrder();
    return true;
}

// Reads the headers of a file of another length; true when its blocks tile it.
bool CHttpDiskCache::ValidateFile(int64_t length) {
    int64_t configured = m_FileSize;
    m_FileSize = length;
    bool whole = true;
    CacheBlockHeader h;
    for (int64_t offset = 0; offset < length && whole; offset += h.BlockSize)
        whole = ReadBlockHeader(offset, h);
    m_FileSize = configured;
    return whole;
}

// --- clean-up, pruning, reconfiguration --------------------------------------

void CHttpDiskCache::Cleanup() {
    CHttpDiskCacheLocker lock(this);
    if (!m_File.IsOpen())
        return;
    ClearMemory();
    InvalidateHandles(-1);
    m_InUse.clear();
    m_Order.clear();
    try {
        InitFile();
    } catch (const XVRKError&) {
        m_File.Close();
    }
}

void CHttpDiskCache::Prune() {
    CHttpDiskCacheLocker lock(this);
    for (auto it = m_Order.begin(); it != m_Order.end();) {
        auto next = std::next(it);
        const CHashTableKey& key = it->Key;
        if (key.Kind != eBlockFree && key.Kind != eBlockComplete)
            RemoveFromHttpCache(CQelString(key.Url.data(), int32_t(key.Url.size())), key.Ip, key.Port,
                                key.Kind);
        it = next;
    }
}

bool CHttpDiskCache::SetConfig(const CQelXmlElement& config) {
    CHttpDiskCacheLocker lock(this);
    m_Config = config;
    HttpCacheFileSettings s = HttpCacheFileSettings::FromElement(config);
    if (s.m_Fault.Length()) {
        // The file in use stays as it is; the cache serves nothing until its
        // name is mended.
        m_File.Close();
        return false;
    }
    if (s.m_FileName != m_FileName || s.m_FileSize != m_FileSize || !m_File.IsOpen()) {
        try {
            if (s.m_FileName != m_FileName) {
                m_File.Close();
                CQelFile::DeleteFile(CQelFile::SystemPath(m_FileName));
            }
            m_FileName = s.m_FileName;
            m_FileSize = s.m_FileSize;
            m_Stats.FileSize = m_FileSize;
            ClearMemory();
            InvalidateHandles(-1);
            m_Order.clear();
            InitFile();
        } catch (const XVRKError&) {
            m_File.Close();
        }
    }
    return m_File.IsOpen();
}

std::vector<CHttpDiskCache::CIndexRow> CHttpDiskCache::DumpIndex() {
    CHttpDiskCacheLocker lock(this);
    std::vector<CIndexRow> rows;
    for (auto& [key, item] : m_Index)
        rows.push_back({item->Offset, item->BlockSize, key.Kind,
                        CQelString(key.Url.data(), int32_t(key.Url.size())), key.Ip, key.Port});
    return rows;
}
