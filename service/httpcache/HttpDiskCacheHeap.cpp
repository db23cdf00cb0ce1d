// The block heap: best-fit allocation with splitting and eviction of the
// oldest objects, and freeing with the merge of free neighbours. The free
// blocks are known by memory alone (m_FreeTree, m_FreeSequence); the disk is
// read only for the headers of the chosen block and of the neighbours.
#include "service/httpcache/HttpDiskCache.h"

#include "foundation/core/QelLogging.h"

void CHttpDiskCache::EnterFreeBlock(int64_t size, int64_t offset) {
    uint32_t sequence = 0;
    auto above = m_FreeTree.upper_bound({size, 0xFFFFFFFFu, 0});
    if (above != m_FreeTree.begin()) {
        auto last = std::prev(above);
        if (last->BlockSize == size)
            sequence = last->Sequence + 1;
    }
    while (!m_FreeTree.insert({size, sequence, offset}).second)
        ++sequence;
    m_FreeSequence[offset] = sequence;
}

void CHttpDiskCache::LeaveFreeBlock(int64_t size, int64_t offset) {
    auto it = m_FreeSequence.find(offset);
    if (it == m_FreeSequence.end())
        return;
    m_FreeTree.erase({size, it->second, offset});
    m_FreeSequence.erase(it);
}

bool CHttpDiskCache::AllocateBlock(CacheBlockHeader& h, int32_t* code) {
    CHttpDiskCacheLocker lock(this);
    const int64_t need = h.ContentSize();
    for (int attempt = 0; attempt < 10000; ++attempt) {
        auto fit = m_FreeTree.lower_bound({need, 0, 0});
        if (fit != m_FreeTree.end()) {
            // Of the blocks of the best-fitting size, the one freed last.
            const int64_t F = fit->BlockSize;
            CQelBTreeItem chosen = *std::prev(m_FreeTree.upper_bound({F, 0xFFFFFFFFu, 0}));
            m_FreeTree.erase(chosen);
            m_FreeSequence.erase(chosen.Offset);
            CacheBlockHeader free;
            if (!ReadBlockHeader(chosen.Offset, free) || free.m_BlockType != eBlockFree ||
                free.BlockSize != F) {
                if (free.BlockSize < need)
                    LogPrintf(nullptr, "error size of free block\n");
                *code = 22;
                return false;
            }
            const int64_t take = need + kCacheMinBlock < F ? need : F;
            // The remainder's header goes first: until the object's header
            // is written the old header still says the whole block is free.
            if (take < F) {
                CacheBlockHeader rest;
                rest.BlockSize = F - take;
                WriteBlockHeader(chosen.Offset + take, rest, false);
            }
            h.BlockSize = take;
            WriteBlockHeader(chosen.Offset, h, true);
            AddStatistics(h.BlockSize, h.m_BlockType);
            if (take < F)
                EnterFreeBlock(F - take, chosen.Offset + take);
            m_Order.push_front(
                {{std::string(h.Url.View()), h.Ip, h.Port, h.m_BlockType}, chosen.Offset, take, {}});
            IndexObject(m_Order.begin());
            return true;
        }
        if (m_Order.empty())
            break;
        auto oldest = std::prev(m_Order.end());
        CHashTableKey key = oldest->Key;
        RemoveFromHttpCache(CQelString(key.Url.data(), int32_t(key.Url.size())), key.Ip, key.Port, key.Kind);
        if (!m_Order.empty() && std::prev(m_Order.end()) == oldest) {
            LogPrintf(nullptr,
                      "Debug: p2 == p (not deleted in \"bool bRem = RemoveFromHttpCache(h2.Url, h2.Ip, "
                      "h2.Port, h2.m_BlockType)\" call)\n");
            break;
        }
    }
    *code = 21;
    return false;
}

bool CHttpDiskCache::FreeBlock(int64_t offset) {
    CHttpDiskCacheLocker lock(this);
    const int64_t S = m_FileSize;
    CacheBlockHeader h;
    if (offset < 0 || offset + kCacheMinBlock > S || !ReadBlockHeader(offset, h) ||
        h.m_BlockType == eBlockFree)
        return false;
    SubtractStatistics(h.BlockSize, h.m_BlockType);
    InvalidateHandles(offset);
    int64_t start = offset, size = h.BlockSize;
    // A neighbour merges only when memory knows it as free and its header
    // agrees, so a stale trailer can never make blocks overlap.
    if (offset >= kCacheTrailerBytes) {
        int64_t t = 0;
        m_File.ReadAt(&t, kCacheTrailerBytes, offset - kCacheTrailerBytes);
        CacheBlockHeader before;
        if (t >= kCacheMinBlock && t <= offset && m_FreeSequence.count(offset - t) &&
            ReadBlockHeader(offset - t, before) && before.m_BlockType == eBlockFree &&
            before.BlockSize == t) {
            LeaveFreeBlock(t, offset - t);
            start = offset - t;
            size += t;
        }
    }
    const int64_t end = start + size;
    CacheBlockHeader after;
    if (end + kCacheMinBlock <= S && m_FreeSequence.count(end) && ReadBlockHeader(end, after) &&
        after.m_BlockType == eBlockFree) {
        LeaveFreeBlock(after.BlockSize, end);
        size += after.BlockSize;
    }
    h.BlockSize = size;
    h.m_BlockType = eBlockFree;
    WriteBlockHeader(start, h, false);
    EnterFreeBlock(size, start);
    return true;
}
