// vellora-updater: started by the program after a verified download, replaces it and starts it again.
//
//   vellora-updater --installer FILE --manifest FILE.vlpmanifest --pid N --app PROGRAM

#include "account/UpdateManifest.h"
#include "updater/Updater.h"

#include <cstdio>

int main (int argc, char* argv[])
{
    std::vector<std::string> arguments (argv + 1, argv + argc);
    vlp::updater::Arguments parsed;
    if (! vlp::updater::parseArguments (arguments, parsed))
    {
        std::fputs ("usage: vellora-updater --installer FILE --manifest FILE --pid N --app PROGRAM\n", stderr);
        return 2;
    }
    return vlp::updater::run (parsed, vlp::account::updatePublicKey);
}
