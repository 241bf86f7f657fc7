/*
 * Implements ValueList as a doubly linked chain of heap nodes, with head_, tail_ and count_ kept
 * in step. Every insertion ends in LinkAfter, and single removals end in Unlink; both patch
 * neighbour links and move head_ or tail_ when the node is at an end. Walks use a node pointer as
 * the cursor, moved by Step. A failed node allocation is reported through the assertion reporter,
 * and that value is not added.
 */
#include "COMMON/BM_UTIL/valuelist.h"

#include <new>

#include "COMMON/BM_UTIL/bmassert.h"

namespace {
// The value at `position` (0 for none), which then moves along `link`.
ListValue Step(ValueListNode*& position, ValueListNode* ValueListNode::*link) {
    // The pointer-to-member picks next or prev, so one helper serves both directions. A null
    // position gives 0, which cannot be told apart from a stored 0.
    if (!position) {
        return 0;
    }
    const ListValue value = position->value;
    position = position->*link;
    return value;
}
}  // namespace

// Only nodes are freed; what the values point to is left alone.
ValueList::~ValueList() {
    RemoveAll();
}

bool ValueList::IsEmpty() const {
    return head_ == nullptr;
}

int32_t ValueList::Count() const {
    return count_;
}

ListValue ValueList::HeadValue() const {
    return head_ ? head_->value : 0;
}

ListValue ValueList::TailValue() const {
    return tail_ ? tail_->value : 0;
}

ValueListNode* ValueList::HeadNode() const {
    return head_;
}

ValueListNode* ValueList::TailNode() const {
    return tail_;
}

ListValue ValueList::ValueAt(const ValueListNode* node) const {
    return node ? node->value : 0;
}

ListValue ValueList::NextValue(ValueListNode*& position) const {
    return Step(position, &ValueListNode::next);
}

ListValue ValueList::PrevValue(ValueListNode*& position) const {
    return Step(position, &ValueListNode::prev);
}

ValueListNode* ValueList::FindNode(ListValue value) const {
    for (ValueListNode* node = head_; node; node = node->next) {
        if (node->value == value) {
            return node;
        }
    }
    return nullptr;
}

// Walks from the nearer end: with count 5, index 3 takes one step back from the tail. A negative
// index never enters the head loop, so the head is returned.
ValueListNode* ValueList::NodeAt(int32_t index) const {
    if (index < count_ / 2) {
        ValueListNode* node = head_;
        for (int32_t i = 0; i < index && node; ++i) {
            node = node->next;
        }
        return node;
    }
    if (index >= count_) {
        return nullptr;
    }
    ValueListNode* node = tail_;
    for (int32_t i = 0; i < count_ - 1 - index && node; ++i) {
        node = node->prev;
    }
    return node;
}

// A null anchor inserts in front of the head. A null successor makes the node the tail, so on an
// empty list it becomes both head and tail.
ValueListNode* ValueList::LinkAfter(ValueListNode* anchor, ListValue value) {
    ValueListNode* node = new (std::nothrow) ValueListNode{nullptr, nullptr, value};
    if (!node) {
        BM_ASSERT_REPORT();
        return nullptr;
    }
    ValueListNode* following = anchor ? anchor->next : head_;
    node->prev = anchor;
    node->next = following;
    if (anchor) {
        anchor->next = node;
    } else {
        head_ = node;
    }
    if (following) {
        following->prev = node;
    } else {
        tail_ = node;
    }
    ++count_;
    return node;
}

// The node must belong to this list; it is freed here, and any cursor still on it must not be
// used.
void ValueList::Unlink(ValueListNode* node) {
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        head_ = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        tail_ = node->prev;
    }
    delete node;
    --count_;
}

// The value is read before Unlink frees the node.
ListValue ValueList::TakeOut(ValueListNode* node) {
    if (!node) {
        return 0;
    }
    const ListValue value = node->value;
    Unlink(node);
    return value;
}

void ValueList::AddHead(ListValue value) {
    LinkAfter(nullptr, value);
}

void ValueList::Add(ListValue value, uintptr_t) {
    AddTail(value);
}

void ValueList::AddTail(ListValue value) {
    LinkAfter(tail_, value);
}

// The node goes in after the given node's predecessor; for the head that predecessor is null, so
// the value becomes the new head.
void ValueList::InsertBefore(ValueListNode* node, ListValue value) {
    if (!node) {
        AddTail(value);
        return;
    }
    LinkAfter(node->prev, value);
}

// The anchor moves to each inserted node, so other's order is kept: inserting [a, b] after k in
// [k, z] gives [k, a, b, z].
int32_t ValueList::InsertListAfter(const ValueList& other, ListValue key) {
    if (&other == this) {
        // Walking a list while inserting into it could meet its own new nodes: copy first.
        ValueList* copy = Clone();
        if (!copy) {
            return other.Count();
        }
        const int32_t added = InsertListAfter(*copy, key);
        delete copy;
        return added;
    }
    ValueListNode* source = other.HeadNode();
    ValueListNode* anchor = FindNode(key);
    while (source) {
        const ListValue value = other.NextValue(source);
        if (!anchor) {
            AddTail(value);
        } else {
            ValueListNode* inserted = LinkAfter(anchor, value);
            if (inserted) {
                anchor = inserted;
            }
        }
    }
    return other.Count();
}

bool ValueList::Contains(ListValue value) const {
    return FindNode(value) != nullptr;
}

void ValueList::Remove(ListValue value) {
    ValueListNode* node = FindNode(value);
    if (node) {
        Unlink(node);
    }
}

ListValue ValueList::RemoveHead() {
    return TakeOut(head_);
}

ListValue ValueList::RemoveTail() {
    return TakeOut(tail_);
}

void ValueList::RemoveAt(ValueListNode* node) {
    if (node) {
        Unlink(node);
    }
}

// Each node's successor is read before the node is deleted; no relinking is needed because the
// whole chain goes.
void ValueList::RemoveAll() {
    ValueListNode* node = head_;
    while (node) {
        ValueListNode* next = node->next;
        delete node;
        node = next;
    }
    head_ = nullptr;
    tail_ = nullptr;
    count_ = 0;
}

// Appending from head to tail keeps the copy in the same order.
ValueList* ValueList::Clone() const {
    ValueList* copy = new (std::nothrow) ValueList;
    if (!copy) {
        return nullptr;
    }
    for (ValueListNode* node = head_; node; node = node->next) {
        copy->AddTail(node->value);
    }
    return copy;
}
