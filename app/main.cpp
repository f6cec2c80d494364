#include "kinovoapp.h"

#include <QtGlobal>

int main(int argc, char** argv)
{
    // Geometry is in device pixels, as the program's layout expects.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    CKinovoApp app(argc, argv);
    return app.Run();
}
