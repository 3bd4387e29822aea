/*
 * Passes the arguments to the helper and returns its exit code.
 */
#include "crashhelper/app/entry_point.h"

int main(int argc, char *argv[])
{
    return ql::runCrashHelper(argc, argv);
}
