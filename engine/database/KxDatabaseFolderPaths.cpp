// A container whose folder path changed carries the new path down to every
// object stored beneath it: keys (paths of file-system objects) and the
// folder-path and file-path properties.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxObjectItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <climits>
#include <cstdlib>

using Kx::Result;

namespace {

constexpr Kx::PropKey kFolderPath{Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 32};
constexpr Kx::PropKey kFilePath{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 32};

// How a stored path parts its names. A path of this system starts at '/'
// and only '/' separates, so a backslash belongs to the name that holds it
// ("AC\DC"). A path in the form of a drive or network share ("D:\Music",
// "\\srv\Music") is parted by backslashes, or by slashes, and is written
// back with backslashes.
bool BackslashForm(const std::u16string& path)
{
    return !path.empty() && path[0] != u'/' && path.find(u'\\') != std::u16string::npos;
}

bool IsSeparator(char16_t c, bool backslashes)
{
    return c == u'/' || (backslashes && c == u'\\');
}

std::u16string TextOf(IKxVariant* v)
{
    CKxPtr<IKxString> s;
    Kx::CheckResult(v->GetString(s.ResetForOutput()));
    return std::u16string(s->GetBuffer(), s->GetLength());
}

// The canonical form of an existing path (links and "." / ".." resolved),
// or an empty text when the path does not exist.
std::u16string Canonical(const std::u16string& path)
{
    char buf[PATH_MAX];
    const std::string utf8 = Kx::ToUtf8String(path);
    return ::realpath(utf8.c_str(), buf) ? Kx::FromUtf8String(buf) : std::u16string();
}

// The folder part of a path: everything before its last separator ("." when
// it has none, the root itself for a path right under the root).
std::u16string FolderOf(const std::u16string& path, bool backslashes)
{
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1], backslashes))
        --i;
    if (i == 0)
        return u".";
    return i == 1 ? path.substr(0, 1) : path.substr(0, i - 1);
}

// The rest of `path` after `prefix` when the path lies under that folder:
// the prefix must end at a separator (or be the whole path), so a sibling
// that merely shares the beginning of the name does not match.
bool RestUnder(const std::u16string& path, const std::u16string& prefix, bool backslashes, std::u16string* rest)
{
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (path.size() > prefix.size() && !IsSeparator(prefix.back(), backslashes) &&
        !IsSeparator(path[prefix.size()], backslashes))
        return false;
    *rest = path.substr(prefix.size());
    return true;
}

} // namespace

Result CKxDatabase::UpdateFolderPaths(IKxObject* container)
{
    return Kx::Guard([&]() -> Result {
        CKxPtr<IKxVariant> now;
        Result r = container->GetPropertyImpl(kFolderPath, now.ResetForOutput(), 1);
        Kx::Guid id;
        Kx::CheckResult(container->GetOid(&id));
        CKxPtr<IKxVariant> stored;
        const Result had = GetProperty(id, kFolderPath, stored.ResetForOutput());
        // A container that never had a path (a phone's folder, whose
        // children are found by their ids) has no paths below it to follow
        // when it is renamed.
        if (r == Kx::EKX_PROP_ID_NOT_FOUND && Kx::Failed(had))
            return Kx::KX_OK;
        if (Kx::Failed(r))
            return r;
        r = had;
        if (Kx::Failed(r))
            return r;
        const std::u16string newPath = TextOf(now);
        const std::u16string oldPath = TextOf(stored);
        if (newPath == oldPath)
            return Kx::KX_OK;
        const bool backslashes = BackslashForm(oldPath);
        std::set<Kx::Guid> visited{id};
        return RewriteChildPaths(id, oldPath, newPath, backslashes, &visited);
    });
}

Result CKxDatabase::RewriteChildPaths(const Kx::Guid& parent, const std::u16string& oldPrefix,
                                      const std::u16string& newPrefix, bool backslashes, std::set<Kx::Guid>* visited)
{
    for (const Kx::Guid& child : ChildIds(parent)) {
        // A parent loop in a damaged file is walked once.
        if (!visited->insert(child).second)
            continue;
        CKxPtr<IKxObject> header = Kx::Db::Records::NewRecordObject();
        Kx::CheckResult(ReadObjectHeader(child, header));

        CKxPtr<IKxVariant> folderValue, fileValue;
        const bool hasFolder = GetProperty(child, kFolderPath, folderValue.ResetForOutput()) == Kx::KX_OK;
        const bool hasFile = !hasFolder && GetProperty(child, kFilePath, fileValue.ResetForOutput()) == Kx::KX_OK;
        CKxPtr<IKxString> key;
        const bool hasKey = GetObjectKey(child, key.ResetForOutput()) == Kx::KX_OK;
        std::u16string path;
        if (hasKey)
            path.assign(key->GetBuffer(), key->GetLength());
        else if (hasFolder)
            path = TextOf(folderValue);
        else if (hasFile)
            path = TextOf(fileValue);

        std::u16string rest;
        if ((hasKey || hasFolder || hasFile) && RestUnder(path, oldPrefix, backslashes, &rest)) {
            const bool unc = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
            const std::u16string newPath = newPrefix + rest;
            if (hasKey)
                Kx::CheckResult(SetObjectKey(newPath.c_str(), child));
            if (hasFolder || hasFile) {
                std::u16string value;
                if (hasFolder) {
                    value = Canonical(newPath);
                } else {
                    const std::u16string canonical = Canonical(newPath);
                    if (!canonical.empty())
                        value = FolderOf(canonical, false); // a canonical path is this system's
                }
                if (value.empty())
                    value = (hasFile && hasKey) ? FolderOf(newPath, backslashes) : newPath;
                if (backslashes) {
                    for (char16_t& c : value)
                        if (c == u'/')
                            c = u'\\';
                    // A network path keeps its two leading backslashes.
                    if (unc) {
                        size_t lead = 0;
                        while (lead < 2 && lead < value.size() && value[lead] == u'\\')
                            ++lead;
                        value.insert(0, 2 - lead, u'\\');
                    }
                }
                CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
                Kx::CheckResult(v->SetText(value.c_str()));
                Kx::CheckResult(SetProperty(child, hasFolder ? kFolderPath : kFilePath, v, 0));
            }
        }
        uint32_t cls = 0;
        Kx::CheckResult(header->GetClass(&cls));
        if (cls == Kx::kClassContainer)
            Kx::CheckResult(RewriteChildPaths(child, oldPrefix, newPrefix, backslashes, visited));
    }
    return Kx::KX_OK;
}
