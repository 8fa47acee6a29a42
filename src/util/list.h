// Singly linked list whose nodes hold private copies of fixed-size payloads.
//
// Nodes and payloads come from the system allocator (through the allocation interface); freeing a
// node frees its payload. removeNodes, updateNodeNext and updatelistFirst leave head, tail and
// length to the caller, who relinks the list itself.
#pragma once

struct ListNode {
  void* data;      // itemSize bytes, owned by the node
  ListNode* next;  // following node or null
};

struct List {
  ListNode* head;
  ListNode* tail;
  int itemSize;
  int length;
};

List* allocList(int itemSize);
void freeList(List* list);
void listClear(List* list);
void freeNode(ListNode* node);

void listPushFront(List* list, const void* item);
void listPushBack(List* list, const void* item);
void listInsert(List* list, ListNode* prevNode, const void* item);

int listLen(List* list);
void* listFirstData(List* list);
void* listLastData(List* list);
void listPopFront(List* list);
void removeNodes(List* list, ListNode* node);

ListNode* listFirstNode(List* list);
ListNode* listNextNode(ListNode* node);
void* listNodeData(ListNode* node);
void updateNodeData(List* list, ListNode* node, const void* item);
void updateNodeNext(List* list, ListNode* node, ListNode* next);
void updatelistFirst(List* list, ListNode* node);
void updatelistLength(List* list, int length);
