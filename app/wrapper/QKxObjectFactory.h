#pragma once
// Wrappers for engine objects handed out by lookups, sinks and signals.

class IKxObject;
class QKxObject;

// A new wrapper (owned by the caller) for `object`; null when `object` is
// null or is no IKxObject.
QKxObject* createWrapperObject(IKxObject* object);
