/*
 * Finds the folder for the user's recordings and photos and the first free dated file name in it.
 * UserFolder falls back from the special folder to an existing desktop and then to a path under
 * the home folder, and returns empty only when there is no home folder. NewFileName treats that
 * empty folder as a reason to stop, creates a missing folder, and then lets FirstFreeName skip
 * names already on disk or reported by the caller; every failure is logged and passed to `tell`
 * before it returns none.
 */
#include "user_files.h"

#include "mainwindow_log.h"
#include "modes.h"

// The desktop counts only when it exists. For example, a home of "/home/u" and a fallback of
// "/Videos" give "/home/u/Videos/".
QString UserFolder(SpecialFolder folder, const QString& fallback)
{
    QString path = SpecialFolderPath(folder);
    if (path.isEmpty()) {
        path = SpecialFolderPath(SpecialFolder::Desktop);
        if (!FolderExists(path)) path.clear();
    }
    if (path.isEmpty()) {
        const QString home = HomeFolder();
        // Never a folder at the root of the file system.
        if (home.isEmpty()) return {};
        path = home + fallback;
    }
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// `tell` is called on each failure without a check, so it must hold a target; an empty `taken` is
// allowed, and then only existing files count as taken.
std::optional<QString> NewFileName(const QString& folder, const QString& prefix, const QString& extension,
                                   const QString& what, const std::function<bool(const QString&)>& taken,
                                   const std::function<void(const QString&)>& tell)
{
    if (folder.isEmpty()) {
        qCWarning(lcMainWindow).noquote() << what << "not saved: no home folder to keep it in";
        tell(QStringLiteral("The %1 cannot be saved: your account has no home folder to keep it in.").arg(what));
        return std::nullopt;
    }
    // A fresh account has no Videos or Pictures folder yet.
    if (!EnsureFolder(folder)) {
        tell(QStringLiteral("The %1 folder %2 cannot be created.").arg(what, PrintablePath(folder)));
        return std::nullopt;
    }
    const DatedName day = TodaysName();
    auto path = FirstFreeName(folder + prefix, day.day, day.month, day.year, extension,
                              [&](const QString& name) { return FileExists(name) || (taken && taken(name)); });
    if (!path) {
        qCWarning(lcMainWindow).noquote()
            << "no free" << what << "file name left for today in" << PrintablePath(folder);
        tell(QStringLiteral("All 9999 %1 file names of today are taken in %2. Move some files elsewhere "
                            "and try again.")
                 .arg(what, PrintablePath(folder)));
    }
    return path;
}
