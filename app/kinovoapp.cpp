#include "kinovoapp.h"

#include "accessibility.h"
#include "app_log.h"
#include "kinovo_version.h"
#include "kinovodlg.h"
#include "platform/media/capture_session.h"
#include "x11.h"

#include <QIcon>

CKinovoApp::CKinovoApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Kinovo"));
    setApplicationVersion(QString::fromLatin1(kKinovoVersion));
    // Ties the windows to the menu entry (kinovo.desktop) and its icon.
    setDesktopFileName(QStringLiteral("kinovo"));
    // The main window ends the program itself, once a recording is saved;
    // a hidden pop-up or a message closing must not.
    setQuitOnLastWindowClosed(false);
    const QIcon icon(QStringLiteral(":/png/128.png"));
    if (icon.isNull()) qCWarning(lcApp) << "resource :/png/128.png: the window icon cannot be loaded";
    setWindowIcon(icon);
    InstallKinovoAccessibility();
}

int CKinovoApp::Run()
{
    qCDebug(lcApp) << "Kinovo" << kKinovoVersion << "starting on" << platformName() << "compositor"
                   << x11::CompositorRunning();
    int result = 0;
    {
        CKinovoDlg window;
        window.show();
        result = exec();
    }
    // A recording stopped as the window closed is finished before the end.
    kinovo::media::FinishRecordings();
    return result;
}
