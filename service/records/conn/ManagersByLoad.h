#pragma once
// CManagersByLoad: the binary min-heap by load of the filter socket threads'
// managers, from whose top a new intercepted connection takes the least
// loaded thread. Nodes lie in rows of growing size (row k holds 2^k nodes,
// allocated when first needed, at most 64 rows); the parent of position p
// is position p/2 of the row above. Each node knows its row and position, so
// a manager removes itself in logarithmic time when its load changes.
// Used under the global lock only. Header-only: the TCP interception keeps
// its managers in one.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

template <class T> class CManagersByLoad {
public:
    struct Node {
        int32_t m_Key;
        int32_t m_Row;
        int64_t m_Position;
        T* m_pManager;
    };

    CManagersByLoad() = default;
    CManagersByLoad(const CManagersByLoad&) = delete;
    CManagersByLoad& operator=(const CManagersByLoad&) = delete;
    ~CManagersByLoad() {
        for (int32_t r = 0; r < kRows; ++r) {
            if (!m_Rows[r])
                continue;
            for (int64_t p = 0; p < (int64_t(1) << r); ++p)
                if (Inside(r, p))
                    delete m_Rows[r][p];
        }
    }

    int64_t Count() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    Node* Top() const { return m_nCount ? m_Rows[0][0] : nullptr; }

    // Puts the manager in with its load; answers its node. Throws the text
    // "new [] error" when a row cannot be allocated.
    Node* Insert(int32_t key, T* manager) {
        if (!m_Rows[m_LastRow]) {
            m_Rows[m_LastRow].reset(new (std::nothrow) Node*[size_t(1) << m_LastRow]);
            if (!m_Rows[m_LastRow])
                throw std::runtime_error("new [] error");
        }
        Node* n = new Node{key, m_LastRow, m_NextFree, manager};
        m_Rows[m_LastRow][m_NextFree] = n;
        ++m_nCount;
        if (++m_NextFree == (int64_t(1) << m_LastRow)) {
            ++m_LastRow;
            m_NextFree = 0;
        }
        Rise(n);
        return n;
    }
    // Gives the node a new load and moves it to its place, in logarithmic
    // time and without an allocation (a manager's load changes with every
    // connection it takes or ends); false for a node not in the heap.
    bool Update(Node* node, int32_t key) {
        if (!node || !Inside(node->m_Row, node->m_Position) || m_Rows[node->m_Row][node->m_Position] != node)
            return false;
        node->m_Key = key;
        if (!Rise(node))
            Sink(node);
        return true;
    }

    // Takes the node out and frees it; false for a node not in the heap.
    bool Remove(Node* node) {
        if (!node || !Inside(node->m_Row, node->m_Position) || m_Rows[node->m_Row][node->m_Position] != node)
            return false;
        if (m_NextFree == 0) {
            --m_LastRow;
            m_NextFree = int64_t(1) << m_LastRow;
        }
        --m_NextFree;
        Node* last = m_Rows[m_LastRow][m_NextFree];
        --m_nCount;
        if (last != node) {
            Place(last, node->m_Row, node->m_Position);
            if (!Rise(last))
                Sink(last);
        }
        delete node;
        return true;
    }

    // The first node smaller than its parent, written on standard output as
    // "Checked error: [row][position]"; false when there is one. It walks the
    // whole heap: for tests, not for every change.
    bool CheckHeapOrder() const {
        for (int32_t r = 1; r < kRows && m_Rows[r]; ++r) {
            for (int64_t p = 0; p < (int64_t(1) << r) && Inside(r, p); ++p) {
                if (m_Rows[r][p]->m_Key < m_Rows[r - 1][p / 2]->m_Key) {
                    printf("Checked error: [%d][%d]\n", r, int32_t(p));
                    return false;
                }
            }
        }
        return true;
    }

    // The node at a place (for tests); null outside the filled part.
    Node* At(int32_t row, int64_t position) const {
        return Inside(row, position) ? m_Rows[row][position] : nullptr;
    }

private:
    static constexpr int32_t kRows = 64;

    bool Inside(int32_t row, int64_t position) const {
        if (row < 0 || row >= kRows || position < 0 || position >= (int64_t(1) << row) || !m_Rows[row])
            return false;
        return row < m_LastRow || (row == m_LastRow && position < m_NextFree);
    }
    void Place(Node* n, int32_t row, int64_t position) {
        n->m_Row = row;
        n->m_Position = position;
        m_Rows[row][position] = n;
    }
    void Exchange(Node* a, Node* b) {
        int32_t row = a->m_Row;
        int64_t position = a->m_Position;
        Place(a, b->m_Row, b->m_Position);
        Place(b, row, position);
    }
    // Lets the node rise while it is smaller than its parent; true when it moved.
    bool Rise(Node* n) {
        bool moved = false;
        while (n->m_Row > 0) {
            Node* parent = m_Rows[n->m_Row - 1][n->m_Position / 2];
            if (!(n->m_Key < parent->m_Key))
                break;
            Exchange(n, parent);
            moved = true;
        }
        return moved;
    }
    // Exchanges the node with the smaller child while that child is smaller
    // (of two equal children the right one).
    void Sink(Node* n) {
        for (;;) {
            Node* left = At(n->m_Row + 1, n->m_Position * 2);
            Node* right = At(n->m_Row + 1, n->m_Position * 2 + 1);
            Node* child = left;
            if (right && (!left || right->m_Key <= left->m_Key))
                child = right;
            if (!child || !(child->m_Key < n->m_Key))
                return;
            Exchange(n, child);
        }
    }

    std::unique_ptr<Node*[]> m_Rows[kRows];
    int64_t m_nCount = 0;
    int32_t m_LastRow = 0;
    int64_t m_NextFree = 0;
};
