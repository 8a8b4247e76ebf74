#include "KxNumberList.h"

// The list bodies are compiled once here rather than in every user.
template class CKxNumberListT<uint8_t, IID_IKxListUInt8>;
template class CKxNumberListT<uint16_t, IID_IKxListUInt16>;
template class CKxNumberListT<uint32_t, IID_IKxListUInt32>;
template class CKxNumberListT<uint64_t, IID_IKxListUInt64>;
template class CKxNumberListT<uint64_t, IID_IKxDateTimeList>;
