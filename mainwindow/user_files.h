// Where the user's recordings and photos go, and the free name of a new one.
#pragma once

#include "shell.h"

#include <QString>

#include <functional>
#include <optional>

// A user folder: the XDG one the user set (made when the first file goes
// in) or the usual one when it exists, else an existing desktop, else the
// fallback under the home folder; always ending with '/'. Empty without a
// home folder.
QString UserFolder(SpecialFolder folder, const QString& fallback);

// The first free dated name in `folder` (made when missing) for a `what`
// ("video", "photo"); a name that `taken` reports is skipped. None, after
// telling the user why through `tell`, when there is none.
std::optional<QString> NewFileName(const QString& folder, const QString& prefix, const QString& extension,
                                   const QString& what, const std::function<bool(const QString&)>& taken,
                                   const std::function<void(const QString&)>& tell);
