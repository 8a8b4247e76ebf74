#pragma once
// What the tag-writing benchmarks share: a shell command's output (for the
// tools that make files and for the peers), and an object whose title is
// the one change it asks a writer for.

#include "KxGenObject.h"
#include "KxPropIdList.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <cstdio>
#include <string>

// The command's standard output; empty when it fails.
inline std::string KxBenchOutput(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (::pclose(p) != 0)
        out.clear();
    return out;
}

// An object whose changed-key list names its title alone; null when it
// cannot be made.
inline CKxPtr<CKxGenObject> KxBenchTitleChange(const std::u16string& title)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CKxPtr<CKxVariant> value(new CKxVariant(title.c_str()));
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    CKxPtr<CKxVariant> list(new CKxVariant());
    if (Kx::Failed(object->SetProperty(Kx::Parsers::kKeyTitle, value)) || Kx::Failed(changed->Add(Kx::Parsers::kKeyTitle))
        || Kx::Failed(list->SetPropIdList(changed)) || Kx::Failed(object->SetProperty(Kx::kKeyStoredIds2, list)))
        return {};
    return object;
}
