#pragma once

#include <QApplication>

// The application: its name and icon, the main window, and an end that
// finishes a recording before the process goes.
class CKinovoApp : public QApplication {
public:
    CKinovoApp(int& argc, char** argv);

    // Shows the main window and runs the program's one event loop until
    // the window ends it.
    int Run();
};
