/*
 * Builds the application and runs its main window; the loop's result becomes the exit code.
 */
#include "kinovoapp.h"

int main(int argc, char** argv)
{
    CKinovoApp app(argc, argv);
    return app.Run();
}
