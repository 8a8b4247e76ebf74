#include "KxNumberList.h"

// The list bodies are compiled once here rather than in every user.
template class CKxListImpl<uint8_t, IKxList<uint8_t>>;
template class CKxListImpl<uint16_t, IKxList<uint16_t>>;
template class CKxListImpl<uint32_t, IKxList<uint32_t>>;
template class CKxListImpl<uint64_t, IKxList<uint64_t>>;
