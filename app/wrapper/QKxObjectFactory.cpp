#include "QKxObjectFactory.h"

#include "QKxObject.h"

#include <memory>

QKxObject* createWrapperObject(IKxObject* object)
{
    if (object == nullptr)
        return nullptr;
    auto wrapper = std::make_unique<QKxObject>(object);
    return wrapper->isValid() ? wrapper.release() : nullptr;
}
