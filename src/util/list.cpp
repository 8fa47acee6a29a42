// Singly linked list with copied payloads. Errors unwind through throwStreamPrint.
#include "util/list.h"

#include <cstring>

#include "base/alloc.h"
#include "base/log.h"

namespace {

// Relies on throwStreamPrint not returning, so callers may dereference list straight after this
// check.
void requireList(const List* list) {
  if (list == nullptr) throwStreamPrint(nullptr, "invalid list-pointer");
}
void requireNode(const ListNode* node) {
  if (node == nullptr) throwStreamPrint(nullptr, "invalid list-node");
}

// Builds an unlinked node with its own copy of itemSize bytes from item. A null item leaves the
// payload bytes unset.
ListNode* newNode(const List* list, const void* item) {
  auto* node = static_cast<ListNode*>(krc_alloc_interface.malloc_uncollectable(sizeof(ListNode)));
  if (node == nullptr) throwStreamPrint(nullptr, "out of memory");
  const size_t size = list->itemSize > 0 ? size_t(list->itemSize) : 0;
  // A payload size of zero still asks for one byte, because listNodeData and updateNodeData reject
  // a node whose data is null.
  node->data = krc_alloc_interface.malloc_uncollectable(size == 0 ? 1 : size);
  if (node->data == nullptr) {
    // The throw leaves this function, so the half-built node must be released first.
    krc_alloc_interface.free_uncollectable(node);
    throwStreamPrint(nullptr, "out of memory");
  }
  if (size > 0 && item != nullptr) std::memcpy(node->data, item, size);
  node->next = nullptr;
  return node;
}

}  // namespace

List* allocList(int itemSize) {
  auto* list = static_cast<List*>(krc_alloc_interface.malloc_uncollectable(sizeof(List)));
  if (list == nullptr) throwStreamPrint(nullptr, "out of memory");
  list->head = nullptr;
  list->tail = nullptr;
  list->itemSize = itemSize;
  list->length = 0;
  return list;
}

// Releases payload and node without touching any list; unlinking it is up to the caller.
void freeNode(ListNode* node) {
  if (node == nullptr) return;
  krc_alloc_interface.free_uncollectable(node->data);
  krc_alloc_interface.free_uncollectable(node);
}

void listClear(List* list) {
  if (list == nullptr) return;
  ListNode* node = list->head;
  while (node != nullptr) {
    // The link must be read before the node holding it is freed.
    ListNode* next = node->next;
    freeNode(node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->length = 0;
}

void freeList(List* list) {
  if (list == nullptr) return;
  listClear(list);
  krc_alloc_interface.free_uncollectable(list);
}

// The node is created before the list is changed, so a failed allocation leaves the list as it
// was.
void listPushFront(List* list, const void* item) {
  requireList(list);
  ListNode* node = newNode(list, item);
  node->next = list->head;
  list->head = node;
  if (list->tail == nullptr) list->tail = node;
  ++list->length;
}

void listPushBack(List* list, const void* item) {
  requireList(list);
  ListNode* node = newNode(list, item);
  if (list->tail != nullptr) list->tail->next = node;
  list->tail = node;
  if (list->head == nullptr) list->head = node;
  ++list->length;
}

// prevNode must belong to list, which is not checked; a foreign node would leave the wrong length
// and tail.
void listInsert(List* list, ListNode* prevNode, const void* item) {
  requireList(list);
  requireNode(prevNode);
  ListNode* node = newNode(list, item);
  node->next = prevNode->next;
  prevNode->next = node;
  if (list->tail == prevNode) list->tail = node;
  ++list->length;
}

int listLen(List* list) {
  requireList(list);
  return list->length;
}

// Returns the node's own payload, not a copy: it is valid until that node is freed.
void* listFirstData(List* list) {
  requireList(list);
  if (list->head == nullptr) throwStreamPrint(nullptr, "empty list");
  return list->head->data;
}

void* listLastData(List* list) {
  requireList(list);
  if (list->tail == nullptr) throwStreamPrint(nullptr, "empty list");
  return list->tail->data;
}

// Does nothing on a null or empty list, unlike the accessors above, which throw.
void listPopFront(List* list) {
  if (list == nullptr || list->head == nullptr) return;
  ListNode* node = list->head;
  list->head = node->next;
  // Without this, the next listPushBack would link through the freed node.
  if (list->head == nullptr) list->tail = nullptr;
  --list->length;
  freeNode(node);
}

// Frees node and its successors to the end of the chain. Given the third of four nodes, it lowers
// length from 4 to 2.
void removeNodes(List* list, ListNode* node) {
  while (node != nullptr) {
    ListNode* next = node->next;
    freeNode(node);
    if (list != nullptr) --list->length;
    node = next;
  }
}

// Throws on an empty list, so a loop over the nodes needs a listLen check first; listNextNode then
// ends it with null.
ListNode* listFirstNode(List* list) {
  requireList(list);
  if (list->head == nullptr) throwStreamPrint(nullptr, "invalid fist list-pointer");
  return list->head;
}

ListNode* listNextNode(ListNode* node) {
  requireNode(node);
  return node->next;
}

void* listNodeData(ListNode* node) {
  requireNode(node);
  if (node->data == nullptr) throwStreamPrint(nullptr, "invalid data node");
  return node->data;
}

// Overwrites the payload in place, so pointers from listNodeData stay valid and see the new bytes.
void updateNodeData(List* list, ListNode* node, const void* item) {
  requireList(list);
  requireNode(node);
  if (node->data == nullptr) throwStreamPrint(nullptr, "invalid data node");
  if (list->itemSize > 0 && item != nullptr) std::memcpy(node->data, item, size_t(list->itemSize));
}

// A null next is accepted and ends the chain at node.
void updateNodeNext(List* list, ListNode* node, ListNode* next) {
  requireList(list);
  requireNode(node);
  node->next = next;
}

void updatelistFirst(List* list, ListNode* node) {
  requireList(list);
  requireNode(node);
  list->head = node;
}

void updatelistLength(List* list, int length) {
  requireList(list);
  list->length = length;
}
