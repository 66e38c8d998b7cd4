// marvola: the desktop program. The host hands its command line to the
// application library and runs it.

#include "app/main/startup.h"

int main(int argc, char *argv[])
{
    return marvola::runMarvola(argc, argv);
}
